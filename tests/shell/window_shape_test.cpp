// The shape a page asks its window to take: what is read from the request,
// what is refused, and which pixels a rounded surface keeps.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

#include "shell/window_shape.h"

namespace app_lib::shell {
namespace {

using testing::HasSubstr;

json::Json surfaces(json::Json list) {
    return json::Json{{"surfaces", std::move(list)}};
}

TEST(WindowShape, ReadsSurfacesAndTheWholeWindow) {
    auto whole = parse_window_shape(surfaces(nullptr));
    ASSERT_TRUE(whole);
    EXPECT_FALSE(whole->has_value());

    // Fractions round; a surface of no area is left out; a radius is kept
    // within half the shorter side.
    auto parsed = parse_window_shape(surfaces(json::Json::array({
        {{"x", 300.4}, {"y", 95.6}, {"width", 680}, {"height", 120}, {"radius", 14}},
        {{"x", 10}, {"y", 10}, {"width", 0}, {"height", 40}, {"radius", 0}},
        {{"x", -5}, {"y", 0}, {"width", 20}, {"height", 8}, {"radius", 99}},
    })));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(**parsed,
              (std::vector<SurfaceRect>{{{{300, 96}, {680, 120}}, 14}, {{{-5, 0}, {20, 8}}, 4}}));
}

TEST(WindowShape, RefusesWhatIsNoShape) {
    const std::pair<json::Json, const char*> refused[] = {
        {json::Json::object(), "no surfaces"},
        {surfaces("all"), "not a list"},
        {surfaces(json::Json::array({42})), "not an object"},
        {surfaces(json::Json::array({{{"x", 1}, {"y", 1}, {"width", 5}}})), "height"},
        {surfaces(json::Json::array(
             {{{"x", "1"}, {"y", 1}, {"width", 5}, {"height", 5}, {"radius", 0}}})),
         "x"},
        {surfaces(json::Json(std::vector<json::Json>(
             65, {{"x", 0}, {"y", 0}, {"width", 1}, {"height", 1}, {"radius", 0}}))),
         "at most 64"},
    };
    for (const auto& [args, why] : refused) {
        SCOPED_TRACE(args.dump());
        auto parsed = parse_window_shape(args);
        ASSERT_FALSE(parsed);
        EXPECT_THAT(parsed.error().message(), HasSubstr(why));
    }
}

// The pixels a surface keeps, as (x, y) pairs.
std::set<std::pair<int, int>> pixels_of(const SurfaceRect& surface) {
    std::set<std::pair<int, int>> kept;
    for (const Rect& part : shape_rectangles({surface})) {
        for (int y = part.position.y; y < part.position.y + part.size.height; ++y) {
            for (int x = part.position.x; x < part.position.x + part.size.width; ++x) {
                kept.insert({x, y});
            }
        }
    }
    return kept;
}

// Whether the point lies in the rounded rectangle.
bool inside(const SurfaceRect& surface, double x, double y) {
    const auto [left, top] = surface.area.position;
    const double right = left + surface.area.size.width, bottom = top + surface.area.size.height;
    if (x < left || x > right || y < top || y > bottom) return false;
    const double r = surface.radius;
    const double cx = std::clamp(x, left + r, right - r), cy = std::clamp(y, top + r, bottom - r);
    return std::hypot(x - cx, y - cy) <= r;
}

TEST(WindowShape, RoundedCornersKeepThePixelsWhollyInsideTheirCircles) {
    const SurfaceRect square{{{10, 20}, {30, 16}}, 0};
    EXPECT_EQ(pixels_of(square).size(), 30u * 16u);

    for (int radius : {1, 6, 8}) {
        SCOPED_TRACE(radius);
        const SurfaceRect card{{{10, 20}, {30, 16}}, radius};
        const auto kept = pixels_of(card);
        for (int y = 20; y < 36; ++y) {
            for (int x = 10; x < 40; ++x) {
                const bool whole = inside(card, x, y) && inside(card, x + 1, y) &&
                                   inside(card, x, y + 1) && inside(card, x + 1, y + 1);
                // Kept only when wholly inside; kept whenever a pixel's width inside.
                const bool deep = std::hypot(std::min(x - 10 - radius + 0.5, 0.0),
                                             std::min(y - 20 - radius + 0.5, 0.0)) <= radius - 1.5;
                if (kept.contains({x, y})) {
                    EXPECT_TRUE(whole) << x << "," << y;
                }
                if (x < 25 && y < 28 && deep) {
                    EXPECT_TRUE(kept.contains({x, y})) << x << "," << y;
                }
            }
        }
        // The four corners alike.
        EXPECT_EQ(kept.contains({10 + 1, 20}), kept.contains({39 - 1, 35}));
        EXPECT_EQ(kept.contains({10, 20 + 2}), kept.contains({39, 20 + 2}));
    }
}

}  // namespace
}  // namespace app_lib::shell
