// The tray icon's images: 32 × 32 RGBA (8 bits per sample, rows top to
// bottom, no premultiplication), the program's glyph in a light-taskbar and a
// dark-taskbar variant, drawn by the program itself.
#pragma once

#include <cstdint>
#include <vector>

namespace app_lib::shell {

struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
    friend bool operator==(const Rgba&, const Rgba&) = default;
};

struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // width * height * 4

    Rgba at(int x, int y) const;
    void set(int x, int y, Rgba colour);
};

enum class TrayTheme : std::uint8_t { light = 1, dark = 2 };

RgbaImage tray_base_icon(TrayTheme theme);

}  // namespace app_lib::shell
