// Square RGB input of the image models, through libvips.
#include "semantic/square_image.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <vips/vips8>

#include "lib/utf8.h"

namespace app_lib::semantic {
namespace {

using vips::VImage;

// libvips's loader for each image extension; BMP is read through its
// ImageMagick loader.
const std::map<std::string, std::string, std::less<>>& loaders() {
    // The keys are in the form extension_of returns, lower case and without the dot. An extension
    // missing here is refused before the file is opened.
    static const std::map<std::string, std::string, std::less<>> table = {
        {"jpg", "jpegload"},   {"jpeg", "jpegload"}, {"png", "pngload"},  {"gif", "gifload"},
        {"bmp", "magickload"}, {"webp", "webpload"}, {"tif", "tiffload"}, {"tiff", "tiffload"},
    };
    return table;
}

// "photo.JPG" gives "jpg". A name without an extension, or one such as ".png" that is only a dot
// and a word, gives an empty string, which has no loader.
std::string extension_of(const std::filesystem::path& path) {
    std::string extension = path.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    // The parameter is unsigned because std::tolower is undefined for negative values, which a
    // plain char may hold for bytes above 127.
    std::ranges::transform(extension, extension.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

// The header only: pixels are decoded as the later steps pull them.
VImage open_with(const std::string& loader, const std::filesystem::path& path) {
    VImage image;
    // The loader is called by name, so the extension decides the decoder, not the content.
    // Sequential access lets the pixels be read once, from top to bottom, which is all the later
    // steps need. With fail_on, damaged data raises an error instead of yielding a partly filled
    // image.
    VImage::call(loader.c_str(), VImage::option()
                                     ->set("filename", path.c_str())
                                     ->set("access", VIPS_ACCESS_SEQUENTIAL)
                                     ->set("fail_on", VIPS_FAIL_ON_ERROR)
                                     ->set("out", &image));
    return image;
}

// The colours are converted before bands are dropped: grey becomes three bands, and CMYK needs its
// fourth band for the conversion. What is left beyond three is cut off, so transparency is
// discarded, not blended with a background.
VImage to_rgb8(VImage image) {
    if (image.interpretation() != VIPS_INTERPRETATION_sRGB) {
        image = image.colourspace(VIPS_INTERPRETATION_sRGB);
    }
    if (image.bands() > 3) image = image.extract_band(0, VImage::option()->set("n", 3));
    return image.cast(VIPS_FORMAT_UCHAR);
}

// The input positions and weights of each output position of a triangle
// filter resampling `in` positions to `out`: centred sample positions, the
// filter widened by the scale when shrinking, weights summing to 1.
struct Taps {
    // Output position o reads count[o] inputs from first[o] on, with weights starting at o ×
    // width. Slots beyond the count stay 0 and are not read.
    std::vector<std::size_t> first;
    std::vector<std::size_t> count;
    std::vector<float> weights;  // `width` per output position
    std::size_t width = 0;
};

// Shrinking 4 positions to 2 gives ratio and scale 2. Output 0 has its centre at 1.0 and reads
// inputs 0 to 2 with raw weights 0.75, 0.75 and 0.25, which become about 0.43, 0.43 and 0.14. Both
// lengths must be at least 1.
Taps triangle_taps(std::size_t in, std::size_t out) {
    const double ratio = static_cast<double>(in) / static_cast<double>(out);
    // When enlarging, the scale stays at 1 and the filter blends neighbouring inputs: from 2
    // positions to 4, output 1 takes 0.75 of input 0 and 0.25 of input 1.
    const double scale = std::max(ratio, 1.0);
    Taps taps;
    // The span from floor(centre − scale) to ceil(centre + scale) holds at most ceil(2 × scale) +
    // 1 positions, so every window fits in its row of weights.
    taps.width = static_cast<std::size_t>(std::ceil(2 * scale)) + 2;
    taps.first.resize(out);
    taps.count.resize(out);
    taps.weights.assign(out * taps.width, 0.0f);
    for (std::size_t o = 0; o < out; ++o) {
        const double centre = (static_cast<double>(o) + 0.5) * ratio;
        const auto left = static_cast<std::size_t>(
            std::clamp(std::floor(centre - scale), 0.0, static_cast<double>(in - 1)));
        // The lower bound left + 1 keeps at least one input in each window, and the upper bound
        // keeps the window inside the image.
        const auto right = static_cast<std::size_t>(std::clamp(
            std::ceil(centre + scale), static_cast<double>(left + 1), static_cast<double>(in)));
        const std::size_t count = std::min(right - left, taps.width);
        double sum = 0;
        float* weights = taps.weights.data() + o * taps.width;
        for (std::size_t i = 0; i < count; ++i) {
            // Input i has its middle at i + 0.5, so half a position is taken off the centre to
            // compare it with plain indices.
            const double distance = (static_cast<double>(left + i) - (centre - 0.5)) / scale;
            weights[i] = static_cast<float>(std::max(0.0, 1.0 - std::abs(distance)));
            sum += weights[i];
        }
        for (std::size_t i = 0; i < count; ++i) {
            // A window cut off at the border has a smaller sum; without the division the edges
            // would come out darker. Should all weights be 0, the inputs count equally.
            weights[i] = sum > 0 ? static_cast<float>(weights[i] / sum) : 1.0f / count;
        }
        taps.first[o] = left;
        taps.count[o] = count;
    }
    return taps;
}

// rgb (height × width × 3) to side × side × 3: the rows first, then the columns.
std::vector<std::uint8_t> resample_triangle(const std::uint8_t* rgb, std::size_t width,
                                            std::size_t height, std::size_t side) {
    // The two axes are scaled separately, so the whole image is squeezed into the square, neither
    // cropped nor padded: 400 × 200 to a side of 100 shrinks columns by 4 and rows by 2.
    const Taps rows = triangle_taps(height, side);
    const Taps columns = triangle_taps(width, side);
    // The half-way image has the final height but still the full width. It stays in floats so that
    // values are rounded only once, at the end.
    std::vector<float> tall(side * width * 3, 0.0f);
    for (std::size_t y = 0; y < side; ++y) {
        float* out = tall.data() + y * width * 3;
        for (std::size_t i = 0; i < rows.count[y]; ++i) {
            const float w = rows.weights[y * rows.width + i];
            const std::uint8_t* in = rgb + (rows.first[y] + i) * width * 3;
            for (std::size_t x = 0; x < width * 3; ++x) out[x] += w * in[x];
        }
    }
    std::vector<std::uint8_t> square(side * side * 3);
    for (std::size_t y = 0; y < side; ++y) {
        const float* row = tall.data() + y * width * 3;
        for (std::size_t x = 0; x < side; ++x) {
            for (std::size_t c = 0; c < 3; ++c) {
                float value = 0;
                for (std::size_t i = 0; i < columns.count[x]; ++i) {
                    value += columns.weights[x * columns.width + i] *
                             row[(columns.first[x] + i) * 3 + c];
                }
                // Float sums can land slightly above 255, and converting a float outside the
                // byte's range is undefined, hence the clamp before the cast.
                square[(y * side + x) * 3 + c] =
                    static_cast<std::uint8_t>(std::clamp(std::round(value), 0.0f, 255.0f));
            }
        }
    }
    return square;
}

}  // namespace

Result<SquareImage> decode_square_rgb(const std::filesystem::path& path, int side) {
    static std::once_flag once;
    // libvips is initialised by the first call; calls from other threads at that moment wait until
    // it is done.
    std::call_once(once, [] { vips_init("quillstone"); });
    const std::string extension = extension_of(path);
    const auto loader = loaders().find(extension);
    if (loader == loaders().end())
        return fail("no image decoder for the extension \"{}\"", extension);
    try {
        VImage image = open_with(loader->second, path);
        // The size comes from the header, so an oversized image is refused before its pixels are
        // decoded. The product is taken in 64 bits: 100000 × 100000 would overflow an int.
        const std::uint64_t pixels =
            static_cast<std::uint64_t>(image.width()) * static_cast<std::uint64_t>(image.height());
        if (pixels > kMaxImagePixels) {
            return fail("the image of {} × {} pixels is larger than the {} pixels decoded",
                        image.width(), image.height(), kMaxImagePixels);
        }
        image = to_rgb8(image);
        std::size_t size = 0;
        // This call runs the whole pipeline, so damage in the pixel data shows up here as a
        // VError. The buffer belongs to the caller and must go back through g_free, which the
        // pointer does on the early return too.
        std::unique_ptr<void, decltype(&g_free)> memory(image.write_to_memory(&size), g_free);
        const auto width = static_cast<std::size_t>(image.width());
        const auto height = static_cast<std::size_t>(image.height());
        // The resampler indexes the buffer without checks, so it must hold exactly three bytes per
        // pixel: 12 for an image of 2 × 2.
        if (size != width * height * 3) {
            return fail("the image decoded to {} bytes for {} × {} pixels", size, width, height);
        }
        return SquareImage{side, resample_triangle(static_cast<const std::uint8_t*>(memory.get()),
                                                   width, height, static_cast<std::size_t>(side))};
    } catch (const vips::VError& error) {
        // libvips gathers messages in a shared buffer; without clearing it, this text would show
        // up again in a later error. The exception keeps its own copy, which is read below.
        vips_error_clear();
        // A truncated file may leave libvips with warnings but no error text.
        std::string reason(utf8::trim_whitespace(error.what()));
        if (reason.empty()) reason = "the image data is damaged or incomplete";
        return fail(std::move(reason));
    }
}

}  // namespace app_lib::semantic
