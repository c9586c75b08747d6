// The main of every test program: GoogleTest, with the check that no blocking
// wait runs on an event-loop thread switched on in every build, so that a test
// reaching such a wait fails.
#include <gtest/gtest.h>

#include "lib/blocking_check.h"

int main(int argc, char** argv) {
    app_lib::runtime::set_blocking_checks(true);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
