/*
 * Checks where the tray popup opens for a given pointer and monitor.
 */
#include "shell/tray_popup_placement.h"

#include <gtest/gtest.h>

namespace app_lib::shell {
namespace {

TEST(TrayPopupPlacement, AbovePointerInsideItsMonitor) {
    const Monitor screen{"Display 1", {0, 0}, {1920, 1080}, true};
    const Monitor left{"Display 2", {-1280, 0}, {1280, 1024}, false};
    struct Case {
        std::string_view name;
        Point cursor;
        std::optional<Monitor> monitor;
        Point expected;
    };
    // The popup goes 170 left of and 468 above the pointer: 960 - 170 = 790, 1070 - 468 = 602. At
    // the right edge x stops at 1580. Near the top it opens 8 below the pointer instead, 5 + 8 =
    // 13.
    for (const Case& c : {
             Case{"bottom panel, middle", {960, 1070}, screen, {790, 602}},
             Case{"bottom right corner", {1915, 1075}, screen, {1580, 607}},
             Case{"top panel", {1900, 5}, screen, {1580, 13}},
             Case{"left monitor", {-1270, 1020}, left, {-1280, 552}},
             Case{"no monitor known", {100, 100}, std::nullopt, {-70, -368}},
         }) {
        EXPECT_EQ(tray_popup_position(c.cursor, c.monitor), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace app_lib::shell
