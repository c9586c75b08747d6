// Working buffers that kernels keep per thread from call to call, so that the
// steps of a forward pass allocate nothing. Each grows to the largest call its
// thread has run (the longest prompt, the longest sequence), so whoever ends a
// run that may have grown them (a generation, a model's last use) gives them
// back with release_working_buffers().
//
//   thread_local ThreadScratch<std::vector<float>> rows;  // in place of the vector
#pragma once

namespace app_lib::ml {

class ThreadScratchLink {
  public:
    ThreadScratchLink(const ThreadScratchLink&) = delete;
    ThreadScratchLink& operator=(const ThreadScratchLink&) = delete;

  protected:
    ThreadScratchLink();  // joins its thread's list
    ~ThreadScratchLink();

  private:
    friend void release_thread_scratch();
    virtual void release() = 0;

    ThreadScratchLink* previous_ = nullptr;
    ThreadScratchLink* next_ = nullptr;
};

// A thread_local buffer that release_thread_scratch() empties.
template <typename T>
class ThreadScratch final : public ThreadScratchLink {
  public:
    T& operator*() { return value_; }
    T* operator->() { return &value_; }

  private:
    void release() override { value_ = T(); }

    T value_{};
};

// Frees the working buffers of the calling thread.
void release_thread_scratch();

// Frees those of the calling thread and of the kernel pool's workers, and hands
// the freed pages back to the system.
void release_working_buffers();

}  // namespace app_lib::ml
