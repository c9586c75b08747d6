// How a kernel call is spread over threads: how many it should use, so that small
// calls stay on the calling thread instead of paying for a team, and the pools
// that run the pieces of the hot products and attention: one for interactive
// work, one for background work.
#pragma once

#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace app_lib::platform {

// Roughly the multiply-adds (or element operations) one thread should have.
inline constexpr size_t kWorkPerThread = 1 << 18;
// The work of one element of row-wise work, in multiply-adds: so that a
// batch's rows spread over the threads, where they kept one or two busy while
// the rest waited, and a query's few rows stay on the calling thread.
inline constexpr size_t kElementWork = 16;

inline int threads_for(size_t work) {
    const size_t wanted = std::max<size_t>(1, work / kWorkPerThread);
    return static_cast<int>(std::min<size_t>(wanted, static_cast<size_t>(omp_get_max_threads())));
}

// Threads for row-wise work over `elements` values (a norm, a rounding, a
// lookup, a copy), read and written through memory: each weighs as
// kElementWork multiply-adds.
inline int threads_for_elements(size_t elements) {
    return threads_for(elements * kElementWork);
}

// Runs body(context, piece) once for every piece in [0, pieces), on the calling
// thread and up to threads − 1 workers of the kernel pool (on up to `threads`
// workers of the background pool for a background call), and returns when every
// piece has run. Unlike an OpenMP team it waits for the pieces, not for the
// threads: a worker the system has not yet scheduled when the pieces run out
// takes no part, so a busy machine delays a call by at most the pieces that were
// preempted while running. Calls from inside a piece or an OpenMP region run
// inline, as does an interactive call from a lowered thread while the
// interactive workers are not running; calls from several threads take turns.
void run_pieces(size_t pieces, int threads, void (*body)(void*, size_t), void* context);

// While one lives on a thread, its calls are background calls (batch
// embedding, background summaries): they run on a pool of their own whose
// workers have the lowest priority. A calling thread lowered as they are
// (lower_this_thread_priority) takes pieces beside them; any other only waits.
// A search's calls so never wait for a batch's turn, and a batch's products get
// the processor only when the user's work leaves it.
class BackgroundKernels {
  public:
    BackgroundKernels();
    ~BackgroundKernels();
    BackgroundKernels(const BackgroundKernels&) = delete;
    BackgroundKernels& operator=(const BackgroundKernels&) = delete;

  private:
    std::uint8_t outer_;  // how the thread's calls ran before
};

template <typename Body>
void parallel_for(size_t pieces, int threads, Body&& body) {
    run_pieces(
        pieces, threads,
        [](void* context, size_t piece) {
            (*static_cast<std::remove_reference_t<Body>*>(context))(piece);
        },
        &body);
}

// Runs task() once on every worker of each kernel pool that has been
// started, and returns when all have run it; the calling thread waits, so it
// must not be a piece's.
void run_on_pool_workers(void (*task)());

// Ends the workers of each kernel pool that has had no call for `idle`, once
// a call under way has returned; the pool's next call starts them again. Not
// to be called from a piece.
void end_idle_pool_workers(std::chrono::steady_clock::duration idle);

// Row-wise work: [0, count) cut into a few ranges per thread, body(begin, end).
template <typename Body>
void parallel_ranges(size_t count, int threads, Body&& body) {
    const size_t ranges = std::min(count, 4 * static_cast<size_t>(std::max(threads, 1)));
    parallel_for(ranges, threads,
                 [&](size_t range) { body(count * range / ranges, count * (range + 1) / ranges); });
}

}  // namespace app_lib::platform
