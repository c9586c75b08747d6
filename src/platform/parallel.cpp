// The kernel pools behind run_pieces, each started on first use, each worker
// spinning briefly after a call (the calls of a forward pass follow each other
// closely) before sleeping on the call counter. The interactive pool has
// omp_get_max_threads() − 1 workers and the caller takes pieces too; the
// background pool has omp_get_max_threads() workers at the lowest priority, and
// a background caller takes pieces only when it runs at that priority itself
// (then one worker fewer joins in), so that no piece of a background call runs
// above it. A pool left without calls for a while ends its workers
// (end_idle_pool_workers), which take their stacks and buffers with them, and
// its next call starts them again.
//
// A call's pieces are cut into one share per thread taking part, in order, and
// each thread takes its own share first and then helps with the others'. A
// thread so has the same share of every call of one size: the rows of a
// forward pass that it worked on in one product it meets again in the next,
// still in its own caches, where a free-for-all moved them between cores at
// every call.
//
// Each share's pieces are claimed from a 64-bit word holding the call's number
// and the share's next piece, so a worker still looking at a finished call
// cannot claim a piece of the next one: its compare-and-swap expects the old
// number. Every call sets every share's word, used or not. A call's body, piece
// count and team sit in one of two slots chosen by its number, so a worker
// whose claim of call n succeeds has read call n's slot, never that of call
// n + 2, the next to use it (which cannot be set up before call n + 1 has set
// the words anew, and the worker's claim then fails).
#include "platform/parallel.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include <emmintrin.h>

#include "platform/thread_priority.h"

namespace app_lib::platform {
namespace {

constexpr int kSpins = 1 << 12;  // pauses before a worker or the caller sleeps

thread_local bool inside_piece = false;

enum class Lane { interactive, background };

// How the calling thread's calls run, set by BackgroundKernels.
enum class Calls : std::uint8_t { interactive, background, lowered_background };
thread_local Calls calls = Calls::interactive;

// Whether each lane's pool has been started, so that a call on every worker
// starts none.
std::atomic<bool> lane_started[2];

class KernelPool {
  public:
    KernelPool(int workers, Lane lane)
        : lane_(lane), workers_(workers), shares_(static_cast<size_t>(workers) + 1) {
        lane_started[static_cast<int>(lane)].store(true);
    }

    ~KernelPool() {
        const std::lock_guard turn(turn_);
        end_workers();
    }

    void run(size_t pieces, int threads, bool caller_takes_pieces, void (*body)(void*, size_t),
             void* context) {
        const std::lock_guard turn(turn_);
        if (!start_workers()) {
            for (size_t piece = 0; piece < pieces; ++piece) body(context, piece);
            return;
        }
        last_call_ = std::chrono::steady_clock::now();
        const uint32_t call = call_.load(std::memory_order_relaxed) + 1;
        Slot& slot = slots_[call % 2];
        slot.body.store(body, std::memory_order_relaxed);
        slot.context.store(context, std::memory_order_relaxed);
        slot.pieces.store(pieces, std::memory_order_relaxed);
        slot.team.store(static_cast<size_t>(threads), std::memory_order_relaxed);
        const int helpers = caller_takes_pieces ? threads - 1 : threads;
        helpers_.store(helpers, std::memory_order_relaxed);
        done_.store(0, std::memory_order_relaxed);
        for (size_t share = 0; share < shares_.size(); ++share) {
            const size_t first = share < static_cast<size_t>(threads)
                                     ? share_start(pieces, static_cast<size_t>(threads), share)
                                     : pieces;
            shares_[share].claim.store(uint64_t{call} << 32 | first);
        }
        call_.store(call);
        call_.notify_all();
        if (caller_takes_pieces) take_pieces(call, static_cast<size_t>(helpers));
        for (int spin = 0;; ++spin) {
            const uint32_t done = done_.load();
            if (done == pieces) break;
            if (spin < kSpins) {
                _mm_pause();
            } else {
                done_.wait(done);
            }
        }
    }

