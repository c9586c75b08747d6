/*
 * Writes or removes the desktop entry that starts this program at sign-in. The entry's path is
 * worked out first, so enabling and disabling both fail when no configuration folder is known.
 * Enabling takes the program's path from /proc/self/exe, renders the entry's text and moves a
 * finished temporary file into place.
 */
#include "platform/launch_at_startup.h"

#include <cstdlib>
#include <fstream>
#include <system_error>

#include "lib/utf8.h"
#include "platform/data_folder.h"

namespace app_lib::platform {
namespace {

// The desktop entry's quoting of an Exec argument.
std::string quoted_argument(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        out += c;
    }
    return out + '"';
}

}  // namespace

Result<std::filesystem::path> autostart_entry_path() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::filesystem::path base;
    // An empty variable counts as unset; taken as it is, it would make the path relative to the
    // working directory.
    if (config && *config) {
        base = config;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        base = std::filesystem::path(home) / ".config";
    } else {
        return fail("open autostart folder: neither XDG_CONFIG_HOME nor HOME is set");
    }
    return base / "autostart" / (std::string(kAppIdentifier) + ".desktop");
}

std::string autostart_entry(const std::filesystem::path& program) {
    // Exec escapes "%" by doubling it, then quotes the argument.
    std::string path = program.string();
    std::string escaped;
    // A lone "%" would start a field code in Exec. The path /opt/5%/a$b becomes "/opt/5%%/a\$b",
    // quotes included.
    for (char c : path) escaped += c == '%' ? std::string("%%") : std::string(1, c);
    return "[Desktop Entry]\nType=Application\nName=Quillstone\nExec=" + quoted_argument(escaped) +
           " --minimized\nX-GNOME-Autostart-enabled=true\nTerminal=false\n";
}

Status set_launch_at_startup(bool enabled) {
    auto entry = autostart_entry_path();
    if (!entry) return fail(entry.error());
    std::error_code error;
    if (!enabled) {
        std::filesystem::remove(*entry, error);
        return {};
    }
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return fail("current_exe: {}", error.message());
    std::filesystem::create_directories(entry->parent_path(), error);
    if (error) return fail("open autostart folder: {}", error.message());
    // In the entry's own folder, so the rename stays on one filesystem and replaces the old entry
    // in one step.
    const auto temporary = entry->string() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << autostart_entry(program);
        // Flushed by hand because the destructor would swallow a write error; a failed open shows
        // up here too.
        if (!out.flush()) return fail("write autostart entry: cannot write {}", temporary);
    }
    std::filesystem::rename(temporary, *entry, error);
    if (error) return fail("write autostart entry: {}", error.message());
    return {};
}

}  // namespace app_lib::platform
