#include "platform/data_folder.h"

#include <cstdlib>
#include <system_error>

#include "lib/utf8.h"

namespace app_lib::platform {
namespace {

const char* non_empty_env(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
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
    std::filesystem::create_directories(*dir, ec);
    if (ec) return fail("failed to create {}: {}", utf8::path_to_display(*dir), ec.message());
    return dir;
}

}  // namespace app_lib::platform
