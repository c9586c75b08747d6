// Memory for large arrays such as the vector store's matrix: whole pages from
// the system, backed by huge pages where the system allows it, so that filling
// and scanning gigabytes takes few page faults and few TLB misses.
#pragma once

#include <cstddef>
#include <new>

namespace app_lib::platform {

// At least `bytes` bytes, aligned to a huge page; throws std::bad_alloc when
// the system has no room.
void* allocate_large(std::size_t bytes);
// Gives back what allocate_large(bytes) returned.
void release_large(void* data, std::size_t bytes) noexcept;

}  // namespace app_lib::platform
