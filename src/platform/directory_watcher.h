// Change notification for folder trees: one watcher reports creations,
// modifications (renames and attribute changes included) and removals below
// the folders it watches, with full paths, on a thread of its own. Accesses
// are never reported. The file watcher of the index is its one caller.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "lib/error.h"

namespace app_lib::platform {

struct FileChange {
    // `overflow`: the system dropped changes; `paths` then holds every watched root.
    enum class Kind { created, modified, removed, overflow };
    Kind kind;
    std::vector<std::filesystem::path> paths;
};

// Called on the watcher's own thread; it must not block.
using FileChangeCallback = std::function<void(FileChange)>;
// Whether a directory found below a root is watched (with everything below it).
using DescendFilter = std::function<bool(const std::filesystem::path& directory)>;

class DirectoryWatcher {
  public:
    virtual ~DirectoryWatcher() = default;

    // Watches `root`, every directory below it that `descend` accepts (links
    // not followed), and such directories as they appear later; the files of
    // a directory that appears are reported as created. Roots may overlap: a
    // directory stays watched while any root covers it. Fails when the root
    // cannot be watched or the system's watch limit is reached, watching
    // nothing new then.
    virtual Status watch(const std::filesystem::path& root) = 0;
    // Stops watching what only `root` covered. Never fails.
    virtual void unwatch(const std::filesystem::path& root) = 0;
};

// The Linux watcher on inotify, one watch per directory.
Result<std::unique_ptr<DirectoryWatcher>> create_inotify_watcher(FileChangeCallback callback,
                                                                 DescendFilter descend = {});

// How a caller creates its watcher: create_inotify_watcher, or a fake in tests.
using DirectoryWatcherFactory = std::function<Result<std::unique_ptr<DirectoryWatcher>>(
    FileChangeCallback callback, DescendFilter descend)>;

// The text of the watch-limit failure, naming the limit.
std::string watch_limit_text(const std::filesystem::path& directory);

}  // namespace app_lib::platform
