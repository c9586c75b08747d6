// The background clean-up after a folder's removal: everything the index
// still holds of the folder's files goes (rows and chunks, vectors in both
// stores and files, search caches), then the database is compacted and
// `folder-cleanup-complete` tells the windows. Files that a folder still
// registered also covers (one nested inside, or one around it) are kept.
#pragma once

#include <string>

#include "app/app_handle.h"

namespace app_lib::commands {

// Runs the clean-up on this thread; never fails (each failure is logged).
// `wait_for_run`: the folder's run was stopped and may still be inside a file.
void cleanup_removed_folder(app::AppHandle& app, const std::string& path, bool wait_for_run);

}  // namespace app_lib::commands
