/*
 * Turns a page's list of rounded rectangles into the plain rectangles that make up a window's
 * shape. Parsing comes first: it rounds and clamps the numbers, drops surfaces without area and
 * fails on the first malformed one. The second step does no checks of its own and relies on the
 * radius limit that parsing sets.
 */
#include "shell/window_shape.h"

#include <algorithm>
#include <cmath>

namespace app_lib::shell {
namespace {

constexpr std::size_t kMostSurfaces = 64;
constexpr int kLargest = 16384;

// A whole number of pixels from the page, which may send fractions.
Result<int> pixels(const json::Json& surface, const char* key) {
    auto value = surface.find(key);
    if (value == surface.end() || !value->is_number()) {
        return fail("window shape: a surface has no number {}", key);
    }
    const double number = value->get<double>();
    // std::clamp lets a NaN through, and rounding one has no defined result.
    if (!std::isfinite(number)) return fail("window shape: {} is not a number", key);
    // Clamping before rounding keeps the value within an int: 1e12 becomes 16384. Halves round
    // away from zero, so 2.5 gives 3 and -2.5 gives -3.
    return static_cast<int>(std::lround(std::clamp(number, double{-kLargest}, double{kLargest})));
}

Result<std::optional<SurfaceRect>> parse_surface(const json::Json& surface) {
    if (!surface.is_object()) return fail("window shape: a surface is not an object");
    SurfaceRect parsed;
    // All five numbers are required; a surface without a radius fails rather than getting square
    // corners.
    for (auto [key, field] :
         {std::pair{"x", &parsed.area.position.x}, std::pair{"y", &parsed.area.position.y},
          std::pair{"width", &parsed.area.size.width},
          std::pair{"height", &parsed.area.size.height}, std::pair{"radius", &parsed.radius}}) {
        auto value = pixels(surface, key);
        if (!value) return fail(value.error());
        *field = *value;
    }
    const Size size = parsed.area.size;
    // Tested after rounding, so a width of 0.4 counts as 0. An empty optional, not an error, lets
    // the other surfaces stand.
    if (size.width <= 0 || size.height <= 0) return std::optional<SurfaceRect>();
    // A 100 by 30 surface with radius 40 gets 15; a negative radius becomes 0.
    parsed.radius = std::clamp(parsed.radius, 0, std::min(size.width, size.height) / 2);
    return std::optional(parsed);
}

}  // namespace

Result<std::optional<std::vector<SurfaceRect>>> parse_window_shape(const json::Json& args) {
    auto surfaces = args.find("surfaces");
    if (surfaces == args.end()) return fail("window shape: no surfaces");
    // None stands for the whole window, while an empty list yields an empty vector, a shape with
    // nothing in it.
    if (surfaces->is_null()) return std::optional<std::vector<SurfaceRect>>();
    if (!surfaces->is_array()) return fail("window shape: surfaces is not a list");
    if (surfaces->size() > kMostSurfaces) {
        return fail("window shape: {} surfaces, at most {}", surfaces->size(), kMostSurfaces);
    }
    std::vector<SurfaceRect> parsed;
    for (const json::Json& surface : *surfaces) {
        auto one = parse_surface(surface);
        if (!one) return fail(one.error());
        if (*one) parsed.push_back(**one);
    }
    return std::optional(std::move(parsed));
}

std::vector<Rect> shape_rectangles(const std::vector<SurfaceRect>& surfaces) {
    std::vector<Rect> rectangles;
    for (const SurfaceRect& surface : surfaces) {
        const auto [x, y] = surface.area.position;
        const auto [width, height] = surface.area.size;
        const int radius = surface.radius;
        // The full-width middle between the corner rows; it is absent when the two radii take up
        // the whole height, as with height 30 and radius 15.
        if (height > 2 * radius)
            rectangles.push_back({{x, y + radius}, {width, height - 2 * radius}});
        // Row `row` of a corner keeps only the pixels wholly inside its
        // circle: the page draws the others part see-through, black here.
        for (int row = 0; row < radius; ++row) {
            // With radius 10, row 0 is 10 from the centre and gets inset 10; row 4 is 6 away, the
            // root of 100 - 36 is 8, and the inset is 2. Rounding up leaves out the pixels that
            // the circle cuts.
            const double from_centre = radius - row;  // the row's edge away from the centre
            const int inset = static_cast<int>(
                std::ceil(radius - std::sqrt(double(radius) * radius - from_centre * from_centre)));
            // The inset is at most the radius, and the radius at most half the width, so the line
            // is never negative; it is 0 wide in row 0 when the width is twice the radius.
            const Size line{width - 2 * inset, 1};
            rectangles.push_back({{x + inset, y + row}, line});
            rectangles.push_back({{x + inset, y + height - 1 - row}, line});
        }
    }
    return rectangles;
}

}  // namespace app_lib::shell
