#include "shell/overlay_placement.h"

#include <gtest/gtest.h>

#include "support/fake_window_system.h"

namespace app_lib::shell {
namespace {

using Strings = std::vector<std::string>;
using Kind = MonitorChoice::Kind;

const Monitor kLeft{"Display 2", {-1280, 0}, {1280, 1024}, false};
const Monitor kMain{"Display 1", {0, 0}, {1920, 1080}, true};

TEST(OverlayPlacement, MonitorChoiceText) {
    struct Case {
        std::string_view text;
        MonitorChoice choice;
    };
    for (const Case& c : {
             Case{"", {Kind::cursor}},
             Case{"  AUTO ", {Kind::cursor}},
             Case{"Auto", {Kind::cursor}},
             Case{"1", {Kind::index, 1}},
             Case{"+1", {Kind::index, 1}},
             Case{" 0 ", {Kind::index, 0}},
             Case{"-1", {Kind::fallback}},
             Case{"+", {Kind::fallback}},
             Case{"1.0", {Kind::fallback}},
             Case{"one", {Kind::fallback}},
             Case{"++1", {Kind::fallback}},
             Case{"99999999999999999999999", {Kind::fallback}},
         }) {
        EXPECT_EQ(parse_monitor_choice(c.text), c.choice) << "'" << c.text << "'";
    }
}

TEST(OverlayPlacement, ChoosesTheMonitorOrFallsBack) {
    test::FakeWindowSystem windows;
    windows.monitor_list = {kMain, kLeft};
    windows.cursor = Point{-5, 500};  // left of the primary
    EXPECT_EQ(choose_overlay_monitor(windows, ""), kLeft);
    EXPECT_EQ(choose_overlay_monitor(windows, "+1"), kLeft);
    EXPECT_EQ(choose_overlay_monitor(windows, "0"), kMain);
    // Out of range or unreadable: the window's monitor, else the primary.
    windows.reported_monitor = 1;
    EXPECT_EQ(choose_overlay_monitor(windows, "2"), kLeft);
    EXPECT_EQ(choose_overlay_monitor(windows, "-1"), kLeft);
    windows.reported_monitor.reset();
    EXPECT_EQ(choose_overlay_monitor(windows, "2"), kMain);
    windows.cursor = Point{5000, 5000};
    EXPECT_EQ(choose_overlay_monitor(windows, "auto"), kMain);
    windows.cursor.reset();
    EXPECT_EQ(choose_overlay_monitor(windows, "auto"), kMain);
    windows.monitor_list = {kLeft};  // no primary either
    EXPECT_FALSE(choose_overlay_monitor(windows, "auto"));
}

TEST(OverlayPlacement, FrameBorderIsCentredOnTheMonitor) {
    const FramePlacement wider = frame_placement(kMain, {1922, 1080});
    EXPECT_EQ(wider.border, (Size{2, 0}));
    EXPECT_EQ(wider.offset, (Point{1, 0}));
    const FramePlacement smaller = frame_placement(kMain, {1900, 1000});
    EXPECT_EQ(smaller.border, (Size{0, 0}));
    EXPECT_EQ(frame_placement(kMain, {1925, 1087}).offset, (Point{2, 3}));
}

TEST(OverlayPlacement, ParkedOverlayIsShownOverTheMonitorAndTold) {
    test::FakeWindowSystem windows;
    windows.windows["search"].position = kParkPosition;
    windows.windows["search"].extra_width = 2;
    toggle_search_overlay(windows, "", false);
    EXPECT_EQ(windows.requests(),
              (Strings{"size search 1920x1080", "move search 0,0", "move search -1,0",
                       "take-mouse search", "focus search", "emit search overlay-shown null"}));
}

TEST(OverlayPlacement, ShownOverlayIsParkedUnlessForced) {
    test::FakeWindowSystem windows;
    windows.windows["search"].position = Point{0, 0};
    toggle_search_overlay(windows, "", false);
    EXPECT_EQ(windows.requests(),
              (Strings{"ignore-mouse search", "size search 2x2", "move search -32000,-32000"}));

    windows.windows["search"].position = Point{0, 0};
    windows.clear_requests();
    toggle_search_overlay(windows, "", true);
    EXPECT_EQ(windows.requests().back(), "emit search overlay-shown null");

    // A monitor at -10000 or further left counts as parked: it is shown again.
    windows.windows["search"].position = Point{-10000, 0};
    windows.clear_requests();
    toggle_search_overlay(windows, "", false);
    EXPECT_EQ(windows.requests().back(), "emit search overlay-shown null");
}

TEST(OverlayPlacement, WithoutAMonitorTheOverlayStillTakesFocusAndIsTold) {
    test::FakeWindowSystem windows;
    windows.monitor_list.clear();
    windows.windows["search"].position = kParkPosition;
    toggle_search_overlay(windows, "auto", false);
    EXPECT_EQ(windows.requests(),
              (Strings{"take-mouse search", "focus search", "emit search overlay-shown null"}));
}

TEST(OverlayPlacement, StartShowsItOversizedThenParks) {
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
    toggle_search_overlay(windows, "", true);
    prepare_search_overlay(windows);
    EXPECT_TRUE(windows.requests().empty());
}

}  // namespace
}  // namespace app_lib::shell
