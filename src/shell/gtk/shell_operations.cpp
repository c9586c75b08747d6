/*
 * Builds the table from an operation's name to the function that runs it for a page. An operation
 * takes the calling window's label, JSON arguments and a callback for its answer, where null
 * stands for success with nothing to report. Window requests go to WebWindows, which moves them to
 * the GTK thread itself; the dialog and the clipboard are posted there from here. The functions
 * hold raw pointers to the WebWindows and the updater, also in detached threads, so both must
 * outlive them.
 */
#include "shell/gtk/shell_operations.h"

#include <algorithm>
#include <thread>

#include <gtk/gtk.h>

#include "commands/command_paths.h"
#include "shell/app_context.h"
#include "shell/gtk/main_thread.h"
#include "shell/local_files.h"
#include "shell/open_addresses.h"
#include "shell/window_shape.h"

namespace app_lib::shell::gtk {
namespace {

json::OrderedJson download_event_json(const DownloadEvent& event) {
    switch (event.kind) {
        case DownloadEvent::Kind::started:
            // The key is there even when the size is unknown: it then holds null, so a page can
            // tell that from a length of 0.
            return {
                {"event", "Started"},
                {"content_length", event.content_length ? json::OrderedJson(*event.content_length)
                                                        : json::OrderedJson(nullptr)}};
        case DownloadEvent::Kind::progress:
            return {{"event", "Progress"}, {"chunk_length", event.chunk_length}};
        case DownloadEvent::Kind::finished:
            break;
    }
    return {{"event", "Finished"}};
}

// The window an operation acts on: its `label`, else the caller's own.
std::string target_window(std::string_view caller, const json::Json& args) {
    // A label that is not a string counts as none: {"label": 5} acts on the caller's window.
    auto label = args.find("label");
    return label != args.end() && label->is_string() ? label->get<std::string>()
                                                     : std::string(caller);
}

// A missing value and one of another type both come back as empty text, so callers cannot tell
// them from an empty string.
std::string text_arg(const json::Json& args, const char* key) {
    auto value = args.find(key);
    return value != args.end() && value->is_string() ? value->get<std::string>() : std::string();
}

// One wrapper serves the plain window requests through a member pointer. Off the GTK thread the
// request is only queued, so the null answer means it was accepted, not that the window has
// changed yet.
ShellOperation window_request(void (WebWindows::*request)(std::string_view), WebWindows* windows) {
    return [request, windows](std::string_view caller, const json::Json& args, Answer answer) {
        const std::string label = target_window(caller, args);
        if (!windows->has_window(label)) return answer(fail("window {} not found", label));
        (windows->*request)(label);
        answer(json::OrderedJson(nullptr));
    };
}

// Turns the page's text into the address to launch. The order matters: an allowed address passes
// unchanged, another external scheme is refused before it can be taken for a path, and the rest
// must be an absolute path that the index admits.
Result<std::string> open_target(const std::string& target, const OperationContext& context) {
    if (may_open_externally(target)) return target;
    if (names_external_scheme(target))
        return fail("open: {} is not an address the shell opens", target);
    const std::filesystem::path path(target);
    // A relative path such as "notes/a.txt" would depend on the program's working directory.
    if (!path.is_absolute()) return fail("open: {} is neither an address nor a local path", target);
    // As the file actions open them: a file the index holds or a registered folder.
    const std::shared_ptr<db::Database> index = context.index();
    if (!index) return fail("open: {} is not in the index", target);
    auto admitted = commands::checked_command_path(*index, target, commands::PathUse::open);
    if (!admitted) return fail(admitted.error().context("open"));
    gchar* uri = g_filename_to_uri(admitted->target.c_str(), nullptr, nullptr);
    if (uri == nullptr) return fail("open: {} cannot be written as an address", target);
    std::string result = uri;
    g_free(uri);
    return result;
}

// Must run on the GTK thread. The call returns when the user closes the dialog, and events go on
// being handled meanwhile; no value means that nothing was chosen.
std::optional<std::string> choose_path(GtkWindow* parent, bool directory,
                                       const std::string& title) {
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.empty() ? (directory ? "Choose a folder" : "Choose a file") : title.c_str(), parent,
        directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr,
        nullptr);
    std::optional<std::string> chosen;
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
        // The path is null when the choice has no local file name; that counts as a cancel.
        if (path) chosen = path;
        g_free(path);
    }
    // A native dialog is no widget, so it is released by dropping this reference rather than
    // destroyed.
    g_object_unref(dialog);
    return chosen;
}

}  // namespace

