// The machine identity text.
#include "platform/machine_identity.h"

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "lib/utf8.h"
#include "platform/file_io.h"

namespace app_lib::platform {
namespace {

const std::array<std::filesystem::path, 2> kIdFiles = {"/etc/machine-id",
                                                       "/var/lib/dbus/machine-id"};

Result<std::string> read_machine_id(const std::filesystem::path& file) {
    auto id = read_whole_file(file);
    if (!id) return std::unexpected(id.error());
    // Takes off one newline at most. A file holding only "\n" is empty after this and fails below,
    // so the caller moves on to the next file.
    if (id->ends_with('\n')) id->pop_back();
    if (id->empty()) return fail("{}: empty", file.string());
    return id;
}

}  // namespace

Result<std::string> machine_fingerprint_from(std::span<const std::filesystem::path> id_files,
                                             const char* user) {
    // Stands only when id_files is empty; otherwise each attempt overwrites it, and the last
    // file's error is the one reported.
    Result<std::string> id = fail("no machine id file");
    for (const auto& file : id_files) {
        id = read_machine_id(file);
        if (id) break;
    }
    if (!id) return fail(id.error().context("machine id read failed"));
    std::string user_name = user && utf8::is_valid(user) ? user : "nouser";
    return *id + "|" + user_name;
}

std::optional<std::string> account_name() {
    const long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when it has no size to suggest.
    std::vector<char> buffer(suggested > 0 ? static_cast<size_t>(suggested) : 4096);
    passwd entry{};
    passwd* found = nullptr;
    // ERANGE means the entry's strings did not fit. From 4096 bytes, eight doublings reach 1 MiB,
    // which gets one last try.
    while (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
           buffer.size() < (size_t{1} << 20)) {
        buffer.resize(buffer.size() * 2);
    }
    // found stays null for an unknown user as well as for a failed lookup.
    if (!found || !found->pw_name) return std::nullopt;
    // Copied because pw_name points into buffer, which ends with this function.
    return std::string(found->pw_name);
}

Result<std::string> machine_fingerprint() {
    const auto name = account_name();
    return machine_fingerprint_from(kIdFiles, name ? name->c_str() : nullptr);
}

Result<std::string> legacy_machine_fingerprint() {
    return machine_fingerprint_from(kIdFiles, std::getenv("USER"));
}

}  // namespace app_lib::platform
