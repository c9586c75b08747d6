#include "platform/single_instance.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace app_lib::platform {
namespace {

TEST(SingleInstance, SecondHolderIsRefusedUntilTheFirstLetsGo) {
    test::TempDir data;
    {
        auto first = InstanceLock::acquire(data.path());
        ASSERT_TRUE(first);
        auto second = InstanceLock::acquire(data.path());
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error().message(), "Quillstone is already running");
    }
    EXPECT_TRUE(InstanceLock::acquire(data.path()));
}

}  // namespace
}  // namespace app_lib::platform
