// The kernel pool. One 64-bit ticket holds a run's generation, its piece count
// and the next piece: a thread takes a piece with one fetch_add, and a ticket
// taken after the run's last piece (or left over from an earlier run) carries
// the count that tells it to stop, so no stale piece is ever run twice.
#include "ml/kernel_pool.h"

#include <immintrin.h>
#include <omp.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

namespace app_lib::ml {
namespace {

constexpr unsigned kFieldBits = 20;
constexpr uint64_t kFieldMask = (uint64_t{1} << kFieldBits) - 1;
constexpr unsigned kGenerationShift = 2 * kFieldBits;
// Pause loops before a worker sleeps (about a third of a millisecond), and
// before a waiting caller starts yielding its core to preempted workers.
constexpr int kWorkerSpins = 1 << 14;
constexpr int kCallerSpins = 1 << 10;

thread_local bool inside_task = false;

struct Job {
    void (*task)(void*, size_t);
    void* context;
    std::atomic<size_t> done{0};
};

class Pool {
  public:
    Pool() {
        // As many threads as OpenMP teams have (OMP_NUM_THREADS, else the cores).
        threads_ = static_cast<size_t>(std::max(1, omp_get_max_threads()));
        for (size_t i = 1; i < threads_; ++i) std::thread([this] { work(); }).detach();
    }

    size_t threads() const { return threads_; }

    void run(size_t count, void (*task)(void*, size_t), void* context) {
        std::unique_lock lock(mutex_, std::try_to_lock);
        if (!lock || inside_task || count == 1 || count > kFieldMask) {
            for (size_t i = 0; i < count; ++i) task(context, i);
            return;
        }
        Job job{task, context};
        job_.store(&job, std::memory_order_relaxed);
        ++generation_;
        ticket_.store((generation_ << kGenerationShift) | (uint64_t{count} << kFieldBits));
        if (sleepers_.load() > 0) ticket_.notify_all();
        take_pieces();
        for (int spin = 0; job.done.load(std::memory_order_acquire) < count; ++spin) {
            if (spin < kCallerSpins) {
                _mm_pause();
            } else {
                sched_yield();
            }
        }
    }

  private:
    void take_pieces() {
        for (;;) {
            const uint64_t ticket = ticket_.fetch_add(1, std::memory_order_acq_rel);
            const size_t piece = ticket & kFieldMask, count = (ticket >> kFieldBits) & kFieldMask;
            if (piece >= count) return;
            // The run holding this piece cannot end before it is done, so the
            // job is still the one its ticket was issued for.
            Job* job = job_.load(std::memory_order_acquire);
            inside_task = true;
            job->task(job->context, piece);
            inside_task = false;
            job->done.fetch_add(1, std::memory_order_release);
        }
    }

    [[noreturn]] void work() {
        uint64_t seen = 0;
        for (;;) {
            uint64_t ticket = ticket_.load();
            for (int spin = 0; ticket >> kGenerationShift == seen; ++spin) {
                if (spin < kWorkerSpins) {
                    _mm_pause();
                } else {
                    sleepers_.fetch_add(1);
                    ticket_.wait(ticket);
                    sleepers_.fetch_sub(1);
                }
                ticket = ticket_.load();
            }
            seen = ticket >> kGenerationShift;
            take_pieces();
        }
    }

    size_t threads_ = 1;
    std::mutex mutex_;  // one run at a time
    uint64_t generation_ = 0;
    std::atomic<uint64_t> ticket_{0};
    std::atomic<Job*> job_{nullptr};
    std::atomic<int> sleepers_{0};
};

// Never destroyed: its detached workers may still be waiting at exit.
Pool& pool() {
    static Pool* const instance = new Pool;
    return *instance;
}

}  // namespace

void run_pieces(size_t count, void (*task)(void*, size_t), void* context) {
    pool().run(count, task, context);
}

size_t pool_threads() {
    return pool().threads();
}

}  // namespace app_lib::ml
