// The directory watcher on inotify: one watch per directory, each counted by
// the roots that cover it, and a reader thread that turns the kernel's events
// into changes with full paths.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "lib/log.h"
#include "platform/directory_watcher.h"

namespace app_lib::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "app_lib::platform::watcher";
// Besides the events, IN_ONLYDIR and IN_DONT_FOLLOW make adding a watch fail on anything but a
// real directory, so a link put in a directory's place is not followed. IN_EXCL_UNLINK stops
// events for files that are already unlinked but still open.
constexpr std::uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE |
                                IN_MOVED_FROM | IN_MOVED_TO | IN_DONT_FOLLOW | IN_ONLYDIR |
                                IN_EXCL_UNLINK;

// A path as the maps key it: lexically normal, no trailing separator.
std::string key_of(const fs::path& path) {
    // For example, "/a/b/../c/" becomes "/a/c", while "/" stays as it is. Links are not resolved,
    // so a folder reached through a link has a key of its own.
    std::string key = path.lexically_normal().native();
    while (key.size() > 1 && key.back() == '/') key.pop_back();
    return key;
}

// Files whose state after a write is remembered; past this many the memory
// is dropped, which costs at most one needless report per file.
constexpr std::size_t kMaxRememberedFiles = 65536;

// What a file looked like after its last reported write.
struct FileState {
    ino_t inode;
    off_t size;
    timespec modified;
    // A program can set the modification time back, but the kernel moves this one on with each
    // such change, so the comparison needs both.
    timespec changed;

    friend bool operator==(const FileState& a, const FileState& b) {
        auto same = [](const timespec& x, const timespec& y) {
            return x.tv_sec == y.tv_sec && x.tv_nsec == y.tv_nsec;
        };
        return a.inode == b.inode && a.size == b.size && same(a.modified, b.modified) &&
               same(a.changed, b.changed);
    }
};

