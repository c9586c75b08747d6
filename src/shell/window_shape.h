// The shape of a window that draws only parts of itself: a page on a screen
// without a compositor, where its see-through pixels would show black, names
// the rectangles it draws (its cards and panels, with their rounded corners)
// and the window shows and takes the mouse only there. Parsed from the
// page's request and turned into the rows of pixels the window keeps.
#pragma once

#include <optional>
#include <vector>

#include "lib/error.h"
#include "lib/json.h"
#include "shell/window_system.h"

namespace app_lib::shell {

struct SurfaceRect {
    Rect area;
    int radius = 0;  // of the corners, in pixels
    friend bool operator==(const SurfaceRect&, const SurfaceRect&) = default;
};

// `{"surfaces": [{"x", "y", "width", "height", "radius"}, …]}` in the page's
// pixels, or `{"surfaces": null}` for the whole window. At most 64 surfaces;
// a surface of no area is left out; sizes are kept within a 16384-pixel
// square and the radius within half the shorter side.
Result<std::optional<std::vector<SurfaceRect>>> parse_window_shape(const json::Json& args);

// The rectangles that cover the surfaces: each surface's middle, and a row of
// one pixel for each line of its rounded corners.
std::vector<Rect> shape_rectangles(const std::vector<SurfaceRect>& surfaces);

}  // namespace app_lib::shell
