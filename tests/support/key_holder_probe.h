// What someone holding the account's index key reads out of a data folder, as
// a hostile local user's tools would, knowing the formats only as far as any
// reader of this code does: each file's bytes as they lie, the pages of the
// database and of its write-ahead log opened as SQLCipher opens them
// (AES-256-CBC, each page with its own IV), and every other file opened from
// each of its offsets as an AES-256-GCM blob starting there would be (GCM is a
// counter mode, so the text comes out without the tag being checked).
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "security/index_key_type.h"

namespace app_lib::test {

// The files below `folder` (the model cache left out) in which `word`
// appears, read as above under each of `keys`; sorted by name.
std::vector<std::string> files_revealing(const std::filesystem::path& folder,
                                         std::span<const security::IndexKey> keys,
                                         std::string_view word);

}  // namespace app_lib::test
