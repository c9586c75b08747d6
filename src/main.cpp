// The desktop program quillstone: installs logging, reads the command line,
// takes the data folder for itself (or hands a second launch over to the
// program already running), builds the carried configuration on its own
// thread, creates the windows with their pages, the tray and the hotkeys, runs
// the set-up step and then the GTK event loop on the main thread until the
// program is asked to end.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <glib-unix.h>
#include <gtk/gtk.h>

#include "app/command_line.h"
#include "app/dispatcher.h"
#include "app/mode_switch.h"
#include "app/model_loaders.h"
#include "app/summary_worker.h"
#include "app/window_placement.h"
#include "commands/registry.h"
#include "indexer/extraction_job.h"
#include "lib/log.h"
#include "lib/utf8.h"
#include "platform/data_folder.h"
#include "platform/hardware.h"
#include "platform/launch_at_startup.h"
#include "platform/process_heap.h"
#include "platform/single_instance.h"
#include "platform/system_theme.h"
#include "security/index_key.h"
#include "semantic/clip_embedder/clip_embedder.h"
#include "semantic/embedder/embedder.h"
#include "semantic/moondream_captioner/moondream_captioner.h"
#include "shell/app_context.h"
#include "shell/desktop_shell.h"
#include "shell/embedded_assets.h"
#include "shell/gtk/indicator_tray.h"
#include "shell/gtk/keybinder_hotkeys.h"
#include "shell/gtk/main_thread.h"
#include "shell/gtk/shell_operations.h"
#include "shell/gtk/tray_host.h"
#include "shell/gtk/web_windows.h"
#include "shell/setup_app.h"
#include "shell/tray_theme.h"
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
constexpr std::string_view kAuditPrefix = "[perf-audit] ";

// The index whose files the pages may load and open, once set-up has opened it.
std::shared_ptr<db::Database> index_database(shell::ShellApp& app) {
    return app.is_managed() ? app.state().db : nullptr;
}

std::string recommended_profile() {
    return std::string(platform::recommended_profile(platform::probe_machine_size()));
}

std::shared_ptr<const app::ModelLoaders> program_model_loaders() {
    auto loaders = app::default_model_loaders();
    loaders.load_image_embedder = semantic::clip_embedder::load_image_embedder;
    loaders.load_captioner = semantic::moondream_captioner::load_image_captioner;
    return std::make_shared<const app::ModelLoaders>(std::move(loaders));
}

app::StartupServices startup_services(std::shared_ptr<const app::ModelLoaders> loaders,
                                      std::shared_ptr<app::AppHandle> app) {
    return {
        .loaders = std::move(loaders),
        // A thread of its own for the program's lifetime; nothing stops it before exit.
        .start_summary_worker =
            [app] {
                std::thread([app] {
                    app::run_summary_worker(app, recommended_profile());
                }).detach();
            },
    };
}

platform::WorkerPoolOptions extraction_workers() {
    platform::WorkerPoolOptions options;
    options.executable = indexer::extractor_worker_beside_program();
    options.limits.idle_priority = true;  // indexing's extraction is background work
    return options;
}

// Says on the standard error stream why the program cannot run; its exit code.
int cannot_run(const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return 1;
}

// An audit's folder must resolve before the program takes the data folder.
bool audit_folder_resolves(const std::optional<app::AuditArgs>& audit) {
    if (!audit) return true;
    auto resolved = app::resolve_audit_folder(*audit);
    if (!resolved) log::console("cannot start: " + resolved.error().message(), kAuditPrefix);
    return resolved.has_value();
}

// A second launch: the running program shows its main window, unless this
// launch is the sign-in entry's or asks for an audit, which needs the data
// folder to itself.
int hand_over_to_running_program(const std::filesystem::path& data_dir,
                                 const std::vector<std::string>& args, bool audit) {
    if (audit) {
        log::console(fmt::format("cannot start: Quillstone is already running with the data "
                                 "folder {}; quit it first",
                                 utf8::path_to_display(data_dir)),
                     kAuditPrefix);
        return 1;
    }
    if (app::launched_minimized(args)) {
        log::console("Quillstone is already running");
        return 0;
    }
    const char* startup_id = std::getenv("DESKTOP_STARTUP_ID");
    if (auto shown = platform::request_main_window(data_dir, startup_id ? startup_id : "");
        !shown) {
        log::console("Quillstone is already running, but its window cannot be shown: " +
                     shown.error().message());
        return 1;
    }
    log::console("Quillstone is already running; its window is shown");
    return 0;
}

// The carried configuration: window definitions, pages and the update origin.
shell::AppContext program_context() {
    return shell::build_on_context_thread([] {
        return shell::build_app_context({.assets = shell::embedded_assets(),
                                         .update_origin = QUILLSTONE_UPDATE_ORIGIN,
                                         .update_public_key = QUILLSTONE_UPDATE_PUBLIC_KEY});
    });
}

