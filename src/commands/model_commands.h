// What the model commands share with other commands and with tests.
#pragma once

#include <filesystem>
#include <string_view>

#include "app/app_handle.h"
#include "app/model_loaders.h"
#include "lib/error.h"

namespace app_lib::commands {

using app::JobOutcome;

// Runs `job` (returning Result<T>) on the blocking pool and waits for it.
template <typename T, typename Job>
Result<JobOutcome<T>> run_on_blocking_pool(app::AppHandle& app, Job job) {
    return app.runtime()
        .spawn_blocking([job = std::move(job)] { return JobOutcome<T>{job()}; })
        .get();
}

// True when a repository folder of the model cache whose name holds `word`
// (any letter case) has a downloaded revision under `snapshots`.
bool is_model_cached(const std::filesystem::path& models_folder, std::string_view word);

// Loads the language model that the stored profile selects unless one is
// loaded, and keeps it from idle unloading for the rest of the session:
// "mode_blocked:" outside `active`, "ai_disabled" for `lite`.
Status ensure_llm_loaded_for_profile(app::AppHandle& app);

}  // namespace app_lib::commands
