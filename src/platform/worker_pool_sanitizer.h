// Included once by each worker program's main file. Under the address
// sanitizer an allocation refused at the worker's memory limit returns null
// (and a nothrow new with it) instead of ending the worker with a report, so
// that a worker answers such a request as it does in other builds.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1";
}
#endif
