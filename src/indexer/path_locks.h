// Serialises the index writes of one file: the folder run, the watcher and
// the sweep each hold the lock of a path while they replace or remove that
// path's rows and vectors, so two of them never write the same file at once.
// Paths share a fixed set of locks by hash; two paths that meet on one lock
// merely wait for each other.
#pragma once

#include <array>
#include <functional>
#include <mutex>
#include <string_view>

namespace app_lib::indexer {

class PathLocks {
  public:
    std::unique_lock<std::mutex> lock(std::string_view path) {
        return std::unique_lock(locks_[std::hash<std::string_view>{}(path) % locks_.size()]);
    }

  private:
    std::array<std::mutex, 64> locks_;
};

}  // namespace app_lib::indexer
