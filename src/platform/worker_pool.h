// Work that may crash or run away, such as C libraries reading hostile files,
// done in a small pool of helper processes. Each worker runs under memory and
// CPU-time limits, answers one request at a time over a socket, and is
// replaced when it dies or overruns its time; the caller gets an error and
// the program goes on. The pool is the parent's side; a worker program
// answers with serve_worker_requests().
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib::platform {

struct WorkerLimits {
    // Writable memory (heap, stacks, anonymous maps) that one worker process
    // may take beyond what it holds once started.
    std::uint64_t memory_bytes = std::uint64_t{2} << 30;
    // CPU time of one request.
    std::chrono::seconds cpu_time{120};
    // Background work: the worker runs at SCHED_IDLE and the idle I/O class,
    // only when nothing else wants the processor (nothing waits on a lock it holds).
    bool idle_priority = false;
};

struct WorkerPoolOptions {
    std::filesystem::path executable;  // a program that calls serve_worker_requests()
    std::vector<std::string> arguments{};
    // Names the worker in errors: "the extractor stopped (signal 11)".
    std::string role = "worker";
    std::size_t max_workers = 2;
    WorkerLimits limits{};
};

struct WorkerCallFailure {
    enum class Kind { timed_out, stopped, unavailable };
    Kind kind;
    std::string message;
};

class WorkerPool {
  public:
    // Workers start on first use, so an idle pool costs nothing.
    explicit WorkerPool(WorkerPoolOptions options);
    // Ends every worker; no call may be running.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Sends `request` to an idle worker (waiting for one while all are busy)
    // and returns its reply. A worker that dies, or has not replied within
    // `time_limit`, is ended and replaced by the next call.
    std::expected<std::string, WorkerCallFailure> call(std::string_view request,
                                                       std::chrono::milliseconds time_limit);

  private:
    struct Worker;
    std::expected<std::unique_ptr<Worker>, WorkerCallFailure> acquire();
    void release(std::unique_ptr<Worker> worker);
    void retire(Worker& worker);

    WorkerPoolOptions options_;
    std::mutex mutex_;
    std::condition_variable idle_changed_;
    std::vector<std::unique_ptr<Worker>> idle_;
    std::size_t live_ = 0;
};

// The worker's side: applies the limits the pool sends first, then answers
// each request with `handler` until the pool closes the channel. Returns the
// worker program's exit code.
int serve_worker_requests(const std::function<std::string(std::string_view)>& handler);

}  // namespace app_lib::platform
