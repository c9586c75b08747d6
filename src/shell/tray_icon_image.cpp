#include "shell/tray_icon_image.h"

#include <algorithm>
#include <cmath>

namespace app_lib::shell {
namespace {

constexpr int kIconSize = 32;
constexpr int kWindowIconSize = 16;
constexpr Rgba kViolet{139, 92, 246, 255};
constexpr Rgba kLightViolet{196, 181, 253, 255};
constexpr Rgba kNavy{22, 33, 62, 255};
constexpr Rgba kWhite{255, 255, 255, 255};

// Coverage of a band between two radii around (cx, cy), softened over one pixel.
double band(double distance, double inner, double outer) {
    return std::clamp(std::min(distance - inner, outer - distance) + 0.5, 0.0, 1.0);
}

void blend(RgbaImage& image, int x, int y, Rgba colour, double coverage) {
    if (coverage <= 0.0) return;
    Rgba under = image.at(x, y);
    const double alpha = coverage * colour.a / 255.0;
    const double keep = under.a / 255.0 * (1.0 - alpha);
    const double out_alpha = alpha + keep;
    auto mix = [&](std::uint8_t top, std::uint8_t bottom) {
        return static_cast<std::uint8_t>(std::lround((top * alpha + bottom * keep) / out_alpha));
    };
    image.set(x, y,
              {mix(colour.r, under.r), mix(colour.g, under.g), mix(colour.b, under.b),
               static_cast<std::uint8_t>(std::lround(out_alpha * 255.0))});
}

// A quill-stroke "Q": a ring with a tail towards the lower right corner, drawn
// on a 32-pixel grid scaled to `size`.
RgbaImage emblem(int size, Rgba ring, Rgba tail) {
    RgbaImage image{size, size,
                    std::vector<std::uint8_t>(static_cast<std::size_t>(size) * size * 4)};
    const double scale = size / 32.0;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const double px = (x + 0.5) / scale, py = (y + 0.5) / scale;
            // In pixels, so that edges soften over one pixel at any size.
            auto covered = [&](double distance, double inner, double outer) {
                return band(distance * scale, inner * scale, outer * scale);
            };
            blend(image, x, y, ring, covered(std::hypot(px - 15.0, py - 15.0), 7.5, 11.5));
            const double along = ((px - 19.0) + (py - 19.0)) / std::sqrt(2.0);
            const double across = std::abs((px - 19.0) - (py - 19.0)) / std::sqrt(2.0);
            if (along >= -1.0 && along <= 11.0)
                blend(image, x, y, tail, covered(across, -2.5, 2.5));
        }
    }
    return image;
}

}  // namespace

Rgba RgbaImage::at(int x, int y) const {
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 4;
    return {pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3]};
}

void RgbaImage::set(int x, int y, Rgba colour) {
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 4;
    pixels[i] = colour.r;
    pixels[i + 1] = colour.g;
    pixels[i + 2] = colour.b;
    pixels[i + 3] = colour.a;
}

// The tail in the taskbar's contrast colour.
RgbaImage tray_base_icon(TrayTheme theme) {
    return emblem(kIconSize, kViolet, theme == TrayTheme::light ? kNavy : kWhite);
}

// All violet, legible on light and dark title bars and switchers alike.
RgbaImage window_icon() {
    return emblem(kWindowIconSize, kViolet, kLightViolet);
}

}  // namespace app_lib::shell