std::optional<FileState> file_state(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
    return FileState{info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
}

// A common prefix is not enough: "/a/bc" starts with "/a/b" but is not below it, because the next
// character is not a separator. The root needs its own case, since its separator is already part
// of the prefix.
bool is_at_or_below(const std::string& path, const std::string& top) {
    return path.size() >= top.size() && path.compare(0, top.size(), top) == 0 &&
           (path.size() == top.size() || path[top.size()] == '/' || top == "/");
}

std::optional<FileChange::Kind> file_change_kind(std::uint32_t mask) {
    if (mask & (IN_CREATE | IN_MOVED_TO)) return FileChange::Kind::created;
    if (mask & (IN_DELETE | IN_MOVED_FROM)) return FileChange::Kind::removed;
    if (mask & (IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE)) return FileChange::Kind::modified;
    return std::nullopt;
}

class InotifyWatcher final : public DirectoryWatcher {
  public:
    // Takes over both descriptors, which the destructor closes. The thread starts in the body,
    // after the members it uses have been set up.
    InotifyWatcher(int fd, int wake_fd, FileChangeCallback callback, DescendFilter descend)
        : fd_(fd), wake_fd_(wake_fd), callback_(std::move(callback)), descend_(std::move(descend)) {
        reader_ = std::thread([this] { read_loop(); });
    }

    ~InotifyWatcher() override {
        // An eventfd takes an 8-byte number, and any value above zero wakes the poll. The
        // descriptors are closed only after the join, so the thread cannot use a closed one. The
        // callback runs on that thread, so it must not destroy the watcher: the thread would join
        // itself.
        const std::uint64_t one = 1;
        (void)!::write(wake_fd_, &one, sizeof one);
        reader_.join();
        ::close(fd_);
        ::close(wake_fd_);
    }

    Status watch(const fs::path& root) override {
        const std::string key = key_of(root);
        std::lock_guard lock(mutex_);
        // Watching a root twice counts once, so a single unwatch undoes it.
        if (std::ranges::find(roots_, key) != roots_.end()) return {};
        // The root is listed only after its tree was added, so a failed call leaves no root
        // behind. Files already there are not reported.
        if (auto added = add_tree(key, 1, nullptr); !added) return added;
        roots_.push_back(key);
        return {};
    }

    void unwatch(const fs::path& root) override {
        const std::string key = key_of(root);
        std::lock_guard lock(mutex_);
        auto found = std::ranges::find(roots_, key);
        if (found == roots_.end()) return;
        roots_.erase(found);
        // Collected first, because release erases from the map being walked.
        std::vector<std::string> covered;
        // Keys that share the prefix lie together in the ordered map, but not all of them are
        // below the root: "/a/b-c" sorts between "/a/b" and "/a/b/x". Such keys are skipped rather
        // than taken as the end.
        for (auto it = dirs_.lower_bound(key); it != dirs_.end() && it->first.starts_with(key);
             ++it) {
            if (is_at_or_below(it->first, key)) covered.push_back(it->first);
        }
        // With roots /a and /a/b, the directory /a/b counts 2; unwatching /a brings it to 1 and
        // its watch stays.
        for (const std::string& dir : covered) release(dir, 1);
        // This also forgets files under a nested root that is still watched, which costs no more
        // than an extra report for each.
        forget_written_below(key);
    }

  private:
    struct DirWatch {
        int wd;
        int roots;  // how many watched roots cover the directory
    };

    // Watches `top` and the directories below it, each counted `count` more
    // times; files found are added to `files` when given. A failure on `top`
    // or the watch limit undoes what this call added.
    Status add_tree(const std::string& top, int count, std::vector<fs::path>* files) {
        std::vector<std::string> added;
        std::vector<std::string> pending{top};
        while (!pending.empty()) {
            const std::string dir = std::move(pending.back());
            pending.pop_back();
            // The watch is set before the directory is listed, so an entry that appears during the
            // listing raises an event. In the opposite order it could be missed.
            const int wd = ::inotify_add_watch(fd_, dir.c_str(), kMask);
            if (wd < 0) {
                const int error = errno;
                // A directory below `top` may vanish or deny access, and is then skipped. ENOSPC
                // means the watch limit is reached, so going on would fail for the others too.
                if (dir == top || error == ENOSPC) {
                    // Only the counts this call added are taken back; directories that other roots
                    // cover keep their watches.
                    for (const std::string& done : added) release(done, count);
                    if (error == ENOSPC) return fail(watch_limit_text(dir));
                    return fail("Cannot watch {}: {}", dir, std::strerror(error));
                }
                log::debug(kTarget, fmt::format("Cannot watch {}: {}", dir, std::strerror(error)));
                continue;
            }
            hold(dir, wd, count);
            added.push_back(dir);
            std::error_code failed;
            for (fs::directory_iterator it(dir, failed), end; !failed && it != end;
                 it.increment(failed)) {
                // The status of the link itself is used, so linked directories are not entered and
                // a link to a parent cannot make the walk endless.
                const fs::file_status status = it->symlink_status(failed);
                if (failed) break;
                if (fs::is_directory(status)) {
                    // Without a filter every directory is entered. `top` itself is not put to the
                    // filter here; handle_directory does that before it calls.
                    if (!descend_ || descend_(it->path())) pending.push_back(it->path().native());
                } else if (files && fs::is_regular_file(status)) {
                    files->push_back(it->path());
                }
            }
        }
        return {};
    }

    // Records the watch that inotify gave for `dir` (the same one for a directory watched before).
    void hold(const std::string& dir, int wd, int count) {
        auto [it, inserted] = dirs_.try_emplace(dir, DirWatch{wd, 0});
        // The path may now lead to a different directory than before, for which inotify gives
        // another number. The old number must go, or its late events would be taken for this
        // directory's.
        if (!inserted && it->second.wd != wd) {
            by_wd_.erase(it->second.wd);
            it->second.wd = wd;
        }
        it->second.roots += count;
        by_wd_[wd] = dir;
    }

    void release(const std::string& dir, int count) {
        auto it = dirs_.find(dir);
        // The entry may be gone already, for instance when the kernel ended the watch first.
        if (it == dirs_.end()) return;
        it->second.roots -= count;
        if (it->second.roots > 0) return;
        ::inotify_rm_watch(fd_, it->second.wd);
        // Removing a watch makes the kernel queue an IN_IGNORED event; with the number gone from
        // the map, handle passes over it.
        by_wd_.erase(it->second.wd);
        dirs_.erase(it);
    }

    // Forgets every watch at or below `top` (a directory moved away).
    void forget_tree(const std::string& top) {
        // Drops the watches whatever their counts, since the path no longer leads to these
        // directories for any root.
        for (auto it = dirs_.lower_bound(top); it != dirs_.end() && it->first.starts_with(top);) {
            if (!is_at_or_below(it->first, top)) {
                ++it;
                continue;
            }
            ::inotify_rm_watch(fd_, it->second.wd);
            by_wd_.erase(it->second.wd);
            it = dirs_.erase(it);
        }
    }

    void read_loop() {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
        // Aligned because the bytes are read in place as inotify_event records.
        alignas(inotify_event) char buffer[64 * 1024];
        while (true) {
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                log::warn(kTarget, fmt::format("Watcher poll failed: {}", std::strerror(errno)));
                return;
            }
            // Tested before the events are read, so shutdown does not wait for a backlog to be
            // handled.
            if (fds[1].revents) return;
            const ssize_t length = ::read(fd_, buffer, sizeof buffer);
            // The descriptor does not block: a read with nothing to give fails, and the loop
            // returns to poll.
            if (length <= 0) continue;
            std::vector<FileChange> changes;
            {
                std::lock_guard lock(mutex_);
                for (ssize_t offset = 0; offset < length;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
                    handle(*event, changes);
                    // Records differ in length: `len` counts the name with its padding and is 0
                    // when there is no name.
                    offset += ssize_t(sizeof(inotify_event) + event->len);
                }
            }
            // Runs after the lock is released, so the callback may call watch or unwatch without
            // blocking on the mutex.
            for (FileChange& change : changes) callback_(std::move(change));
        }
    }

    void handle(const inotify_event& event, std::vector<FileChange>& out) {
        // The kernel dropped events, so nobody can tell which files changed. All roots are
        // reported as affected, and the remembered states go because they may no longer match what
        // was reported.
        if (event.mask & IN_Q_OVERFLOW) {
            last_written_.clear();
            out.push_back({FileChange::Kind::overflow, {roots_.begin(), roots_.end()}});
            return;
        }
        auto dir = by_wd_.find(event.wd);
        // Events queued before a watch was released still arrive, and their number is no longer
        // known.
        if (dir == by_wd_.end()) return;
        if (event.mask & IN_IGNORED) {
            auto watched = dirs_.find(dir->second);
            // The path may have been watched anew under another number in the meantime; that newer
            // entry must stay.
            if (watched != dirs_.end() && watched->second.wd == event.wd) dirs_.erase(watched);
            by_wd_.erase(dir);
            return;
        }
        if (event.len == 0) return;  // about the directory itself
        const std::string path = dir->second + "/" + event.name;
        if (event.mask & IN_ISDIR) return handle_directory(event.mask, dir->second, path, out);

        auto kind = file_change_kind(event.mask);
        // This test also updates the remembered state, so it has to run before the merging below,
        // even for a change that is then folded into the one before.
        if (!kind || !changed_since_reported(event.mask, path)) return;
        // An editor's write gives create, modify and close in a row: one change is enough.
        if (!out.empty() && out.back().paths.size() == 1 && out.back().paths[0] == path &&
            out.back().kind != FileChange::Kind::removed && *kind != FileChange::Kind::removed)
            return;
        // Create, modify and close of one new file in the same read leave a single `created`
        // entry. A removal is never folded, so removing and recreating a file stays two entries in
        // order.
        out.push_back({*kind, {fs::path(path)}});
    }

    // A close after writing is a change only when the file differs from
    // what its last reported change left: a program that opens a file for
    // writing and writes nothing (tag readers do) raises the same event.
    // Writes, and writes through a mapping, change the file's times.
    bool changed_since_reported(std::uint32_t mask, const std::string& path) {
        // After a create, delete or move the path may stand for another file, so the old state
        // must not silence its next close.
        if (!(mask & (IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB))) {
            last_written_.erase(path);
            return true;
        }
        const std::optional<FileState> now = file_state(path);
        // The file is already gone or cannot be examined; the change is passed on rather than
        // lost.
        if (!now) return true;
        const bool closed_only = (mask & (IN_MODIFY | IN_ATTRIB)) == 0;
        auto known = last_written_.find(path);
        // Suppresses only a bare close with an unchanged state. A first close of an unknown file
        // is reported and remembered; a second one without a write in between is not.
        if (closed_only && known != last_written_.end() && known->second == *now) return false;
        if (known != last_written_.end()) {
            known->second = *now;
        } else {
            if (last_written_.size() >= kMaxRememberedFiles) last_written_.clear();
            last_written_.emplace(path, *now);
        }
        return true;
    }

    void forget_written_below(const std::string& top) {
        std::erase_if(last_written_,
                      [&](const auto& entry) { return is_at_or_below(entry.first, top); });
    }

    void handle_directory(std::uint32_t mask, const std::string& parent, const std::string& path,
                          std::vector<FileChange>& out) {
        if (mask & (IN_DELETE | IN_MOVED_FROM)) {
            // The kernel's watches follow a moved directory, and would go on reporting its changes
            // under the old path. If it moved to another watched place, the IN_MOVED_TO event
            // there adds it again.
            forget_tree(path);
            forget_written_below(path);
            out.push_back({FileChange::Kind::removed, {fs::path(path)}});
            return;
        }
        // Attribute changes of a directory are not reported.
        if (!(mask & (IN_CREATE | IN_MOVED_TO))) return;
        if (descend_ && !descend_(fs::path(path))) return;
        auto parent_watch = dirs_.find(parent);
        if (parent_watch == dirs_.end()) return;
        // Files that were in the directory before its watch existed raise no events of their own,
        // so the walk collects them to be reported as created.
        std::vector<fs::path> files;
        // The new directory takes its parent's count, because the same roots cover it: below two
        // nested roots it starts at 2, and each unwatch takes one off. A failure is only logged,
        // and files found before it are still reported.
        if (auto added = add_tree(path, parent_watch->second.roots, &files); !added) {
            log::warn(kTarget, added.error().message());
        }
        if (!files.empty()) out.push_back({FileChange::Kind::created, std::move(files)});
    }

    const int fd_;
    const int wake_fd_;
    FileChangeCallback callback_;
    DescendFilter descend_;
    // Guards the maps and the root list, which the reader thread shares with callers of watch and
    // unwatch.
    std::mutex mutex_;
    // Ordered, so that a directory and those below it can be found from lower_bound on.
    std::map<std::string, DirWatch> dirs_;
    // The way back from an event's watch number to its path; it has to change together with
    // `dirs_`.
    std::unordered_map<int, std::string> by_wd_;
    std::vector<std::string> roots_;
    std::unordered_map<std::string, FileState> last_written_;
    // Declared last, so the members the thread uses are constructed before it.
    std::thread reader_;
};

}  // namespace

std::string watch_limit_text(const fs::path& directory) {
    // Stays in the message when the kernel's setting cannot be opened.
    std::string limit = "unknown";
    if (std::ifstream in("/proc/sys/fs/inotify/max_user_watches"); in) in >> limit;
    return fmt::format(
        "Cannot watch {}: the system's limit of {} folder watches is reached "
        "(fs.inotify.max_user_watches); raise it to watch more folders",
        directory.native(), limit);
}

Result<std::unique_ptr<DirectoryWatcher>> create_inotify_watcher(FileChangeCallback callback,
                                                                 DescendFilter descend) {
    // IN_NONBLOCK is needed by the read loop: a read that finds nothing must return, or the thread
    // would miss the wake-up to stop.
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return fail("Cannot start inotify: {}", std::strerror(errno));
    const int wake_fd = ::eventfd(0, EFD_CLOEXEC);
    if (wake_fd < 0) {
        // Saved before close, which may change errno.
        const int error = errno;
        ::close(fd);
        return fail("Cannot start the watcher thread's wake-up: {}", std::strerror(error));
    }
    return std::make_unique<InotifyWatcher>(fd, wake_fd, std::move(callback), std::move(descend));
}

}  // namespace app_lib::platform