// GTK on this, the main thread; false when there is no display.
bool open_display(int& argc, char**& argv) {
    shell::gtk::mark_main_thread();
    // Global hotkeys, window placement and the cursor need X11 (XWayland on Wayland).
    setenv("GDK_BACKEND", "x11", 1);
    // On X11 WebKit's DMA-BUF renderer leaves the part of a page that another
    // window uncovers unpainted (the overlay shrinking over the main window
    // showed a grey hole); its X11 renderer repaints it. A user's own choice stands.
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    return gtk_init_check(&argc, &argv);
}

// The core's events go to every page once the windows exist.
std::shared_ptr<shell::ShellApp> shell_app(runtime::Runtime& runtime,
                                           const std::unique_ptr<WebWindows>& windows) {
    return std::make_shared<shell::ShellApp>(
        runtime, [&windows](std::string_view event, const json::OrderedJson& payload) -> Status {
            if (windows) windows->broadcast(event, payload);
            return {};
        });
}

// The pages' commands, answered by the dispatcher once set-up manages the state.
shell::CommandSink page_commands(app::Dispatcher& dispatcher,
                                 std::shared_ptr<shell::ShellApp> app) {
    return
        [&dispatcher, app](std::string_view command, const json::Json& args, shell::Answer answer) {
            if (!app->is_managed()) {
                answer(fail("state not managed for the command {}", command));
                return true;
            }
            return dispatcher.invoke_handler(
                {std::string(command), args,
                 [answer](app::CommandResult result) { answer(std::move(result)); }});
        };
}

shell::Updater program_updater(const shell::AppContext& context, shell::Restarter& restarter) {
    std::error_code no_link;  // an empty program path makes a restart fail with its reason
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", no_link);
    return shell::Updater({.endpoint = context.update_origin,
                           .public_key = context.update_public_key,
                           .current_version = std::string(shell::kAppVersion),
                           .program = program},
                          restarter);
}

shell::gtk::PageServing page_serving(const shell::AppContext& context,
                                     std::shared_ptr<shell::ShellApp> app) {
    return {.assets = context.assets, .update_origin = context.update_origin, .index = [app] {
                return index_database(*app);
            }};
}

// Answers the pages: commands go to the core, "shell:" requests to the
// windows, the data folder, the index and the updater.
std::shared_ptr<shell::Bridge> page_bridge(WebWindows& windows,
                                           std::shared_ptr<shell::ShellApp> app,
                                           shell::CommandSink commands, shell::Updater& updater) {
    return std::make_shared<shell::Bridge>(
        std::move(commands),
        shell::gtk::shell_operations({
            .windows = &windows,
            .app_data_dir =
                [app] {
                    return app->is_managed() ? app->state().app_data_dir : std::filesystem::path();
                },
            .index = [app] { return index_database(*app); },
            .updater = &updater,
            .tray_available = [] { return shell::gtk::tray_host_present(); },
            .emit = [&windows](
                        std::string_view event,
                        const json::OrderedJson& payload) { windows.broadcast(event, payload); },
        }));
}

void open_main_window(WebWindows& windows) {
    windows.show(shell::kMainWindow);
    windows.unminimize(shell::kMainWindow);
    windows.focus(shell::kMainWindow);
}

// The tray icon, drawn for the chosen theme (or the system's), with its clicks.
Result<std::shared_ptr<shell::gtk::IndicatorTray>> create_tray(
    WebWindows& windows, std::shared_ptr<shell::ShellApp> app,
    const std::filesystem::path& data_dir, const platform::SystemTheme& system_theme) {
    return shell::gtk::IndicatorTray::create(
        {
            .open_main_window = [&windows] { open_main_window(windows); },
            .open_tray_popup = [app] { (void)app::show_tray_popup_window(*app); },
            .quit = [] { shell::gtk::request_quit(); },
        },
        data_dir / "tray-icons",
        shell::tray_base_icon(
            shell::select_tray_theme(shell::tray_theme_preference().load(),
                                     [&system_theme] { return system_theme.prefers_dark(); })));
}

// A global hotkey cycles the mode or toggles the search overlay.
void on_hotkey(const std::shared_ptr<shell::ShellApp>& app, const app::Shortcut& shortcut) {
    if (!app->is_managed()) return;
    switch (shell::hotkey_action(app->state(), shortcut, true)) {
        case shell::HotkeyAction::toggle_mode:
            app->runtime().spawn([app] {
                const tasks::AppMode mode = app::cycle_app_mode(*app);
                log::info("app_lib::shell",
                          fmt::format("Mode hotkey: now {}", tasks::mode_name(mode)));
            });
            break;
        case shell::HotkeyAction::toggle_overlay:
            app::toggle_search_overlay(*app, false);
            break;
        case shell::HotkeyAction::none:
            log::debug("app_lib::shell::hotkeys", "Hotkey does nothing in this mode");
            break;
    }
}

