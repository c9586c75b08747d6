// The asynchronous runtime: two kinds of threads, each for one kind of work.
// Nothing here runs on a period: a wait that may last wakes when its reason
// ends (a notification, a stop, a due time), on the thread of the work that
// waits.
// - The command lane, an elastic pool, runs every command and background task
//   (`spawn`): they are synchronous code that waits on locks, databases and
//   jobs, so a task that waits holds one lane thread of its own, never a thread
//   that another task needs. Idle lane threads end after a while.
// - The blocking pool runs models, extraction and walks (`spawn_blocking`),
//   whose failures (exceptions) come back as error values.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <vector>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include "lib/blocking_check.h"
#include "lib/error.h"

namespace app_lib::runtime {

// The one cancellation of the program: a shared flag that a running search,
// generation or job reads, and that a background loop's wait wakes on at once.
// Copies share one flag.
class CancelFlag {
  public:
    void cancel() const { source_.request_stop(); }
    bool is_cancelled() const { return source_.stop_requested(); }
    // For a wait of one's own (`std::condition_variable_any::wait_until`).
    std::stop_token token() const { return source_.get_token(); }
    // Waits `duration`; false, early, once cancelled. Never on an event-loop thread.
    bool wait_for(std::chrono::milliseconds duration) const;

  private:
    mutable std::stop_source source_;
};

// A wake-up signal that keeps at most one pending notification.
class Notify {
  public:
    void notify_one();
    void wait();
    // True when woken, false when the timeout passed first.
    bool wait_for(std::chrono::milliseconds timeout);
    // Waits for a notification, at most until `due` on the wall clock (none:
    // as long as it takes), so that a wait for a time of day also ends on
    // time across a suspend or a clock change; false, early, once `stop` is
    // cancelled.
    bool wait_until(std::optional<std::chrono::system_clock::time_point> due,
                    const CancelFlag& stop);

  private:
    std::mutex mutex_;
    std::condition_variable_any cv_;
    bool pending_ = false;
};

// How a shared state tells the waits that follow it of its changes: each
// announcement notifies every wake-up signal subscribed at that moment. A
// wait that depends on several states subscribes one signal to each.
class ChangeNotice {
  public:
    // Subscribed for as long as it lives, which is not longer than the notice.
    class Subscription {
      public:
        Subscription(const ChangeNotice& notice, Notify& wake);
        ~Subscription();
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;

      private:
        const ChangeNotice& notice_;
        Notify& wake_;
    };

    ChangeNotice() = default;
    ChangeNotice(const ChangeNotice&) = delete;
    ChangeNotice& operator=(const ChangeNotice&) = delete;

    void announce() const;

  private:
    mutable std::mutex mutex_;
    mutable std::vector<Notify*> subscribers_;
};

// The pending result of a job on the blocking pool.
template <typename T>
class BlockingJob {
  public:
    BlockingJob() = default;
    explicit BlockingJob(std::future<Result<T>> future) : future_(std::move(future)) {}
    // A job that ended before it began, with `result`.
    static BlockingJob ready(Result<T> result) {
        std::promise<Result<T>> promise;
        promise.set_value(std::move(result));
        return BlockingJob(promise.get_future());
    }

    // Waits for the job; once only.
    Result<T> get() {
        expect_blocking_wait("waiting for a blocking job");
        return future_.get();
    }
    std::future_status wait_for(std::chrono::milliseconds timeout) const {
        expect_blocking_wait("waiting for a blocking job");
        return future_.wait_for(timeout);
    }
    bool valid() const { return future_.valid(); }

  private:
    std::future<Result<T>> future_;
};

namespace detail {
template <typename F>
using JobValue = std::invoke_result_t<F>;

template <typename T>
struct Unwrap {
    using type = T;
};
template <typename T>
struct Unwrap<Result<T>> {
    using type = T;
};

std::string describe_current_exception();
}  // namespace detail

// What a job of type F yields: Result<T> for a job returning T or Result<T>.
template <typename F>
using JobResult = typename detail::Unwrap<detail::JobValue<F>>::type;

// The command lane: a task starts at once, on an idle thread or a new one (up
// to `max_threads`; beyond that tasks wait their turn in order). A thread idle
// for `keep_idle` ends. A task's exception is logged and ends only that task.
class TaskLane {
  public:
    using Task = std::move_only_function<void()>;

    explicit TaskLane(std::size_t max_threads = 512,
                      std::chrono::milliseconds keep_idle = std::chrono::seconds(10));
    ~TaskLane();
    TaskLane(const TaskLane&) = delete;
    TaskLane& operator=(const TaskLane&) = delete;

    // Dropped once the lane has shut down.
    void post(Task task);
    // Runs every queued task, and what those queue, to its end, then joins the
    // threads. Not to be called from a task.
    void shutdown();
    // Threads alive now (idle or busy).
    std::size_t thread_count() const;

  private:
    using Threads = std::list<std::thread>;
    void work(Threads::iterator self);
    void join_finished(std::unique_lock<std::mutex>& lock);

    const std::size_t max_threads_;
    const std::chrono::milliseconds keep_idle_;
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable ended_;  // a thread has ended
    std::deque<Task> queue_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
    bool stopped_ = false;
    Threads threads_;
    std::vector<std::thread> finished_;  // ended on their own, not yet joined
    std::size_t joining_ = 0;            // posts joining ended threads outside the lock
};

class Runtime {
  public:
    explicit Runtime(unsigned blocking_threads = std::max(2u, std::thread::hardware_concurrency()));
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Runs a task (a command, a background job) on the command lane; it may wait.
    template <typename F>
    void spawn(F&& task) {
        lane_.post(TaskLane::Task(std::forward<F>(task)));
    }

    // Runs `job` on the blocking pool. The result is Result<T> where T is what
    // the job returns (a job returning Result<T> is not wrapped twice); an
    // exception thrown by the job becomes an error.
    template <typename F>
    BlockingJob<JobResult<F>> spawn_blocking(F&& job) {
        using Value = detail::JobValue<F>;
        using Out = Result<JobResult<F>>;
        auto promise = std::make_shared<std::promise<Out>>();
        auto future = promise->get_future();
        asio::post(blocking_, [promise, job = std::forward<F>(job)]() mutable {
            try {
                if constexpr (std::is_void_v<Value>) {
                    job();
                    promise->set_value(Out{});
                } else {
                    promise->set_value(Out(job()));
                }
            } catch (...) {
                promise->set_value(
                    fail("blocking job panicked: {}", detail::describe_current_exception()));
            }
        });
        return BlockingJob<JobResult<F>>(std::move(future));
    }

    // Runs the command lane's tasks to their end, then stops the blocking pool
    // after the work already queued. Not to be called from a task.
    void shutdown();

    std::size_t lane_threads() const { return lane_.thread_count(); }

  private:
    asio::thread_pool blocking_;
    TaskLane lane_;
    bool stopped_ = false;
};

}  // namespace app_lib::runtime