    // A call of no pieces, which every worker answers by running `task`; none
    // while the workers have ended.
    void run_on_each(void (*task)()) {
        const std::lock_guard turn(turn_);
        if (threads_.empty()) return;
        const uint32_t call = call_.load(std::memory_order_relaxed) + 1;
        slots_[call % 2].pieces.store(0, std::memory_order_relaxed);
        helpers_.store(0, std::memory_order_relaxed);
        each_task_.store(task, std::memory_order_relaxed);
        each_pending_.store(static_cast<int>(threads_.size()), std::memory_order_relaxed);
        each_round_.fetch_add(1);
        for (Share& share : shares_) share.claim.store(uint64_t{call} << 32);
        call_.store(call);
        call_.notify_all();
        for (int pending; (pending = each_pending_.load()) != 0;) each_pending_.wait(pending);
    }

    // The most threads a call can use.
    int width() const { return workers_ + (lane_ == Lane::interactive ? 1 : 0); }

    void end_workers_if_idle(std::chrono::steady_clock::duration idle) {
        const std::lock_guard turn(turn_);
        if (std::chrono::steady_clock::now() - last_call_ >= idle) end_workers();
    }

  private:
    struct Slot {
        std::atomic<void (*)(void*, size_t)> body{nullptr};
        std::atomic<void*> context{nullptr};
        std::atomic<size_t> pieces{0};
        std::atomic<size_t> team{1};  // threads taking part, one share each
    };
    // On a line of its own: its claims would otherwise take the line from the
    // threads claiming in the shares beside it.
    struct alignas(64) Share {
        std::atomic<uint64_t> claim{0};  // call << 32 | next piece
    };

    static size_t share_start(size_t pieces, size_t team, size_t share) {
        return pieces * share / team;
    }

    // Under turn_. False when the workers cannot be started: threads inherit
    // their starter's priority, which a lowered thread could never give the
    // interactive workers back, so its call runs on itself alone.
    bool start_workers() {
        if (!threads_.empty()) return true;
        if (lane_ == Lane::interactive && this_thread_priority().lowered()) return false;
        // What the workers have seen: the calls and requests made before they began.
        const uint32_t seen = call_.load(), each_seen = each_round_.load();
        for (int i = 0; i < workers_; ++i) {
            threads_.emplace_back([this, i, seen, each_seen] {
                if (lane_ == Lane::background) lower_this_thread_priority();
                work(i, seen, each_seen);
            });
        }
        return true;
    }

    // Under turn_, so with no call under way.
    void end_workers() {
        if (threads_.empty()) return;
        stopping_.store(true);
        call_.fetch_add(1);
        call_.notify_all();
        for (std::thread& thread : threads_) thread.join();
        threads_.clear();
        stopping_.store(false);
    }

    void work(int index, uint32_t seen, uint32_t each_seen) {
        for (;;) {
            // call_ is read once per wake: reading it again could take the stop's
            // bump for a call, and the worker would then wait for ever at exit.
            uint32_t latest;
            for (int spin = 0; (latest = call_.load()) == seen; ++spin) {
                if (spin < kSpins) {
                    _mm_pause();
                } else {
                    call_.wait(seen);
                }
            }
            seen = latest;
            if (stopping_.load()) return;
            if (const uint32_t round = each_round_.load(); round != each_seen) {
                each_seen = round;
                each_task_.load(std::memory_order_relaxed)();
                if (each_pending_.fetch_sub(1) == 1) each_pending_.notify_all();
            }
            if (index < helpers_.load(std::memory_order_relaxed)) {
                take_pieces(seen, static_cast<size_t>(index));
            }
        }
    }

