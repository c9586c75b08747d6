// A seam for crash tests: the moment after a batch's rows are committed to the
// database and before its vectors reach their file, where a process killed
// leaves the two apart. The program sets no hook; the child process of a crash
// test sets one that kills it there.
#pragma once

#include <atomic>

namespace app_lib::indexer {

using CrashHook = void (*)();

inline std::atomic<CrashHook> before_vector_save_hook{nullptr};

inline void reach_before_vector_save() {
    if (CrashHook hook = before_vector_save_hook.load(std::memory_order_relaxed)) hook();
}

}  // namespace app_lib::indexer
