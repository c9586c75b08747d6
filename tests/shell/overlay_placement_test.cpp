/*
 * Runs the search overlay's start and parking against a recording fake window system and compares
 * the exact requests, order included.
 */
#include "shell/overlay_placement.h"

#include <gtest/gtest.h>

#include "support/fake_window_system.h"

namespace app_lib::shell {
namespace {

using Strings = std::vector<std::string>;

const Monitor kLeft{"Display 2", {-1280, 0}, {1280, 1024}, false};
const Monitor kMain{"Display 1", {0, 0}, {1920, 1080}, true};

TEST(OverlayPlacement, StartShowsItOversizedThenParks) {
    // The numbers come from kMain though kLeft is listed first: 1920x1080 grown by 16 on each side
    // gives 1952x1112 at -16,-16, where kLeft would give 1312x1056 at -1296,-16.
    test::FakeWindowSystem windows;
    windows.monitor_list = {kLeft, kMain};
    prepare_search_overlay(windows);
    park_search_overlay(windows);
    EXPECT_EQ(windows.requests(),
              (Strings{"size search 1952x1112", "move search -16,-16", "ignore-mouse search",
                       "show search", "size search 2x2", "move search -32000,-32000"}));
}

TEST(OverlayPlacement, MissingWindowIsLeftAlone) {
    test::FakeWindowSystem windows;
    windows.windows.erase("search");
    prepare_search_overlay(windows);
    park_search_overlay(windows);
    EXPECT_TRUE(windows.requests().empty());
}

}  // namespace
}  // namespace app_lib::shell