    // Claims and runs pieces of call `call`, from share `home` and then from the
    // ones after it, until none is left; the pieces it ran are counted in done_
    // once, at the end.
    void take_pieces(uint32_t call, size_t home) {
        const Slot& slot = slots_[call % 2];
        inside_piece = true;
        uint32_t ran = 0;
        size_t pieces = 0;
        bool over = false;
        for (size_t step = 0; !over && step < shares_.size(); ++step) {
            const size_t share = (home + step) % shares_.size();
            std::atomic<uint64_t>& word = shares_[share].claim;
            for (;;) {
                uint64_t claim = word.load();
                if (claim >> 32 != call) {
                    over = true;  // the call has ended and another begun
                    break;
                }
                // Read after a claim word of this call: see the slot's rule above.
                pieces = slot.pieces.load(std::memory_order_relaxed);
                const size_t team = slot.team.load(std::memory_order_relaxed);
                const size_t end = share < team ? share_start(pieces, team, share + 1) : 0;
                const size_t piece = claim & 0xFFFF'FFFF;
                if (piece >= end) break;
                if (!word.compare_exchange_weak(claim, claim + 1)) continue;
                slot.body.load(std::memory_order_relaxed)(
                    slot.context.load(std::memory_order_relaxed), piece);
                ++ran;
            }
        }
        inside_piece = false;
        if (ran == 0) return;
        if (done_.fetch_add(ran) + ran == pieces) done_.notify_all();
    }

    const Lane lane_;
    const int workers_;
    std::vector<Share> shares_;  // one per thread a call can use
    std::mutex turn_;
    std::vector<std::thread> threads_;  // none until the first call, and once ended
    std::chrono::steady_clock::time_point last_call_;
    std::atomic<bool> stopping_{false};
    Slot slots_[2];
    std::atomic<int> helpers_{0};
    std::atomic<void (*)()> each_task_{nullptr};
    std::atomic<uint32_t> each_round_{0};
    std::atomic<int> each_pending_{0};
    // Each on a line of its own: the idle workers keep reading call_, and every
    // claim and every finished thread would otherwise take the line from all of them.
    alignas(64) std::atomic<uint32_t> call_{0};  // number of the latest call; workers wait on it
    alignas(64) std::atomic<uint32_t> done_{0};
};

KernelPool& interactive_pool() {
    static KernelPool instance(std::max(0, omp_get_max_threads() - 1), Lane::interactive);
    return instance;
}

KernelPool& background_pool() {
    static KernelPool instance(std::max(1, omp_get_max_threads()), Lane::background);
    return instance;
}

}  // namespace

void run_pieces(size_t pieces, int threads, void (*body)(void*, size_t), void* context) {
    if (pieces == 0) return;
    if (threads <= 1 || pieces == 1 || inside_piece || omp_in_parallel()) {
        for (size_t piece = 0; piece < pieces; ++piece) body(context, piece);
        return;
    }
    KernelPool& kernels = calls == Calls::interactive ? interactive_pool() : background_pool();
    kernels.run(pieces, std::min(threads, kernels.width()), calls != Calls::background, body,
                context);
}

BackgroundKernels::BackgroundKernels() : outer_(static_cast<std::uint8_t>(calls)) {
    calls = this_thread_priority().lowered() ? Calls::lowered_background : Calls::background;
}

BackgroundKernels::~BackgroundKernels() {
    calls = static_cast<Calls>(outer_);
}

void run_on_pool_workers(void (*task)()) {
    if (lane_started[static_cast<int>(Lane::interactive)].load())
        interactive_pool().run_on_each(task);
    if (lane_started[static_cast<int>(Lane::background)].load())
        background_pool().run_on_each(task);
}

void end_idle_pool_workers(std::chrono::steady_clock::duration idle) {
    if (lane_started[static_cast<int>(Lane::interactive)].load())
        interactive_pool().end_workers_if_idle(idle);
    if (lane_started[static_cast<int>(Lane::background)].load())
        background_pool().end_workers_if_idle(idle);
}

}  // namespace app_lib::platform
