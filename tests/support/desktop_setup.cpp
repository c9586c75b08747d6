/*
 * Runs the desktop program's set-up and commands inside the test process. The constructor builds
 * the app on its own runtime, the dispatcher over that app, and the services with their fakes;
 * set_up() passes app and services to shell::setup_app and keeps the background work it returns.
 * Commands answer through futures. Broadcast events are appended under `mutex_` and wake the
 * waiting calls, which search the whole record each time.
 */
#include "support/desktop_setup.h"

#include <algorithm>

#include "commands/registry.h"
#include "indexer/extraction_job.h"
#include "support/db_test_database.h"
#include "support/stop_watcher.h"

namespace app_lib::test {
namespace {

struct QuietTray final : shell::TrayIcon {
    void set_tooltip(const std::string&) override {}
    void set_image(const shell::RgbaImage&) override {}
};

}  // namespace

// Members are initialised in their declared order, so `options_` is filled before `runtime_` reads
// the thread count from it.
Desktop::Desktop(const std::filesystem::path& appdata, DesktopOptions options)
    : appdata_(appdata),
      env_("APPDATA", appdata.string()),
      options_(std::move(options)),
      runtime_(options_.blocking_threads) {
    app_ = std::make_shared<shell::ShellApp>(
        runtime_, [this](std::string_view event, const json::OrderedJson& payload) -> Status {
            {
                std::lock_guard lock(mutex_);
                if (recording_) events_.push_back({std::string(event), payload});
            }
            // Notified after the lock is released, so that a woken waiter can take the mutex at
            // once.
            emitted_.notify_all();
            return {};
        });
    dispatcher_ = std::make_unique<app::Dispatcher>(app_, commands::command_handlers());

    auto loaders = std::make_shared<app::ModelLoaders>();
    // The loader ignores its three arguments: whichever model is asked for, the test's own
    // embedder comes back, or the "no model here" failure.
    loaders->load_text_embedder = [load = options_.text_embedder](
                                      const std::optional<std::string>&,
                                      const std::filesystem::path&,
                                      bool) -> Result<semantic::embedder::Embedder> {
        if (!load) return fail("no model here");
        return load();
    };
    services_.windows = &windows_;
    services_.hotkeys = &hotkeys_;
    services_.tray = std::make_shared<QuietTray>();
    services_.system_prefers_dark = [] { return false; };
    services_.set_launch_at_startup = [](bool) -> Status { return {}; };
    services_.recommend_profile = [profile = options_.first_profile] { return profile; };
    services_.index_key = options_.index_key ? options_.index_key : [] {
        return Result<security::IndexKey>(test_key());
    };
    services_.extraction = indexer::worker_process_extraction({.executable = QS_EXTRACTOR_WORKER});
    // The summary worker's start does nothing, so start-up brings up no such worker here.
    services_.startup = {.loaders = loaders, .start_summary_worker = [] {}};
    services_.clock = &system_clock();
}

// The order matters: the sources of new work stop first, then the runtime shuts down while the
// members still exist, because a running task may emit an event, which needs `mutex_` and
// `events_`. `work_` is null when set_up() failed or was not called, and the state is touched only
// once the app is managed.
Desktop::~Desktop() {
    if (work_) work_->stop();
    if (app_->is_managed()) stop_file_watcher(app_->state());
    runtime_.shutdown();
}

Status Desktop::set_up() {
    auto started = shell::setup_app(app_, services_);
    if (!started) return fail(started.error());
    work_ = std::move(*started);
    return {};
}

std::filesystem::path Desktop::data_dir() const {
    return appdata_ / "com.quillstone.app";
}

std::future<app::CommandResult> Desktop::call(std::string_view command, json::Json payload) {
    // Shared, because either the command's callback or this function gives the answer.
    auto answer = std::make_shared<std::promise<app::CommandResult>>();
    auto future = answer->get_future();
    const bool known = dispatcher_->invoke_handler(
        {std::string(command), std::move(payload),
         [answer](app::CommandResult result) { answer->set_value(std::move(result)); }});
    // Without this the caller would wait on the future forever. A promise takes one value only, so
    // the dispatcher must not run the callback for a command it reports as unknown.
    if (!known) answer->set_value(fail("unknown command {}", command));
    return future;
}

bool Desktop::wait_for(const std::function<bool(const RecordedEvent&)>& matches,
                       std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // `matches` runs with `mutex_` held, so it must not call events() or another method that locks
    // it. The record is searched before the first wait, which is how earlier events count.
    return emitted_.wait_for(lock, timeout, [&] { return std::ranges::any_of(events_, matches); });
}

bool Desktop::wait_for_stage(const std::string& stage) {
    return wait_for([&](const RecordedEvent& event) {
        return event.name == "indexing-progress" && event.payload.value("stage", "") == stage;
    });
}

std::vector<RecordedEvent> Desktop::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

void Desktop::stop_recording_events() {
    std::lock_guard lock(mutex_);
    recording_ = false;
    // The swap gives the buffer's memory back; clear() would keep the capacity.
    std::vector<RecordedEvent>().swap(events_);
}

// Sums over the events still recorded, so it gives 0 after stop_recording_events(). Two events
// reporting 2 and 3 files give 5; one without the field adds nothing.
std::uint64_t Desktop::reindexed_files() const {
    std::lock_guard lock(mutex_);
    std::uint64_t files = 0;
    for (const RecordedEvent& event : events_) {
        if (event.name == "watcher-event" && event.payload.value("event_type", "") == "reindexed")
            files += event.payload.value("files_processed", std::uint64_t{0});
    }
    return files;
}

}  // namespace app_lib::test
