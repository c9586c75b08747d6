// The keyword index kept on disk between runs, so that a start reads it at
// disk speed instead of tokenizing every chunk again: the magic "QSK1" and a
// zero byte, the length of a sealed header (format, the database identity and
// index generation it belongs to, the sizes of its parts), then each part of
// the index as a sealed blob of its own (AES-256-GCM under the index key, as
// the vector files). Each part is read straight into the array it fills and
// checked before use; the file is replaced whole, crash-safely.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "lib/error.h"
#include "search/keyword_index.h"
#include "security/index_key_type.h"

namespace app_lib::search {

// Its name in the data folder.
inline constexpr std::string_view kKeywordIndexFile = "keyword_index.bin";

struct StoredKeywordIndex {
    Bm25Index index;
    std::string identity;  // of the database it was built from
};

Status save_keyword_index(const Bm25Index& index, std::string_view identity,
                          const std::filesystem::path& path, const security::IndexKey& key);
// The error names the cause: no file, another format, a damaged file or another key.
Result<StoredKeywordIndex> load_keyword_index(const std::filesystem::path& path,
                                              const security::IndexKey& key);

}  // namespace app_lib::search
