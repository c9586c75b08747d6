// Memory for large arrays such as the vector store's matrix: whole pages from
// the system, backed by huge pages where the system allows it, so that filling
// and scanning gigabytes takes few page faults and few TLB misses.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <utility>

namespace app_lib::platform {

// At least `bytes` bytes, aligned to a huge page; throws std::bad_alloc when
// the system has no room.
void* allocate_large(std::size_t bytes);
// Gives back what allocate_large(bytes) returned.
void release_large(void* data, std::size_t bytes) noexcept;

// The allocator of large arrays (the vector store's matrix, a decoder's
// key/value cache): arrays of 2 MiB and more come from allocate_large, and new
// elements are left uninitialised, so that values written straight into the
// array (a loaded file, a step's keys) are not zero-filled first.
template <typename T>
struct LargeArrayAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = LargeArrayAllocator<U>;
    };
    LargeArrayAllocator() = default;
    template <typename U>
    LargeArrayAllocator(const LargeArrayAllocator<U>&) noexcept {}

    static constexpr std::size_t kLargeBytes = std::size_t{2} << 20;

    T* allocate(std::size_t count) {
        if (count * sizeof(T) < kLargeBytes) return std::allocator<T>::allocate(count);
        return static_cast<T*>(allocate_large(count * sizeof(T)));
    }
    void deallocate(T* data, std::size_t count) noexcept {
        if (count * sizeof(T) < kLargeBytes) {
            std::allocator<T>::deallocate(data, count);
        } else {
            release_large(data, count * sizeof(T));
        }
    }

    template <typename U>
    void construct(U* place) noexcept {
        ::new (static_cast<void*>(place)) U;
    }
    template <typename U, typename... Args>
    void construct(U* place, Args&&... args) {
        ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
    }
};

}  // namespace app_lib::platform
