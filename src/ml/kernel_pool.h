// The worker threads of the decoder's hot kernels (quantized products, cached
// attention), kept for the life of the process. Unlike an OpenMP team, a run
// ends when its pieces are done, not when every thread has arrived: on a busy
// machine a worker the system has not scheduled yet simply takes no piece, and
// the others (the caller among them) take its share. Workers spin briefly
// between runs, since a decoder step makes hundreds back to back, then sleep.
#pragma once

#include <cstddef>
#include <type_traits>

namespace app_lib::ml {

// Calls task(context, i) once for every i < count, on the pool's workers and
// the calling thread, and returns when all calls have returned. Called from
// inside a task, or while another thread's run holds the pool, it runs the
// pieces on the calling thread.
void run_pieces(size_t count, void (*task)(void* context, size_t piece), void* context);

template <typename Task>
void run_pieces(size_t count, Task&& task) {
    using Callable = std::remove_reference_t<Task>;
    run_pieces(
        count, [](void* context, size_t piece) { (*static_cast<Callable*>(context))(piece); },
        const_cast<void*>(static_cast<const void*>(&task)));
}

// Threads that take pieces: the workers and the caller.
size_t pool_threads();

}  // namespace app_lib::ml
