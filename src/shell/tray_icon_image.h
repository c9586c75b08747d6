// The program's emblem as images, drawn by the program itself: the tray icon
// at 32 × 32 in a light-taskbar and a dark-taskbar variant, and the 16 × 16
// default icon of its windows. RGBA, 8 bits per sample, rows top to bottom,
// no premultiplication.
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
RgbaImage window_icon();

}  // namespace app_lib::shell
