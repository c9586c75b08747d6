// Included once by each worker program's main file, so that under the
// address sanitizer a worker fails as it does in other builds: an allocation
// refused at its memory limit returns null (and a nothrow new with it)
// instead of ending the worker with a report, and a crash ends it by its
// signal, which the pool reports as a crash, instead of with exit code 1.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1:handle_segv=0";
}
#endif
