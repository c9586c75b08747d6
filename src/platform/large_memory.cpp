#include "platform/large_memory.h"

#include <cstdint>

#include <sys/mman.h>

namespace app_lib::platform {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::size_t mapped_size(std::size_t bytes) {
    return (bytes + kHugePage - 1) / kHugePage * kHugePage;
}

}  // namespace

void* allocate_large(std::size_t bytes) {
    // One huge page more than needed, so that the start can be aligned to one.
    const std::size_t size = mapped_size(bytes);
    void* mapped = ::mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
    // The unaligned head and the unused tail go back at once.
    if (aligned > start) ::munmap(mapped, aligned - start);
    if (const std::size_t tail = start + kHugePage - aligned; tail > 0) {
        ::munmap(reinterpret_cast<void*>(aligned + size), tail);
    }
    // Only a hint: where huge pages are not allowed the memory works as it is.
    ::madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
}

void release_large(void* data, std::size_t bytes) noexcept {
    ::munmap(data, mapped_size(bytes));
}

}  // namespace app_lib::platform
