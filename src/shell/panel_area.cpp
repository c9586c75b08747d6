/*
 * Shrinks a work area by turning rectangles into edge coordinates, pulling edges inward for panels
 * that overlap the monitor, and turning the result back into a rectangle.
 */
#include "shell/panel_area.h"

#include <algorithm>

namespace app_lib::shell {
namespace {

struct Edges {
    int left, top, right, bottom;
};

Edges edges_of(const Rect& rect) {
    return {rect.position.x, rect.position.y, rect.position.x + rect.size.width,
            rect.position.y + rect.size.height};
}

Rect rect_of(const Edges& edges) {
    // Edges that have crossed give a size of zero, not a negative one.
    return {{edges.left, edges.top},
            {std::max(0, edges.right - edges.left), std::max(0, edges.bottom - edges.top)}};
}

}  // namespace

Rect area_beside_panels(const Rect& monitor, const Rect& work_area, std::span<const Rect> panels) {
    const Edges screen = edges_of(monitor);
    Edges free = edges_of(work_area);
    for (const Rect& panel : panels) {
        const Edges bar = edges_of(panel);
        // Strict comparisons: a panel that merely touches this monitor from the next one is
        // skipped.
        const bool overlaps = bar.left < screen.right && bar.right > screen.left &&
                              bar.top < screen.bottom && bar.bottom > screen.top;
        if (!overlaps) continue;
        const bool wide = panel.size.width > panel.size.height;
        // With the screen's top at 0, a bar 40 high there moves free.top from 0 to 40; max keeps a
        // work area that already starts lower.
        if (wide && bar.top <= screen.top) free.top = std::max(free.top, bar.bottom);
        if (wide && bar.bottom >= screen.bottom) free.bottom = std::min(free.bottom, bar.top);
        if (!wide && bar.left <= screen.left) free.left = std::max(free.left, bar.right);
        if (!wide && bar.right >= screen.right) free.right = std::min(free.right, bar.left);
    }
    return rect_of(free);
}

}  // namespace app_lib::shell
