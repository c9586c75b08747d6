// One-shot tasks of every start that pick up what the last run left unfinished:
// folders whose indexing was interrupted are queued again, and interrupted or
// failed summaries are offered to the summary worker again. Neither fails.
#pragma once

#include <filesystem>

#include "app/app_handle.h"

namespace app_lib::app {

// Queues every folder flagged `indexing_in_progress`, in path order, and
// broadcasts `indexing-resumed-on-launch` with their number when there are any.
void resume_interrupted_indexing(AppHandle& app);
// Makes "in_progress" and "failed" summaries "available" and broadcasts
// `ai-summary-resumed-on-launch` with their number when there are any.
void resume_interrupted_summaries(AppHandle& app);
// Stores the data folder's path in the setting `app_data_dir`.
void store_app_data_dir(db::Database& db, const std::filesystem::path& app_data_dir);

}  // namespace app_lib::app
