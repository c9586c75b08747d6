// Helper programs run with an argument list and a time limit.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "platform/child_process.h"

namespace app_lib::platform {
namespace {

using testing::HasSubstr;

TEST(ChildProcess, ReturnsOutputAndNamesEveryFailure) {
    // Arguments reach the program as they are: no shell expands them.
    auto echoed = run_program({.program = "echo", .arguments = {"$HOME", "a;b"}});
    ASSERT_TRUE(echoed) << echoed.error().message();
    EXPECT_EQ(*echoed, "$HOME a;b\n");

    auto missing = run_program({.program = "qs-no-such-tool", .arguments = {}});
    ASSERT_FALSE(missing);
    EXPECT_THAT(missing.error().message(), HasSubstr("qs-no-such-tool could not be started"));

    auto failing = run_program({.program = "sh", .arguments = {"-c", "exit 3"}});
    ASSERT_FALSE(failing);
    EXPECT_EQ(failing.error().message(), "sh exited with status 3");
}

TEST(ChildProcess, AHangingProgramIsKilledAtItsTimeLimit) {
    const auto started = std::chrono::steady_clock::now();
    // Output first, then a hang: the reader must not wait for the end of file.
    auto hung = run_program({.program = "sh",
                             .arguments = {"-c", "echo started; exec sleep 30"},
                             .time_limit = std::chrono::milliseconds(300)});
    ASSERT_FALSE(hung);
    EXPECT_EQ(hung.error().message(), "sh timed out after 300 ms");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

}  // namespace
}  // namespace app_lib::platform
