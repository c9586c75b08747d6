/*
 * Keeps one linked list of scratch buffers per thread: a buffer joins at the head when constructed
 * and unlinks itself when destroyed. The list head is thread-local, so no lock is taken, and a
 * thread can reach only its own buffers. Releasing therefore has to run on the pool's workers as
 * well as on the caller; the buffers are emptied but stay linked for reuse.
 */
#include "ml/thread_scratch.h"

#include "platform/parallel.h"
#include "platform/process_heap.h"

namespace app_lib::ml {
namespace {

// Trivially destructible, so that it outlives every buffer of its thread.
thread_local ThreadScratchLink* first_buffer = nullptr;

}  // namespace

ThreadScratchLink::ThreadScratchLink() : next_(first_buffer) {
    if (next_ != nullptr) next_->previous_ = this;
    first_buffer = this;
}

ThreadScratchLink::~ThreadScratchLink() {
    if (previous_ != nullptr) {
        previous_->next_ = next_;
    } else {
        first_buffer = next_;
    }
    if (next_ != nullptr) next_->previous_ = previous_;
}

void release_thread_scratch() {
    for (ThreadScratchLink* buffer = first_buffer; buffer != nullptr; buffer = buffer->next_)
        buffer->release();
}

void release_working_buffers() {
    release_thread_scratch();
    platform::run_on_pool_workers(release_thread_scratch);
    // Comes last, since only memory already freed can go back.
    platform::return_free_heap();
}

}  // namespace app_lib::ml
