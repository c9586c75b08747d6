// The desktop program quillstone: installs logging, creates the windows with
// their pages, the tray and the hotkeys, runs the set-up step and then the
// GTK event loop on the main thread until the program is asked to end.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <glib-unix.h>
#include <gtk/gtk.h>

#include "app/dispatcher.h"
#include "app/mode_switch.h"
#include "app/model_loaders.h"
#include "app/window_placement.h"
#include "app/summary_worker.h"
#include "commands/registry.h"
#include "indexer/clip_embedder/clip_embedder.h"
#include "indexer/moondream_captioner/moondream_captioner.h"
#include "indexer/embedder/embedder.h"
#include "indexer/extraction_job.h"
#include "lib/log.h"
#include "platform/data_folder.h"
#include "platform/hardware.h"
#include "platform/launch_at_startup.h"
#include "platform/single_instance.h"
#include "platform/system_theme.h"
#include "security/index_key.h"
#include "shell/desktop_shell.h"
#include "shell/embedded_assets.h"
#include "shell/gtk/indicator_tray.h"
#include "shell/gtk/keybinder_hotkeys.h"
#include "shell/gtk/main_thread.h"
#include "shell/gtk/shell_operations.h"
#include "shell/gtk/web_windows.h"
#include "shell/setup_app.h"
#include "shell/updater.h"
#include "shell/window_commands.h"

#ifndef QUILLSTONE_UPDATE_ORIGIN
#define QUILLSTONE_UPDATE_ORIGIN "https://updates.quillstone.app"
#endif
#ifndef QUILLSTONE_UPDATE_PUBLIC_KEY
#define QUILLSTONE_UPDATE_PUBLIC_KEY ""
#endif

