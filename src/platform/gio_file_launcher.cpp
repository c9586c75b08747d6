// The file launcher over GIO: default applications by URI, the FileManager1
// D-Bus interface, g_spawn with an argument vector.
#include <gio/gio.h>

#include <array>
#include <string>
#include <vector>

#include "platform/file_launcher.h"

namespace app_lib::platform {
namespace {

// Owns a GError and turns it into the error value.
struct GErrorHolder {
    // Must be null when its address goes to a GLib call, which fills it only on failure.
    GError* error = nullptr;
    ~GErrorHolder() {
        if (error) g_error_free(error);
    }
    Error take() const { return Error(error ? error->message : "unknown error"); }
};

template <typename T>
struct GObjectHolder {
    // One owned reference, dropped at the end of the scope; null is allowed, as after a failed
    // call.
    T* object;
    ~GObjectHolder() {
        if (object) g_object_unref(object);
    }
};

std::string file_uri(const std::filesystem::path& path) {
    // GIO does no file access here, so the path need not exist; characters a URI cannot hold come
    // out escaped.
    GObjectHolder<GFile> file{g_file_new_for_path(path.c_str())};
    gchar* uri = g_file_get_uri(file.object);
    std::string text(uri);
    g_free(uri);
    return text;
}

Status spawn_detached(const std::vector<std::string>& arguments) {
    // The pointers lead into the strings of `arguments`, which therefore has to stay unchanged
    // until the spawn call returns.
    std::vector<gchar*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<gchar*>(argument.c_str()));
    argv.push_back(nullptr);
    GErrorHolder error;
    // G_SPAWN_SEARCH_PATH is not among the flags, so the first argument must already be the
    // program's path, not a bare name.
    const auto flags = GSpawnFlags(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL);
    if (!g_spawn_async(nullptr, argv.data(), nullptr, flags, nullptr, nullptr, nullptr,
                       &error.error))
        return fail(error.take());
    return {};
}

// A viewer on PATH and how it takes a page number. The path follows "--", so
// that no name can be read as an option.
struct PdfViewer {
    const char* program;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    std::vector<std::string> (*arguments)(const std::string& page, const std::string& path);
};

// The order is the order of preference: open_pdf_at_page takes the first viewer that is installed
// and starts.
constexpr std::array<PdfViewer, 3> kPdfViewers = {{
    {"evince",
     [](const std::string& page, const std::string& path) {
         return std::vector<std::string>{"--page-index=" + page, "--", path};
     }},
    {"okular",
     [](const std::string& page, const std::string& path) {
         return std::vector<std::string>{"-p", page, "--", path};
     }},
    {"zathura",
     [](const std::string& page, const std::string& path) {
         return std::vector<std::string>{"-P", page, "--", path};
     }},
}};

class GioFileLauncher final : public FileLauncher {
  public:
    Status open_with_default(const std::filesystem::path& path) override {
        GErrorHolder error;
        if (!g_app_info_launch_default_for_uri(file_uri(path).c_str(), nullptr, &error.error))
            return fail(error.take());
        return {};
    }

    Status open_pdf_at_page(const std::filesystem::path& path, std::int64_t page) override {
        if (!path.is_absolute()) return fail("a viewer is given absolute paths only");
        for (const PdfViewer& viewer : kPdfViewers) {
            // Gives a newly allocated full path, or null when the program is not on PATH; the
            // vector copies it before it is freed.
            gchar* found = g_find_program_in_path(viewer.program);
            if (!found) continue;
            std::vector<std::string> arguments{found};
            g_free(found);
            for (std::string& argument : viewer.arguments(std::to_string(page), path.string()))
                arguments.push_back(std::move(argument));
            // Success means the process was started, not that it showed the page. A viewer that
            // fails to start leaves the next one its turn.
            if (spawn_detached(arguments)) return {};
        }
        return fail("no PDF viewer could be started");
    }

    Status reveal(const std::filesystem::path& path) override {
        // Without a session bus, or with no file manager answering the call, the folder is opened
        // instead: for /a/b.pdf that is /a, with nothing selected.
        if (show_items(path)) return {};
        return open_with_default(path.parent_path().empty() ? path : path.parent_path());
    }

  private:
    static Status show_items(const std::filesystem::path& path) {
        GErrorHolder error;
        GObjectHolder<GDBusConnection> bus{
            g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error.error)};
        if (!bus.object) return fail(error.take());
        const std::string uri = file_uri(path);
        // The "^as" format reads a C array up to its null entry, so the terminator is required.
        const gchar* uris[] = {uri.c_str(), nullptr};
        // Blocks the caller for up to 5000 ms; a timeout counts as a failure and leads reveal to
        // its fallback. The call takes over the floating parameter variant, so only the reply is
        // released here.
        GVariant* reply = g_dbus_connection_call_sync(
            bus.object, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
            "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error.error);
        if (!reply) return fail(error.take());
        g_variant_unref(reply);
        return {};
    }
};

}  // namespace

std::shared_ptr<FileLauncher> desktop_file_launcher() {
    return std::make_shared<GioFileLauncher>();
}

}  // namespace app_lib::platform
