// The desktop trash as the freedesktop.org trash specification lays it out,
// the layout GIO and the file managers use: an entry on the same mount as the
// home trash ($XDG_DATA_HOME/Trash) goes there, with its absolute original
// path; one on another mount goes to that mount's "$top/.Trash/$uid" (when
// "$top/.Trash" is a real folder with the sticky bit) or "$top/.Trash-$uid",
// with its path relative to $top. A name is taken by creating its
// ".trashinfo" file exclusively, then the entry is renamed into "files/"
// out of its held folder, never replacing anything.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "lib/percent_encoding.h"
#include "lib/utf8.h"
#include "platform/file_launcher.h"

namespace app_lib::platform {
namespace {

namespace fs = std::filesystem;

class Descriptor {
  public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

  private:
    int fd_;
};

std::string system_error(int error) {
    return std::strerror(error);
}

Descriptor open_folder_at(int parent, const char* name) {
    return Descriptor(::openat(parent, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The mount a folder lies on.
std::optional<std::uint64_t> mount_of(int fd) {
    struct statx found {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &found) != 0 ||
        (found.stx_mask & STATX_MNT_ID) == 0)
        return std::nullopt;
    return found.stx_mnt_id;
}

// A folder of ours inside `parent` (made 0700 when missing): a real folder,
// not a link, owned by this user.
Result<Descriptor> own_folder(int parent, const std::string& name) {
    if (::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST)
        return fail("cannot create {}: {}", name, system_error(errno));
    Descriptor folder = open_folder_at(parent, name.c_str());
    if (!folder) return fail("cannot open {}: {}", name, system_error(errno));
    struct stat found {};
    if (::fstat(folder.get(), &found) != 0 || found.st_uid != ::getuid())
        return fail("{} is not a folder of this user", name);
    return folder;
}

// One trash: its "files" and "info" folders held open.
struct TrashFolder {
    Descriptor files;
    Descriptor info;
    std::optional<std::uint64_t> mount;
    fs::path top;  // original paths are written relative to it; empty: absolute
};

Result<TrashFolder> trash_inside(int parent, const std::string& name, fs::path top) {
    auto trash = own_folder(parent, name);
    if (!trash) return fail(trash.error());
    auto files = own_folder(trash->get(), "files");
    if (!files) return fail(files.error());
    auto info = own_folder(trash->get(), "info");
    if (!info) return fail(info.error());
    const auto mount = mount_of(files->get());
    return TrashFolder{std::move(*files), std::move(*info), mount, std::move(top)};
}

Result<fs::path> data_home() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && fs::path(xdg).is_absolute())
        return fs::path(xdg);
    if (const char* home = std::getenv("HOME"); home && fs::path(home).is_absolute())
        return fs::path(home) / ".local" / "share";
    return fail("neither XDG_DATA_HOME nor HOME names a folder");
}

Result<TrashFolder> home_trash() {
    auto home = data_home();
    if (!home) return fail(home.error());
    std::error_code error;
    fs::create_directories(*home, error);
    const Descriptor folder(
        ::open(home->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));  // the user's own setting
    if (!folder) return fail("cannot open {}: {}", home->string(), system_error(errno));
    return trash_inside(folder.get(), "Trash", {});
}

// The top folder of the mount that holds `folder` (a descriptor), held open.
Result<Descriptor> mount_top(int folder) {
    Descriptor current(::openat(folder, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    const auto mount = mount_of(folder);
    if (!current || !mount) return fail("cannot find the mount of the folder");
    for (;;) {
        Descriptor parent = open_folder_at(current.get(), "..");
        struct stat here {};
        struct stat above {};
        if (!parent || ::fstat(current.get(), &here) != 0 || ::fstat(parent.get(), &above) != 0)
            return fail("cannot walk up the folder: {}", system_error(errno));
        const bool root = here.st_dev == above.st_dev && here.st_ino == above.st_ino;
        if (root || mount_of(parent.get()) != mount) return current;
        current = std::move(parent);
    }
}

// The trash of another mount: "$top/.Trash/$uid" when the administrator made
// "$top/.Trash" (a real folder with the sticky bit), else "$top/.Trash-$uid".
Result<TrashFolder> mount_trash(int folder) {
    auto top = mount_top(folder);
    if (!top) return fail(top.error());
    auto top_path = descriptor_path(top->get());
    if (!top_path) return fail(top_path.error());
    const std::string uid = std::to_string(::getuid());
    if (const Descriptor shared = open_folder_at(top->get(), ".Trash")) {
        struct stat found {};
        if (::fstat(shared.get(), &found) == 0 && (found.st_mode & S_ISVTX) != 0) {
            if (auto trash = trash_inside(shared.get(), uid, *top_path)) return trash;
        }
    }
    auto trash = trash_inside(top->get(), ".Trash-" + uid, *top_path);
    if (!trash) return fail(trash.error().context("no trash on " + top_path->string()));
    return trash;
}

std::string local_time_now() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

Status write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return fail(system_error(errno));
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

// The entry's name in the trash: its own, then "<name>.2", "<name>.3"…; cut
// so that the ".trashinfo" name still fits a file name.
std::string trash_name(const std::string& name, int attempt) {
    constexpr std::size_t kLongestBase = 255 - 10 - 6;  // ".trashinfo", ".NNNNN"
    std::string base = name;
    if (base.size() > kLongestBase) base = std::string(utf8::truncate(base, kLongestBase));
    return attempt == 1 ? base : fmt::format("{}.{}", base, attempt);
}

Status move_into(const TrashFolder& trash, const HeldEntry& entry) {
    const fs::path original =
        trash.top.empty() ? entry.real_path() : entry.real_path().lexically_relative(trash.top);
    const std::string record =
        fmt::format("[Trash Info]\nPath={}\nDeletionDate={}\n",
                    percent::encode(original.string(), "/"), local_time_now());
    constexpr int kAttempts = 10'000;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        const std::string name = trash_name(entry.name(), attempt);
        const std::string info_name = name + ".trashinfo";
        const Descriptor info(::openat(trash.info.get(), info_name.c_str(),
                                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!info && errno == EEXIST) continue;
        if (!info) return fail("cannot write the trash record: {}", system_error(errno));
        auto written = write_all(info.get(), record);
        auto moved =
            written ? rename_no_replace_at(entry.folder_fd(), entry.name(), trash.files.get(), name)
                    : Result<bool>(fail(written.error()));
        if (moved && *moved) return {};
        ::unlinkat(trash.info.get(), info_name.c_str(), 0);
        if (!moved) return fail(moved.error());
    }
    return fail("the trash holds too many entries named {}", entry.name());
}

class XdgTrash final : public Trash {
  public:
    Status move_to_trash(const HeldEntry& entry) override {
        auto found = entry.status();
        if (!found) return fail(found.error());
        if (!*found) return fail("{}: no such file", utf8::path_to_display(entry.real_path()));
        const auto mount = mount_of(entry.folder_fd());
        if (auto home = home_trash(); home && mount && home->mount == mount)
            return move_into(*home, entry);
        auto trash = mount_trash(entry.folder_fd());
        if (!trash) return fail(trash.error());
        return move_into(*trash, entry);
    }
};

}  // namespace

std::shared_ptr<Trash> desktop_trash() {
    return std::make_shared<XdgTrash>();
}

}  // namespace app_lib::platform
