// The window and monitor commands over the fake shell.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/command_harness.h"

namespace app_lib::test {
namespace {

using testing::ElementsAre;

// Sends window commands to a fake shell, which records the requests made to each window, so the
// tests can compare them by name and order. Windows are taken out of the shell to see how a
// command answers without them. The monitors are set on the fake windows, since that is where
// list_monitors gets them from.
TEST(WindowCommands, OpenHideQuitAndMissingWindows) {
    CommandHarness harness;
    FakeShell& shell = harness.app->fake_shell();
    ASSERT_TRUE(harness.call("open_main_window"));
    EXPECT_THAT(shell.fake_window("main").requests(), ElementsAre("show", "unminimize", "focus"));
    ASSERT_TRUE(harness.call("hide_tray_popup"));
    EXPECT_THAT(shell.fake_window("tray-popup").requests(), ElementsAre("hide"));
    ASSERT_TRUE(harness.call("show_search_overlay"));
    // Only these three requests are required here, in any order and with others allowed, unlike
    // the exact lists above.
    EXPECT_THAT(shell.fake_window("search").requests(),
                testing::IsSupersetOf({"emit overlay-shown", "show", "focus"}));

    shell.remove_window("main");
    shell.remove_window("tray-popup");
    // Opening or hiding a window that is gone succeeds with null, whereas showing the popup
    // reports it as an error.
    EXPECT_EQ(harness.call("open_main_window").value(), nullptr);
    EXPECT_EQ(harness.call("hide_tray_popup").value(), nullptr);
    EXPECT_EQ(harness.call("show_tray_popup").error().message(), "tray-popup window not found");

    ASSERT_TRUE(harness.call("quit_app"));
    EXPECT_EQ(shell.exit_code, 0);
}

TEST(WindowCommands, ListsMonitorsThroughAnyWindow) {
    CommandHarness harness;
    FakeShell& shell = harness.app->fake_shell();
    // Without a name, the monitor at index 0 is listed as "Display 1". Its negative x has to come
    // through unchanged.
    const app::Monitor left{std::nullopt, {-1920, 0}, {1920, 1080}, 1.0, std::nullopt};
    const app::Monitor main{"DP-1", {0, 0}, {2560, 1440}, 1.25, std::nullopt};
    // Each window gets the same monitors, so the expected list holds whichever window is asked.
    for (auto& [label, window] : shell.windows) {
        window->monitors = {left, main};
        window->primary = main;
    }
    const auto expected = json::OrderedJson::parse(
        R"([{"index":0,"name":"Display 1","width":1920,"height":1080,"x":-1920,"y":0,"is_primary":false},)"
        R"({"index":1,"name":"DP-1","width":2560,"height":1440,"x":0,"y":0,"is_primary":true}])");
    EXPECT_EQ(harness.call("list_monitors").value(), expected);
    shell.remove_window("main");
    EXPECT_EQ(harness.call("list_monitors").value(), expected);
    // A window that is there but cannot tell its monitors gives another error than having no
    // window to ask.
    shell.fake_window("search").monitors.reset();
    EXPECT_EQ(harness.call("list_monitors").error().message(), "monitor list unavailable");
    shell.remove_window("search");
    EXPECT_EQ(harness.call("list_monitors").error().message(),
              "No window available to query monitors");
}

TEST(WindowCommands, OverlayMonitorIsStoredAsSentAndAppliedAtOnce) {
    CommandHarness harness;
    EXPECT_EQ(harness.call("get_overlay_monitor").value(), "");
    // Trimming, changing case or reading a number would alter the first two values; the empty one
    // must replace the value before it.
    for (std::string_view sent : {" AUTO ", "+1", ""}) {
        ASSERT_TRUE(harness.call("set_overlay_monitor", {{"monitor", sent}}));
        EXPECT_EQ(harness.call("get_overlay_monitor").value(), sent);
        // The value in the running state changes together with the stored one, without a restart.
        EXPECT_EQ(*harness.state().overlay_monitor->lock(), sent);
    }
}

}  // namespace
}  // namespace app_lib::test
