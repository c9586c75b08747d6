// The files of the index whose text was not read: those the indexer could
// not read, remembered with the size and modification time they had so that
// an unchanged file is not extracted again until the user asks, and the
// files of formats that are not read, which the index holds by name only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.h"
#include "lib/error.h"

namespace app_lib::db {

struct UnreadableFile {
    std::string path;
    std::int64_t size_bytes = 0;
    std::string modified_at;  // as files.modified_at stores it
    std::string reason;       // in the user's words
    std::string noted_at;

    friend bool operator==(const UnreadableFile&, const UnreadableFile&) = default;
};

// Replaces what was remembered of the path.
Status note_unreadable_file(Database& db, const UnreadableFile& file);
Result<std::optional<UnreadableFile>> find_unreadable_file(Database& db, std::string_view path);
// By path.
Result<std::vector<UnreadableFile>> list_unreadable_files_under(Database& db,
                                                                std::string_view folder);
Status forget_unreadable_file(Database& db, std::string_view path);
Status forget_unreadable_files_under(Database& db, std::string_view folder);

// The files under a folder that the index holds by name only (the extractor
// does not read their format), counted by lower-case extension, most first.
struct NameOnlyCount {
    std::string extension;
    std::int64_t file_count = 0;

    friend bool operator==(const NameOnlyCount&, const NameOnlyCount&) = default;
};
Result<std::vector<NameOnlyCount>> count_name_only_files_under(Database& db,
                                                               std::string_view folder);

}  // namespace app_lib::db
