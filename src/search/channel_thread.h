// A thread of the search engine's own that runs one search channel beside the
// caller's. It lives as long as the engine, so the thread teams that the
// models' kernels start for it are made once rather than on every search.
#pragma once

#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>

namespace app_lib::search {

class ChannelThread {
  public:
    ChannelThread();
    ~ChannelThread();
    ChannelThread(const ChannelThread&) = delete;
    ChannelThread& operator=(const ChannelThread&) = delete;

    // Runs `job` on the thread, after the jobs posted before it; the future
    // yields its value or rethrows what it threw.
    template <typename Job>
    std::future<std::invoke_result_t<Job>> run(Job job) {
        auto task =
            std::make_shared<std::packaged_task<std::invoke_result_t<Job>()>>(std::move(job));
        auto result = task->get_future();
        post([task] { (*task)(); });
        return result;
    }

  private:
    void post(std::function<void()> job);
    void work();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::function<void()> pending_;
    bool stopping_ = false;
    std::thread thread_;  // last: starts once the rest is built
};

// Waits for a future on every way out of a scope, so that a job which reads
// the scope's locals never outlives them.
template <typename T>
class JoinedFuture {
  public:
    explicit JoinedFuture(std::future<T>& future) : future_(future) {}
    ~JoinedFuture() {
        if (future_.valid()) future_.wait();
    }
    JoinedFuture(const JoinedFuture&) = delete;
    JoinedFuture& operator=(const JoinedFuture&) = delete;

  private:
    std::future<T>& future_;
};

}  // namespace app_lib::search