// A later launch asks for the main window; its requests run once the event
// loop does. None (after a warning) when the channel cannot be opened.
std::unique_ptr<platform::ActivationListener> listen_for_later_launches(
    const std::filesystem::path& data_dir, const platform::InstanceLock& instance,
    WebWindows& windows) {
    auto activation = platform::ActivationListener::listen(
        data_dir, instance, [&windows](std::string startup_id) {
            shell::gtk::post_to_main([&windows, startup_id] {
                windows.take_startup_id(shell::kMainWindow, startup_id);
                open_main_window(windows);
            });
        });
    if (!activation) {
        log::warn("app_lib::shell", activation.error().message());
        return nullptr;
    }
    return std::move(*activation);
}

// What the core asks of the desktop: windows, hotkeys, launch at sign-in, the
// tray's redraw and the program's end.
void attach_desktop_shell(const std::shared_ptr<shell::ShellApp>& app, WebWindows& windows,
                          shell::gtk::KeybinderHotkeys& hotkeys) {
    app->attach_shell(shell::desktop_shell({
        .windows = &windows,
        .hotkeys = &hotkeys,
        .set_launch_at_startup = platform::set_launch_at_startup,
        .refresh_tray =
            [app] {
                if (app->is_managed()) shell::refresh_tray_status(app->state());
            },
        .exit = [](int) { shell::gtk::request_quit(); },
    }));
}

shell::ShellServices shell_services(std::shared_ptr<shell::ShellApp> app, WebWindows& windows,
                                    shell::gtk::KeybinderHotkeys& hotkeys,
                                    std::shared_ptr<shell::gtk::IndicatorTray> tray,
                                    const platform::SystemTheme& system_theme) {
    auto loaders = program_model_loaders();
    return {
        .windows = &windows,
        .hotkeys = &hotkeys,
        .tray = std::move(tray),
        .system_prefers_dark = [&system_theme] { return system_theme.prefers_dark(); },
        .set_launch_at_startup = platform::set_launch_at_startup,
        .recommend_profile = recommended_profile,
        .index_key = [] { return security::index_key(); },
        .extraction = indexer::worker_process_extraction(extraction_workers()),
        .startup = startup_services(std::move(loaders), std::move(app)),
        .clock = &system_clock(),
    };
}

// Hidden in a tray that nothing shows, the program could not be reached.
void show_main_window_without_tray(WebWindows& windows) {
    if (shell::gtk::tray_host_present()) return;
    log::console(
        "No system tray is available, so the main window stays open: closing it "
        "keeps Quillstone running, and launching Quillstone again shows it");
    open_main_window(windows);
}

// Runs the GTK event loop until the program is asked to end (also by SIGTERM
// or SIGINT), then ends the process at once: background work holds no state
// that a restart cannot rebuild.
[[noreturn]] void run_until_quit() {
    auto quit = +[](gpointer) -> gboolean {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    };
    g_unix_signal_add(SIGTERM, quit, nullptr);
    g_unix_signal_add(SIGINT, quit, nullptr);
    gtk_main();
    std::fflush(nullptr);
    std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    platform::bound_heap_arenas();
    log::init(kBuiltinLogDirective);
    const std::vector<std::string> args(argv, argv + argc);
    const auto audit = app::parse_audit_args(args);
    if (!audit_folder_resolves(audit)) return 2;
    auto data_dir = platform::ensure_app_data_dir();
    if (!data_dir)
        return cannot_run("Failed to get app data directory: " + data_dir.error().message());
    auto instance = platform::InstanceLock::acquire(*data_dir);
    if (!instance)
        return cannot_run("error while running Quillstone: " + instance.error().message());
    if (!*instance) return hand_over_to_running_program(*data_dir, args, audit.has_value());

    const shell::AppContext context = program_context();
    if (!open_display(argc, argv))
        return cannot_run("error while running Quillstone: cannot open the display");

    runtime::Runtime runtime;
    std::unique_ptr<WebWindows> windows;
    const auto app = shell_app(runtime, windows);
    app::Dispatcher dispatcher(app, commands::command_handlers());
    shell::ExecRestarter restarter;
    shell::Updater updater = program_updater(context, restarter);
    windows = std::make_unique<WebWindows>(page_serving(context, app));
    windows->create(context.windows, context.default_window_icon,
                    page_bridge(*windows, app, page_commands(dispatcher, app), updater));

    const platform::SystemTheme system_theme([app] {
        if (app->is_managed()) shell::refresh_tray_status(app->state());
    });
    auto tray = create_tray(*windows, app, *data_dir, system_theme);
    if (!tray) return cannot_run("Quillstone cannot be set up: " + tray.error().message());
    shell::gtk::KeybinderHotkeys hotkeys(
        [app](const app::Shortcut& shortcut) { on_hotkey(app, shortcut); });
    const auto activation = listen_for_later_launches(*data_dir, **instance, *windows);
    attach_desktop_shell(app, *windows, hotkeys);

    shell::ShellServices services = shell_services(app, *windows, hotkeys, *tray, system_theme);
    auto work = shell::setup_app(app, services);
    if (!work) return cannot_run("Quillstone cannot be set up: " + work.error().message());
    show_main_window_without_tray(*windows);
    run_until_quit();
}
