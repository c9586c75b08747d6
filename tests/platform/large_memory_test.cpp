/*
 * Checks that large blocks start on a 2 MiB boundary and can be written to their last byte, and
 * that a size beyond any address space throws.
 */
#include "platform/large_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace app_lib::platform {
namespace {

TEST(LargeMemory, GivesAlignedWritableMemoryOfAnySize) {
    for (std::size_t bytes : {std::size_t{1}, std::size_t{3} << 20, (std::size_t{5} << 20) + 7}) {
        auto* data = static_cast<std::uint8_t*>(allocate_large(bytes));
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(data) % (std::size_t{2} << 20), 0u) << bytes;
        std::memset(data, 0xA5, bytes);
        EXPECT_EQ(data[bytes - 1], 0xA5);
        // The block is given back with the same size it was requested with.
        release_large(data, bytes);
    }
    EXPECT_THROW(allocate_large(std::size_t{1} << 62), std::bad_alloc);
}

}  // namespace
}  // namespace app_lib::platform
