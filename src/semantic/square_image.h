// Decoding of an image file into the square 8-bit RGB input of an image model:
// the file is read in the format its extension names (no sniffing of the
// content) and made 8-bit RGB (any alpha channel dropped) by libvips, then
// squashed to side × side pixels with a triangle (bilinear) filter whose width
// grows with the shrink factor — the aspect ratio is not kept and nothing is
// cropped. An image beyond the pixel cap is refused from its header alone,
// before any pixel is decoded.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "lib/error.h"

namespace app_lib::semantic {

// The largest image decoded: 512 MiB of 8-bit RGB.
inline constexpr std::uint64_t kMaxImagePixels = (std::uint64_t{512} << 20) / 3;

struct SquareImage {
    int side = 0;
    std::vector<std::uint8_t> rgb;  // side × side pixels in row order, R G B each
};

// Errors name the reader's fault ("Not a PNG file", "the image data is damaged
// or incomplete", ...) without context; the models add theirs.
Result<SquareImage> decode_square_rgb(const std::filesystem::path& path, int side);

}  // namespace app_lib::semantic