std::unordered_map<std::string, ShellOperation> shell_operations(OperationContext context) {
    WebWindows* windows = context.windows;
    std::unordered_map<std::string, ShellOperation> operations{
        {"window_minimize", window_request(&WebWindows::minimize, windows)},
        {"window_toggle_maximize", window_request(&WebWindows::toggle_maximize, windows)},
        {"window_hide", window_request(&WebWindows::hide, windows)},
        {"window_show", window_request(&WebWindows::show, windows)},
        {"window_set_focus", window_request(&WebWindows::focus, windows)},
        {"window_start_dragging", window_request(&WebWindows::start_dragging, windows)},
    };
    operations["window_is_maximized"] = [windows](std::string_view caller, const json::Json& args,
                                                  Answer answer) {
        // Waits for the GTK thread's reply. A label without a window answers false, not a failure.
        answer(json::OrderedJson(windows->is_maximized(target_window(caller, args))));
    };
    // Both act on the caller's own window only.
    operations["window_set_shape"] = [windows](std::string_view caller, const json::Json& args,
                                               Answer answer) {
        auto surfaces = parse_window_shape(args);
        if (!surfaces) return answer(fail(surfaces.error()));
        windows->set_shape(caller, std::move(*surfaces));
        answer(json::OrderedJson(nullptr));
    };
    operations["window_prepared"] = [windows](std::string_view caller, const json::Json&,
                                              Answer answer) {
        // Ends the unseen mapping of a window; nothing happens when it is not being prepared.
        windows->prepared(caller);
        answer(json::OrderedJson(nullptr));
    };
    operations["dialog_open"] = [windows](std::string_view caller, const json::Json& args,
                                          Answer answer) {
        auto directory = args.find("directory");
        // Only a JSON true asks for a folder; the text "true" opens the file chooser.
        const bool folder =
            directory != args.end() && directory->is_boolean() && directory->get<bool>();
        // The caller's label is copied because the posted work may run after the view it came in
        // has expired.
        post_to_main([windows, caller = std::string(caller), folder,
                      title = text_arg(args, "title"), answer = std::move(answer)] {
            auto chosen = choose_path(windows->gtk_window(caller), folder, title);
            answer(chosen ? json::OrderedJson(*chosen) : json::OrderedJson(nullptr));
        });
    };
    operations["app_data_dir"] = [context](std::string_view, const json::Json&, Answer answer) {
        answer(json::OrderedJson(context.app_data_dir().string()));
    };
    operations["open"] = [context](std::string_view, const json::Json& args, Answer answer) {
        auto uri = open_target(text_arg(args, "target"), context);
        if (!uri) return answer(fail(uri.error()));
        GError* error = nullptr;
        if (!g_app_info_launch_default_for_uri(uri->c_str(), nullptr, &error)) {
            std::string message = error ? error->message : "no program";
            g_clear_error(&error);
            return answer(fail("open {}: {}", *uri, message));
        }
        answer(json::OrderedJson(nullptr));
    };
    operations["clipboard_write_text"] = [](std::string_view, const json::Json& args,
                                            Answer answer) {
        // The length is passed in bytes, as GTK expects, not in characters.
        post_to_main([text = text_arg(args, "text")] {
            gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(),
                                   static_cast<gint>(text.size()));
        });
        answer(json::OrderedJson(nullptr));
    };
    operations["restart"] = [context](std::string_view, const json::Json&, Answer answer) {
        // The result is read as an error without a test, so this relies on restart returning only
        // when it has failed.
        answer(fail(context.updater->restart().error()));
    };
    operations["tray_available"] = [context](std::string_view, const json::Json&, Answer answer) {
        answer(json::OrderedJson(context.tray_available()));
    };
    operations["app_version"] = [](std::string_view, const json::Json&, Answer answer) {
        answer(json::OrderedJson(kAppVersion));
    };
    // Both reach the network, so they run off the main thread.
    operations["update_check"] = [context](std::string_view, const json::Json&, Answer answer) {
        // The thread is detached and owns copies of the context and the callback, which is
        // therefore called off the GTK thread. No offer answers null, apart from a failed check.
        std::thread([context, answer = std::move(answer)] {
            auto offer = context.updater->check();
            if (!offer) return answer(fail(offer.error()));
            if (!*offer) return answer(json::OrderedJson(nullptr));
            answer(json::OrderedJson{{"version", (*offer)->version},
                                     {"current_version", (*offer)->current_version},
                                     {"body", (*offer)->body}});
        }).detach();
    };
    operations["update_install"] = [context](std::string_view, const json::Json&, Answer answer) {
        std::thread([context, answer = std::move(answer)] {
            // Each download event goes to every page; the caller's own answer comes once install
            // has returned.
            auto installed = context.updater->install([&context](const DownloadEvent& event) {
                context.emit("update-download", download_event_json(event));
            });
            if (!installed) return answer(fail(installed.error()));
            answer(json::OrderedJson(nullptr));
        }).detach();
    };
    return operations;
}

}  // namespace app_lib::shell::gtk
