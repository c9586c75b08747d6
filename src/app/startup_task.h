// The deferred start-up task: brings the program from a running shell with no
// model loaded to full operation without holding up the windows. It waits out
// `gaming`, loads the text embedder (up to four attempts) and installs it in
// the search engine, the pipeline and the state, loads the image embedder and
// the captioner, creates and attaches the file watcher, warms the keyword
// index and starts the background summary worker. Without a text embedder only
// the watcher, which needs it, is left out.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/app_handle.h"
#include "lib/clock.h"
#include "lib/runtime.h"

namespace app_lib::app {

// The loaders run on the blocking pool; the rest on the task's own thread.
struct StartupServices {
    // The custom model folder when one is stored, else the default model.
    std::function<Result<indexer::embedder::EmbedderHandle>(
        const std::optional<std::string>& custom_folder, const std::filesystem::path& models_dir,
        bool force_cpu)>
        load_text_embedder;
    std::function<Result<std::shared_ptr<indexer::ImageEmbedder>>(
        const std::filesystem::path& models_dir, bool force_cpu)>
        load_image_embedder;
    std::function<Result<std::shared_ptr<indexer::ImageCaptioner>>(
        const std::filesystem::path& models_dir, bool force_cpu)>
        load_captioner;
    // Starts the background summary worker as a task of its own.
    std::function<void()> start_summary_worker;
};

struct StartupOptions {
    std::string boot_profile;  // as read at boot, "" when none is stored
    std::string recommended_profile = "balanced";
    int embedder_attempts = 4;
};

// The file watcher it creates reads the text embedder from the state's slot.
void run_startup_tasks(const std::shared_ptr<AppHandle>& app, const StartupServices& services,
                       const StartupOptions& options, Clock& clock,
                       const runtime::CancelFlag& stop);

}  // namespace app_lib::app
