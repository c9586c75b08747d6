// The machine identity text.
#include "platform/machine_identity.h"

#include <array>
#include <cstdlib>

#include "lib/utf8.h"
#include "platform/file_io.h"

namespace app_lib::platform {
namespace {

Result<std::string> read_machine_id(const std::filesystem::path& file) {
    auto id = read_whole_file(file);
    if (!id) return std::unexpected(id.error());
    if (id->ends_with('\n')) id->pop_back();
    if (id->empty()) return fail("{}: empty", file.string());
    return id;
}

}  // namespace

Result<std::string> machine_fingerprint_from(std::span<const std::filesystem::path> id_files,
                                             const char* user) {
    Result<std::string> id = fail("no machine id file");
    for (const auto& file : id_files) {
        id = read_machine_id(file);
        if (id) break;
    }
    if (!id) return fail(id.error().context("machine id read failed"));
    std::string user_name = user && utf8::is_valid(user) ? user : "nouser";
    return *id + "|" + user_name;
}

Result<std::string> machine_fingerprint() {
    static const std::array<std::filesystem::path, 2> kIdFiles = {"/etc/machine-id",
                                                                  "/var/lib/dbus/machine-id"};
    return machine_fingerprint_from(kIdFiles, std::getenv("USER"));
}

}  // namespace app_lib::platform
