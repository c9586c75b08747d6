#include "platform/process_heap.h"

#include <malloc.h>

namespace app_lib::platform {
namespace {

// Hot paths allocate outside their loops, so few arenas cost little waiting.
constexpr int kHeapArenas = 2;

}  // namespace

void bound_heap_arenas() {
    ::mallopt(M_ARENA_MAX, kHeapArenas);
}

void return_free_heap() {
    ::malloc_trim(0);
}

}  // namespace app_lib::platform