namespace {

using namespace app_lib;
using shell::gtk::WebWindows;

constexpr std::string_view kBuiltinLogDirective = "quillstone=info,warn";

std::vector<std::filesystem::path> local_roots(shell::ShellApp& app) {
    std::vector<std::filesystem::path> roots;
    if (!app.is_managed()) return roots;
    roots.push_back(app.state().app_data_dir);
    if (auto folders = app.state().db->list_folders()) {
        for (const db::FolderRow& folder : *folders) roots.emplace_back(folder.path);
    }
    return roots;
}

std::string recommended_profile() {
    return std::string(platform::recommended_profile(platform::probe_machine_size()));
}

std::shared_ptr<const app::ModelLoaders> program_model_loaders() {
    auto loaders = app::default_model_loaders();
    loaders.load_image_embedder = indexer::clip_embedder::load_image_embedder;
    loaders.load_captioner = indexer::moondream_captioner::load_image_captioner;
    return std::make_shared<const app::ModelLoaders>(std::move(loaders));
}

app::StartupServices startup_services(std::shared_ptr<const app::ModelLoaders> loaders,
                                      std::shared_ptr<app::AppHandle> app) {
    return {
        .loaders = std::move(loaders),
        // A thread of its own for the program's lifetime; nothing stops it before exit.
        .start_summary_worker =
            [app] {
                std::thread([app] { app::run_summary_worker(app, recommended_profile()); })
                    .detach();
            },
    };
}

platform::WorkerPoolOptions extraction_workers() {
    platform::WorkerPoolOptions options;
    options.executable = indexer::extractor_worker_beside_program();
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    log::init(kBuiltinLogDirective);
    shell::gtk::mark_main_thread();
    // Global hotkeys, window placement and the cursor need X11 (XWayland on Wayland).
    setenv("GDK_BACKEND", "x11", 1);
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "error while running Quillstone: cannot open the display\n");
        return 1;
    }

    auto data_dir = platform::ensure_app_data_dir();
    if (!data_dir) {
        std::fprintf(stderr, "Failed to get app data directory: %s\n", data_dir.error().message().c_str());
        return 1;
    }
    auto instance = platform::InstanceLock::acquire(*data_dir);
    if (!instance) {
        log::console(instance.error().message());
        return 0;
    }

    runtime::Runtime runtime;
    std::unique_ptr<WebWindows> windows;
    auto app = std::make_shared<shell::ShellApp>(
        runtime, [&windows](std::string_view event, const json::OrderedJson& payload) -> Status {
            if (windows) windows->broadcast(event, payload);
            return {};
        });
    app::Dispatcher dispatcher(app, commands::command_handlers());
    auto commands = [&dispatcher, app](std::string_view command, const json::Json& args,
                                       shell::Answer answer) {
        if (!app->is_managed()) {
            answer(fail("state not managed for the command {}", command));
            return true;
        }
        return dispatcher.invoke_handler(
            {std::string(command), args, [answer](app::CommandResult result) { answer(std::move(result)); }});
    };
    std::error_code no_link;  // an empty program path makes a restart fail with its reason
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", no_link);
    shell::ExecRestarter restarter;
    shell::Updater updater(
        {.endpoint = QUILLSTONE_UPDATE_ORIGIN,
         .public_key = QUILLSTONE_UPDATE_PUBLIC_KEY,
         .current_version = std::string(shell::gtk::kVersion),
         .program = program},
        restarter);
    windows = std::make_unique<WebWindows>(
        shell::gtk::PageServing{.assets = shell::embedded_assets(),
                                .update_origin = QUILLSTONE_UPDATE_ORIGIN,
                                .local_roots = [app] { return local_roots(*app); }});
    auto bridge = std::make_shared<shell::Bridge>(
        commands, shell::gtk::shell_operations({
                      .windows = windows.get(),
                      .app_data_dir = [app] { return app->is_managed() ? app->state().app_data_dir
                                                                      : std::filesystem::path(); },
                      .local_roots = [app] { return local_roots(*app); },
                      .updater = &updater,
                      .emit = [&windows](std::string_view event, const json::OrderedJson& payload) {
                          windows->broadcast(event, payload);
                      },
                  }));
    windows->create(bridge);

    auto tray = shell::gtk::IndicatorTray::create({
        .open_main_window =
            [&windows] {
                windows->show(shell::kMainWindow);
                windows->unminimize(shell::kMainWindow);
                windows->focus(shell::kMainWindow);
            },
        .open_tray_popup = [app] { (void)app::show_tray_popup_window(*app); },
    });
    if (!tray) {
        std::fprintf(stderr, "Quillstone cannot be set up: %s\n", tray.error().message().c_str());
        return 1;
    }
    shell::gtk::KeybinderHotkeys hotkeys([app](const app::Shortcut& shortcut) {
        if (!app->is_managed()) return;
        switch (shell::hotkey_action(app->state(), shortcut, true)) {
            case shell::HotkeyAction::toggle_mode:
                app->runtime().spawn([app] { app::cycle_app_mode(*app); });
                break;
            case shell::HotkeyAction::toggle_overlay:
                app::toggle_search_overlay(*app, false);
                break;
            case shell::HotkeyAction::none:
                break;
        }
    });

    app->attach_shell(shell::desktop_shell({
        .windows = windows.get(),
        .hotkeys = &hotkeys,
        .set_launch_at_startup = platform::set_launch_at_startup,
        .refresh_tray = [app] { if (app->is_managed()) shell::refresh_tray_status(app->state()); },
        .exit = [](int) { shell::gtk::request_quit(); },
    }));
    auto key_cache = std::make_shared<security::IndexKeyCache>();
    const auto loaders = program_model_loaders();
    shell::ShellServices services{
        .windows = windows.get(),
        .hotkeys = &hotkeys,
        .tray = *tray,
        .system_prefers_dark = platform::system_prefers_dark,
        .set_launch_at_startup = platform::set_launch_at_startup,
        .recommend_profile = recommended_profile,
        .index_key = [] { return security::index_key(); },
        .extraction = indexer::worker_process_extraction(extraction_workers()),
        .startup = startup_services(loaders, app),
        .clock = &system_clock(),
    };
    auto work = shell::setup_app(app, services);
    if (!work) {
        std::fprintf(stderr, "Quillstone cannot be set up: %s\n", work.error().message().c_str());
        return 1;
    }

    auto quit = +[](gpointer) -> gboolean {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    };
    g_unix_signal_add(SIGTERM, quit, nullptr);
    g_unix_signal_add(SIGINT, quit, nullptr);
    gtk_main();
    // Background work holds no state that a restart cannot rebuild.
    std::fflush(nullptr);
    std::_Exit(0);
}
