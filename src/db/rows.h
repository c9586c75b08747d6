// Rows of the tables files, chunks and folders as they travel through the system.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace app_lib::db {

// One row of `files` (all columns but summary_status). NULLs read as "" / 0.
struct FileRow {
    std::int64_t id = 0;  // ignored when written
    std::string path;
    std::string filename;
    std::string extension;
    std::int64_t size_bytes = 0;
    std::string modified_at;
    std::string indexed_at;
    std::optional<std::string> content_hash;
    std::int64_t chunk_count = 0;
    std::optional<std::string> metadata_json;

    friend bool operator==(const FileRow&, const FileRow&) = default;
};

// One row of `chunks`.
struct ChunkRow {
    std::int64_t id = 0;  // ignored when written
    std::int64_t file_id = 0;
    std::int64_t chunk_index = 0;
    std::string text;
    std::optional<std::int64_t> token_count;
    std::string created_at;
    std::optional<std::string> source_location;

    friend bool operator==(const ChunkRow&, const ChunkRow&) = default;
};

// One row of `folders`, NULLs replaced by the column defaults, switches as booleans.
struct FolderRow {
    std::int64_t id = 0;
    std::string path;
    bool enabled = false;
    std::int64_t priority = 0;
    std::optional<std::string> last_scan;
    std::int64_t file_count = 0;
    std::int64_t schedule_interval = 0;
    bool transcribe_audio = false;
    bool analyze_video = false;
    std::int64_t max_media_minutes = 30;
    std::optional<std::int64_t> active_hours_start;
    std::optional<std::int64_t> active_hours_end;
    bool indexing_in_progress = false;
    bool watcher_enabled = true;
    std::optional<std::string> scheduled_at;
    std::optional<std::string> fully_indexed_at;

    friend bool operator==(const FolderRow&, const FolderRow&) = default;
};

// One search to record in `search_history`.
struct SearchRecord {
    std::string query{};  // stored trimmed of white space
    std::string mode{};
    std::int64_t result_count = 0;
    std::int64_t search_time_ms = 0;
    std::string searched_at{};  // RFC 3339 in UTC, the row's created_at
};

// One row of `search_history`. NULL counts read as 0.
struct SearchHistoryRow {
    std::int64_t id = 0;
    std::string query;
    std::string search_mode;
    std::int64_t result_count = 0;
    std::int64_t search_time_ms = 0;
    std::string created_at;
};

// One row of `saved_views`; filters_json is the saved SearchFilters as stored.
struct SavedViewRow {
    std::int64_t id = 0;
    std::string name;
    std::string filters_json;
    std::string created_at;
};

// Files of one extension ("" for none): how many and their total size.
struct ExtensionCountRow {
    std::string extension;
    std::int64_t cnt = 0;
    std::int64_t total_size = 0;

    friend bool operator==(const ExtensionCountRow&, const ExtensionCountRow&) = default;
};

// The global active hours of the index queue, in minutes after local midnight.
struct ActiveHours {
    std::int64_t start = 0;
    std::int64_t end = 0;
    bool enabled = false;
};

}  // namespace app_lib::db
