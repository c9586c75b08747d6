// Commands of the windows and monitors: the search overlay, the tray popup,
// the main window, quitting, the monitor list and the overlay's monitor.
#include "app/window_placement.h"
#include "commands/command_results.h"
#include "commands/registry.h"

namespace app_lib::commands {

namespace {

using app::AppHandle;
using app::CommandArgs;
using app::CommandResult;

// Null covers two cases, no shell at all and no window found under the label, so each caller needs
// only one test before using the pointer.
std::shared_ptr<app::ShellWindow> find_window(AppHandle& app, std::string_view label) {
    app::Shell* shell = app.shell();
    return shell == nullptr ? nullptr : shell->window(label);
}

// Names are left out of the comparison, so two monitors that report the same position and size
// count as the same one.
bool same_rectangle(const app::Monitor& a, const app::Monitor& b) {
    return a.position == b.position && a.size == b.size;
}

CommandResult list_monitors(AppHandle& app) {
    // Either window can answer for the monitors; the search window is asked only when there is no
    // main window.
    auto window = find_window(app, "main");
    if (!window) window = find_window(app, "search");
    if (!window) return fail("No window available to query monitors");
    auto monitors = window->available_monitors();
    if (!monitors) return fail(monitors.error());
    auto primary = window->primary_monitor();
    // A failed or empty primary lookup does not fail the command: the list is still returned, with
    // is_primary false in every row.
    const std::optional<app::Monitor> named_primary = primary ? *primary : std::nullopt;
    json::OrderedJson rows = json::OrderedJson::array();
    for (std::size_t index = 0; index < monitors->size(); ++index) {
        const app::Monitor& monitor = (*monitors)[index];
        json::OrderedJson row = json::OrderedJson::object();
        row["index"] = index;
        // The fallback name counts from 1 while the index field counts from 0, so an unnamed first
        // monitor has index 0 and the name "Display 1".
        row["name"] = monitor.name.value_or("Display " + std::to_string(index + 1));
        row["width"] = monitor.size.width;
        row["height"] = monitor.size.height;
        row["x"] = monitor.position.x;
        row["y"] = monitor.position.y;
        row["is_primary"] = named_primary && same_rectangle(*named_primary, monitor);
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace

void add_window_commands(app::HandlerTable& table) {
    table["show_search_overlay"] = [](const CommandArgs&, AppHandle& app) -> CommandResult {
        app::toggle_search_overlay(app, true);
        return null_result();
    };
    table["dismiss_overlay"] = [](const CommandArgs&, AppHandle& app) -> CommandResult {
        app::toggle_search_overlay(app, false);
        return null_result();
    };
    table["show_tray_popup"] = [](const CommandArgs&, AppHandle& app) -> CommandResult {
        // Unlike hiding the popup, a failure to show it is passed on to the caller.
        if (auto shown = app::show_tray_popup_window(app); !shown) return fail(shown.error());
        return null_result();
    };
    table["hide_tray_popup"] = [](const CommandArgs&, AppHandle& app) -> CommandResult {
        // A popup that does not exist counts as hidden, and the result of hiding is dropped, so
        // this command answers null either way.
        if (auto window = find_window(app, "tray-popup")) (void)window->hide();
        return null_result();
    };
    table["open_main_window"] = [](const CommandArgs&, AppHandle& app) -> CommandResult {
        // Each result is dropped so that a failing step does not keep the later ones from running;
        // without a main window nothing happens and the answer is still null.
        if (auto window = find_window(app, "main")) {
            (void)window->show();
            (void)window->unminimize();
            (void)window->set_focus();
        }
        return null_result();
    };
    table["quit_app"] = [](const CommandArgs&, AppHandle& app) -> CommandResult {
        if (app::Shell* shell = app.shell()) shell->exit(0);
        return null_result();
    };
    table["list_monitors"] = [](const CommandArgs&, AppHandle& app) -> CommandResult {
        return list_monitors(app);
    };
    table["get_overlay_monitor"] = [](const CommandArgs&, AppHandle& app) -> CommandResult {
        auto stored = app.state().db->get_setting("overlay_monitor");
        // A failed read and a setting that was never stored both give an empty string, so the
        // caller cannot tell them apart.
        return json::OrderedJson(stored && *stored ? **stored : std::string());
    };
    table["set_overlay_monitor"] = [](const CommandArgs& args, AppHandle& app) -> CommandResult {
        const std::string monitor = args.text("monitor");
        // The database is written first: if that fails, the copy in memory keeps its old value and
        // still agrees with what is stored.
        if (auto stored = app.state().db->set_setting("overlay_monitor", monitor); !stored) {
            return fail(stored.error());
        }
        // The lock is held only for this statement. A poisoned copy is left alone and the command
        // still succeeds, since the setting is already stored.
        if (auto copy = app.state().overlay_monitor->lock(); !copy.poisoned()) *copy = monitor;
        return null_result();
    };
}

}  // namespace app_lib::commands
