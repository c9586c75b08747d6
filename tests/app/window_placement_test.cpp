// Where the tray popup and the search overlay open, over the fake shell.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/window_placement.h"
#include "support/recording_app.h"

namespace app_lib::app {
namespace {

using testing::ElementsAre;

Monitor monitor(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height,
                double scale = 1.0, std::optional<ScreenRect> work_area = std::nullopt) {
    return Monitor{std::nullopt, {x, y}, {width, height}, scale, work_area};
}

// A 1920 × 1080 monitor whose panel of 30 pixels takes one edge.
Monitor with_panel(TrayEdge edge) {
    const ScreenRect work = edge == TrayEdge::top      ? ScreenRect{{0, 30}, {1920, 1050}}
                            : edge == TrayEdge::bottom ? ScreenRect{{0, 0}, {1920, 1050}}
                            : edge == TrayEdge::left   ? ScreenRect{{30, 0}, {1890, 1080}}
                                                       : ScreenRect{{0, 0}, {1890, 1080}};
    return monitor(0, 0, 1920, 1080, 1.0, work);
}

TEST(TrayPopup, OpensAgainstTheEdgeThatHoldsTheTray) {
    const struct {
        std::optional<Monitor> monitor;
        ScreenPoint cursor;  // where the tray's menu left the pointer
        ScreenPoint placed;
    } cases[] = {
        // A panel at the top: under it, not a popup's height below the pointer.
        {with_panel(TrayEdge::top), {1900, 60}, {1568, 38}},
        {with_panel(TrayEdge::bottom), {1900, 1020}, {1568, 582}},
        {with_panel(TrayEdge::left), {20, 900}, {38, 612}},
        {with_panel(TrayEdge::right), {1900, 500}, {1542, 270}},
        // No panel reserves room: the nearer of top and bottom.
        {monitor(0, 0, 1920, 1080), {1900, 1070}, {1568, 612}},
        {monitor(0, 0, 1920, 1080), {10, 10}, {8, 8}},
        {monitor(0, 0, 2880, 1620, 1.5), {2800, 1600}, {2298, 922}},
        {monitor(-1920, 0, 1920, 1080), {-10, 1000}, {-348, 612}},
        {monitor(0, 0, 300, 400), {100, 100}, {8, 8}},  // too small: the lower bounds win
        {std::nullopt, {0, 0}, {-332, -460}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tray_popup_position(c.cursor, c.monitor), c.placed)
            << c.cursor.x << "," << c.cursor.y;
    }
}

TEST(TrayPopup, ShowWindowPlacesShowsAndFocuses) {
    test::TestApp test_app;
    test::FakeShell& shell = test_app.app->fake_shell();
    test::FakeWindow& popup = shell.fake_window("tray-popup");
    popup.monitors = {monitor(-1920, 0, 1920, 1080), monitor(0, 0, 2880, 1620, 1.5)};
    shell.cursor = ScreenPoint{2800, 1600};
    ASSERT_TRUE(show_tray_popup_window(*test_app.app));
    EXPECT_THAT(popup.requests(),
                ElementsAre("logical 340x460", "position 2298,922", "show", "focus"));

    // No cursor from the system: the centre of the popup's current monitor.
    popup.clear_requests();
    shell.cursor.reset();
    popup.monitors.reset();
    popup.current = monitor(0, 0, 1920, 1080);
    ASSERT_TRUE(show_tray_popup_window(*test_app.app));
    EXPECT_EQ(popup.requests()[1], "position 628,612");

    shell.remove_window("tray-popup");
    EXPECT_EQ(show_tray_popup_window(*test_app.app).error().message(),
              "tray-popup window not found");
}

TEST(OverlayMonitor, StoredChoiceNamesAMonitor) {
    const std::vector<Monitor> two{monitor(0, 0, 1920, 1080), monitor(1920, 0, 2560, 1440)};
    const ScreenPoint on_second{2000, 100};
    const struct {
        std::string_view stored;
        std::optional<std::int32_t> x;  // of the chosen monitor; none: fall back
    } cases[] = {
        {"", 1920},
        {"auto", 1920},
        {" AuTo ", 1920},
        {"0", 0},
        {"1", 1920},
        {"+1", 1920},
        {" 1 ", 1920},
        {"2", std::nullopt},
        {"-1", std::nullopt},
        {"+", std::nullopt},
        {"1.0", std::nullopt},
        {"one", std::nullopt},
        {"1 1", std::nullopt},
        {"99999999999999999999", std::nullopt},  // past 64 bits
    };
    for (const auto& c : cases) {
        const auto chosen = chosen_overlay_monitor(parse_overlay_monitor(c.stored), two, on_second);
        ASSERT_EQ(chosen.has_value(), c.x.has_value()) << "'" << c.stored << "'";
        if (chosen) {
            EXPECT_EQ(chosen->position.x, *c.x) << "'" << c.stored << "'";
        }
    }
    EXPECT_FALSE(chosen_overlay_monitor({}, two, std::nullopt));
    EXPECT_FALSE(chosen_overlay_monitor({}, two, ScreenPoint{-5, 0}));
}

TEST(OverlayToggle, ShowsOverTheChosenMonitorAndHidesByUnmapping) {
    test::TestApp test_app;
    test::FakeShell& shell = test_app.app->fake_shell();
    test::FakeWindow& overlay = shell.fake_window("search");
    overlay.monitors = {monitor(0, 0, 1920, 1080), monitor(1920, 0, 2560, 1440)};
    overlay.frame = {4, 2};  // the window manager's border
    shell.cursor = ScreenPoint{100, 100};
    *test_app.state().overlay_monitor->lock() = "1";
    // Where a window manager left the hidden window says nothing of its state.
    overlay.position = ScreenPoint{-1, -1};

    toggle_search_overlay(*test_app.app, false);  // hidden: the toggle shows it
    EXPECT_THAT(overlay.requests(),
                ElementsAre("size 2560x1440", "position 1920,0", "position 1918,-1",
                            "ignore_cursor false", "show", "focus", "emit overlay-shown"));

    overlay.clear_requests();
    toggle_search_overlay(*test_app.app, false);  // shown: unmapped
    EXPECT_THAT(overlay.requests(), ElementsAre("hide"));
    overlay.clear_requests();
    toggle_search_overlay(*test_app.app, false);
    EXPECT_EQ(overlay.requests().back(), "emit overlay-shown");

    // Unmapped by the window system (another workspace): the next press shows it.
    overlay.shown = false;
    overlay.clear_requests();
    toggle_search_overlay(*test_app.app, false);
    EXPECT_EQ(overlay.requests().back(), "emit overlay-shown");

    // An index past the list falls back to the current monitor, then the primary.
    overlay.clear_requests();
    overlay.frame = {0, 0};
    *test_app.state().overlay_monitor->lock() = "5";
    overlay.primary = monitor(0, 0, 1920, 1080);
    toggle_search_overlay(*test_app.app, true);
    EXPECT_EQ(overlay.requests().front(), "size 1920x1080");

    // No monitor at all: shown where it is.
    overlay.clear_requests();
    overlay.primary.reset();
    overlay.monitors.reset();
    toggle_search_overlay(*test_app.app, true);
    EXPECT_THAT(overlay.requests(),
                ElementsAre("ignore_cursor false", "show", "focus", "emit overlay-shown"));
}

// Without a compositor see-through pixels are black: the overlay still covers
// the monitor, and its page, told so, shapes the window to what it draws.
TEST(OverlayToggle, WithoutACompositorTheOverlayCoversTheMonitorAndIsTold) {
    test::TestApp test_app;
    test::FakeWindow& overlay = test_app.app->fake_shell().fake_window("search");
    overlay.monitors = {monitor(1920, 0, 1280, 800)};
    overlay.primary = overlay.monitors->front();
    overlay.composited = false;
    toggle_search_overlay(*test_app.app, true);
    EXPECT_THAT(overlay.requests(),
                ElementsAre("size 1280x800", "position 1920,0", "ignore_cursor false", "show",
                            "focus", "emit overlay-shown"));
    EXPECT_EQ(overlay.last_payload(), (json::OrderedJson{{"composited", false}}));
}

// The placement line on the standard error stream, after each placement
// whose outer size could be read.
TEST(OverlayToggle, PrintsEachPlacement) {
    test::TestApp test_app;
    test::FakeShell& shell = test_app.app->fake_shell();
    test::FakeWindow& overlay = shell.fake_window("search");
    *test_app.state().overlay_monitor->lock() = "0";
    const struct {
        Monitor monitor;
        PixelSize frame;
        std::string line;
    } cases[] = {
        {monitor(0, 0, 1920, 1080),
         {2, 0},
         "[Quillstone] overlay activate: monitor=(0,0) 1920x1080 | outer=1922x1080 border=(2,0) "
         "→ offset=(-1,-0)\n"},
        {monitor(-1920, -200, 1920, 1200),
         {0, 0},
         "[Quillstone] overlay activate: monitor=(-1920,-200) 1920x1200 | outer=1920x1200 "
         "border=(0,0) → offset=(-0,-0)\n"},
        {monitor(2560, 0, 1280, 1024),
         {5, 31},
         "[Quillstone] overlay activate: monitor=(2560,0) 1280x1024 | outer=1285x1055 "
         "border=(5,31) → offset=(-2,-15)\n"},
    };
    for (const auto& c : cases) {
        overlay.monitors = std::vector<Monitor>{c.monitor};
        overlay.frame = c.frame;
        testing::internal::CaptureStderr();
        toggle_search_overlay(*test_app.app, true);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
    }
}

}  // namespace
}  // namespace app_lib::app
