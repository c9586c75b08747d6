/*
 * Chooses the data folder from environment variables and prepares it for private use.
 * ensure_app_data_dir resolves the path, creates what is missing, restricts the folder itself and
 * then walks its contents. A failure on the folder itself is returned to the caller, while a
 * failure on something inside it is only logged.
 */
#include "platform/data_folder.h"

#include <cstdlib>
#include <system_error>

#include "lib/log.h"
#include "lib/utf8.h"
#include "platform/file_io.h"

namespace app_lib::platform {
namespace {

// A variable set to an empty string counts as unset, so the next candidate is tried instead of
// building a relative path.
const char* non_empty_env(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

// Everything below the folder, links left as they are (their targets are
// either inside and met anyway, or not ours).
void make_contents_private(const std::filesystem::path& dir) {
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // The entry is restricted before the iterator steps into it. make_private keeps the
        // owner's bits, so the walk can still descend.
        if (auto restricted = make_private(it->path()); !restricted) {
            log::warn("app_lib::platform", restricted.error().message());
        }
    }
}

}  // namespace

Result<std::filesystem::path> resolve_app_data_dir() {
    if (const char* appdata = non_empty_env("APPDATA"))
        return std::filesystem::path(appdata) / kAppIdentifier;
    if (const char* xdg = non_empty_env("XDG_DATA_HOME"))
        return std::filesystem::path(xdg) / kAppIdentifier;
    if (const char* home = non_empty_env("HOME")) {
        return std::filesystem::path(home) / ".local" / "share" / kAppIdentifier;
    }
    return fail(
        "cannot resolve the application data folder: neither APPDATA, XDG_DATA_HOME nor HOME is "
        "set");
}

Result<std::filesystem::path> ensure_app_data_dir() {
    auto dir = resolve_app_data_dir();
    if (!dir) return dir;
    std::error_code ec;
    // The parents are shared places such as ~/.local/share, so they get the ordinary modes of the
    // umask; only the last folder is created private.
    std::filesystem::create_directories(dir->parent_path(), ec);
    if (ec) return fail("failed to create {}: {}", utf8::path_to_display(*dir), ec.message());
    if (auto created = create_private_directories(*dir); !created) return fail(created.error());
    // Creation leaves an existing folder's mode alone, so one that was already there still has to
    // be restricted.
    if (auto restricted = make_private(*dir); !restricted) return fail(restricted.error());
    make_contents_private(*dir);
    return dir;
}

}  // namespace app_lib::platform
