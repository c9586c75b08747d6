/*
 * Drives the app::Shell made by desktop_shell() against fakes and checks what reaches the desktop.
 * Window and hotkey requests go to the fake window system and fake hotkeys, while autostart, tray
 * refresh and exit go to callbacks that record into the fixture. In the other direction, monitor
 * and cursor data set on the fake is read back in the core's own types.
 */
#include "shell/desktop_shell.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/hotkey.h"
#include "shell/tray_theme.h"
#include "support/fake_window_system.h"

namespace app_lib::shell {
namespace {

using testing::ElementsAre;

struct DesktopShellTest : testing::Test {
    test::FakeWindowSystem windows;
    test::FakeHotkeys hotkeys;
    std::vector<bool> autostart;
    int tray_refreshes = 0;
    std::vector<int> exits;
    // The shell is given pointers to the fakes and callbacks that hold `this`. Declared last, it
    // is initialised after the members it refers to, and the fixture's reference to it is dropped
    // before they are destroyed.
    std::shared_ptr<app::Shell> shell = desktop_shell({
        .windows = &windows,
        .hotkeys = &hotkeys,
        .set_launch_at_startup = [this](bool on) -> Status {
            autostart.push_back(on);
            return {};
        },
        .refresh_tray = [this] { ++tray_refreshes; },
        .exit = [this](int code) { exits.push_back(code); },
    });
};

TEST_F(DesktopShellTest, WindowRequestsReachTheWindowSystemByLabel) {
    // An unknown label yields a null window, so callers must check before use.
    EXPECT_EQ(shell->window("settings"), nullptr);
    auto search = shell->window("search");
    ASSERT_NE(search, nullptr);
    ASSERT_TRUE(search->set_position({-5, 7}));
    ASSERT_TRUE(search->set_physical_size({800, 600}));
    ASSERT_TRUE(search->show());
    ASSERT_TRUE(search->set_focus());
    EXPECT_EQ(windows.window("search").position, (Point{-5, 7}));
    EXPECT_TRUE(windows.window("search").visible);
    auto position = search->outer_position();
    ASSERT_TRUE(position);
    EXPECT_EQ(*position, (app::ScreenPoint{-5, 7}));
}

TEST_F(DesktopShellTest, MonitorsAndCursorKeepTheirGeometry) {
    // The left monitor lies at negative x, so coordinates must stay signed. The second loses 32
    // pixels at the top to its work area: 1440 - 32 = 1408.
    windows.monitor_list = {{"Left", {-1280, 0}, {1280, 1024}, false, {}},
                            {"", {0, 0}, {2560, 1440}, true, Rect{{0, 32}, {2560, 1408}}}};
    windows.cursor = Point{-100, 20};
    auto monitors = shell->window("main")->available_monitors();
    ASSERT_TRUE(monitors);
    ASSERT_EQ(monitors->size(), 2u);
    EXPECT_EQ((*monitors)[0].name, "Left");
    EXPECT_EQ((*monitors)[0].position, (app::ScreenPoint{-1280, 0}));
    EXPECT_EQ((*monitors)[1].name, std::nullopt);  // the system gave it no name
    EXPECT_EQ((*monitors)[1].size, (app::PixelSize{2560, 1440}));
    EXPECT_EQ((*monitors)[0].work_area, std::nullopt);
    EXPECT_EQ((*monitors)[1].work_area, (app::ScreenRect{{0, 32}, {2560, 1408}}));
    auto primary = shell->window("main")->primary_monitor();
    // Two checks are needed: the query may fail, and a successful one may still find no primary
    // monitor.
    ASSERT_TRUE(primary && *primary);
    EXPECT_EQ((*primary)->size, (app::PixelSize{2560, 1440}));
    EXPECT_EQ(shell->cursor_position(), (app::ScreenPoint{-100, 20}));
    // With no cursor position known, the shell reports none rather than a point such as (0, 0).
    windows.cursor.reset();
    EXPECT_EQ(shell->cursor_position(), std::nullopt);
}

TEST_F(DesktopShellTest, HotkeysParsedByTheCoreAreGrabbedAndATakenOneIsRefused) {
    // The parse result is dereferenced unchecked, so these texts must be valid hotkeys.
    const app::Shortcut search = *app::parse_hotkey("Ctrl+Shift+F");
    const app::Shortcut taken = *app::parse_hotkey("Ctrl+K");
    hotkeys.taken = {taken};
    EXPECT_TRUE(shell->register_hotkey(search));
    EXPECT_FALSE(shell->register_hotkey(taken));
    // The refused shortcut must leave no trace among the registered ones.
    EXPECT_THAT(hotkeys.registered, ElementsAre(search));
    EXPECT_TRUE(shell->unregister_hotkey(search));
    EXPECT_TRUE(hotkeys.registered.empty());
}

TEST_F(DesktopShellTest, TrayThemeAutostartAndExitGoToTheDesktop) {
    const struct {
        app::TrayTheme theme;
        std::uint8_t preference;
    } cases[] = {
        {app::TrayTheme::dark, 2}, {app::TrayTheme::light, 1}, {app::TrayTheme::system, 0}};
    for (const auto& c : cases) {
        shell->apply_tray_theme(c.theme);
        // The preference is read through a free function, not the shell, so it outlives this
        // fixture; the last case leaves it at 0.
        EXPECT_EQ(tray_theme_preference().load(), c.preference);
    }
    // One refresh for each of the three themes applied.
    EXPECT_EQ(tray_refreshes, 3);
    EXPECT_TRUE(shell->set_launch_at_startup(true));
    EXPECT_THAT(autostart, ElementsAre(true));
    // The callback only records the code, so the test process goes on running.
    shell->exit(0);
    EXPECT_THAT(exits, ElementsAre(0));
}

}  // namespace
}  // namespace app_lib::shell
