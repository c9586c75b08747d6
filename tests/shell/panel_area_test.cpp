// The free part of a monitor beside panels that reserve no room of their own.
#include <gtest/gtest.h>

#include <vector>

#include "shell/panel_area.h"

namespace app_lib::shell {
namespace {

Rect rect(int x, int y, int width, int height) {
    return {{x, y}, {width, height}};
}

TEST(PanelArea, EachPanelAlongAnEdgeTakesItsRoom) {
    const Rect monitor = rect(0, 0, 1280, 800);
    const struct {
        const char* what;
        Rect work_area;
        std::vector<Rect> panels;
        Rect free;
    } cases[] = {
        {"no panel", monitor, {}, monitor},
        {"a tray panel at the top right",
         monitor,
         {rect(1160, 0, 120, 28)},
         rect(0, 28, 1280, 772)},
        {"a taskbar at the bottom", monitor, {rect(0, 770, 1280, 30)}, rect(0, 0, 1280, 770)},
        {"a dock at the left", monitor, {rect(0, 100, 48, 600)}, rect(48, 0, 1232, 800)},
        {"a dock at the right", monitor, {rect(1232, 0, 48, 800)}, rect(0, 0, 1232, 800)},
        // A panel that reserved its room: the window manager said so already.
        {"a reserved top panel",
         rect(0, 28, 1280, 772),
         {rect(1160, 0, 120, 28)},
         rect(0, 28, 1280, 772)},
        {"a bar in the middle", monitor, {rect(300, 300, 400, 30)}, monitor},
        {"a panel of another monitor", monitor, {rect(1280, 0, 1920, 30)}, monitor},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(area_beside_panels(monitor, c.work_area, c.panels), c.free);
    }
    // On a monitor right of the first one, its own edges count.
    EXPECT_EQ(area_beside_panels(rect(1280, 0, 1920, 1080), rect(1280, 0, 1920, 1080),
                                 std::vector{rect(1280, 1040, 1920, 40)}),
              rect(1280, 0, 1920, 1040));
}

}  // namespace
}  // namespace app_lib::shell
