// The deferred start-up task: brings the program from a running shell with no
// model loaded to full operation without holding up the windows. It waits out
// `gaming`; then it starts the keyword index's warm-up as a task of its own,
// so that searches answer within moments while the rest goes on beside it;
// then first what needs no model: it creates and attaches the file watcher
// and starts the background summary worker; then it loads the text embedder
// (up to four attempts) and installs it in the search engine, the pipeline
// and the state, and loads the image embedder, the captioner and (where the build has one) the
// speech transcriber into the pipeline's slots. A model that cannot be fetched
// (offline, a server that refuses or never answers) holds up nothing else: its failure is recorded
// with its reason for the model list, and the model commands load it later.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/app_handle.h"
#include "app/model_loaders.h"
#include "lib/clock.h"
#include "lib/runtime.h"

namespace app_lib::app {

// The loaders run on the blocking pool; the rest on the task's own thread.
struct StartupServices {
    // The same loaders the model commands use; an empty slot: no such model in this build.
    std::shared_ptr<const ModelLoaders> loaders;
    // Starts the background summary worker as a task of its own.
    std::function<void()> start_summary_worker;
};

struct StartupOptions {
    std::string boot_profile;  // as read at boot, "" when none is stored
    std::string recommended_profile = "balanced";
    int embedder_attempts = 4;
};

// The file watcher it creates reads the text embedder from the state's slot,
// so changes seen before the embedder is there are indexed without vectors
// and get them once it is installed.
void run_startup_tasks(const std::shared_ptr<AppHandle>& app, const StartupServices& services,
                       const StartupOptions& options, Clock& clock,
                       const runtime::CancelFlag& stop);

}  // namespace app_lib::app
