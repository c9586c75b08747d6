// Queries of the background summary worker and the start-up resumption of
// summaries. Which files are summarised is one list of extensions, compared
// case-insensitively, shared by the worker's choice and by every count, so that
// the counts hold exactly the files the worker can choose.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.h"
#include "lib/error.h"

namespace app_lib::db {

// "LOWER(extension) IN (...)" over the summarisable extensions.
extern const std::string_view kSummarizableExtensionTest;

struct SummaryCandidate {
    std::int64_t id = 0;
    std::string path;
};

// Fully indexed, enabled folders: highest priority first, then earliest fully indexed.
Result<std::vector<std::string>> list_summary_folders(Database& db);
// The earliest indexed file under the folder that has chunks, no summary and
// has not failed.
Result<std::optional<SummaryCandidate>> next_file_needing_summary(Database& db,
                                                                  std::string_view folder);
// Files under the folder that have chunks and a summary.
Result<std::uint64_t> count_folder_summarized_files(Database& db, std::string_view folder);
// Makes interrupted and failed summaries available again; the number of files changed.
Result<std::uint64_t> make_interrupted_summaries_available(Database& db);

}  // namespace app_lib::db
