/*
 * Puts test images on disk with three libraries: libvips encodes a flat grey picture, Exiv2 edits
 * the metadata of a file, and cairo draws lines of text. write_exif opens its path instead of
 * creating it, so an image must already lie there, for instance one from write_plain_image.
 */
#include "support/image_fixtures.h"

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string_view>

#include <cairo.h>
#include <exiv2/exiv2.hpp>
#include <vips/vips8>

namespace app_lib::test {

void write_plain_image(const std::filesystem::path& path) {
    static std::once_flag once;
    // libvips has to be initialised before its first operation; the flag keeps later or concurrent
    // calls from doing it again.
    std::call_once(once, [] { vips_init("quillstone-tests"); });
    // Adding a constant makes the pixels floating point, so the cast below is needed to get 8-bit
    // bands, each holding 128.
    const vips::VImage grey =
        vips::VImage::black(64, 48, vips::VImage::option()->set("bands", 3)) + 128;
    grey.cast(VIPS_FORMAT_UCHAR)
        .write_to_file(path.c_str(), vips::VImage::option()->set("strip", true));
}

void write_exif(const std::filesystem::path& path,
                const std::vector<std::pair<std::string, std::string>>& fields) {
    auto image = Exiv2::ImageFactory::open(path.string());
    image->readMetadata();
    // Works on a copy that keeps the fields already in the file. add() appends without looking for
    // duplicates, so a key already present ends up there twice.
    Exiv2::ExifData exif = image->exifData();
    for (const auto& [key, text] : fields) {
        const Exiv2::ExifKey exif_key(key);
        auto value = Exiv2::Value::create(exif_key.defaultTypeId());
        // Thrown before writeMetadata(), so a value that cannot be parsed leaves the file as it
        // was.
        if (value->read(text) != 0) throw std::invalid_argument("bad EXIF value for " + key);
        exif.add(exif_key, value.get());
    }
    image->setExifData(exif);
    image->writeMetadata();
}

void write_text_png(const std::filesystem::path& path, const std::string& text, int width,
                    int height) {
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height), cairo_surface_destroy);
    std::unique_ptr<cairo_t, decltype(&cairo_destroy)> cr(cairo_create(surface.get()),
                                                          cairo_destroy);
    cairo_set_source_rgb(cr.get(), 1, 1, 1);
    cairo_paint(cr.get());
    cairo_set_source_rgb(cr.get(), 0, 0, 0);
    cairo_select_font_face(cr.get(), "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                           CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr.get(), 48);
    // Baseline of the first line; the next ones follow at 152 and 224. Lines are not wrapped, and
    // what falls outside the surface is lost, so the caller's size must fit the text.
    double y = 80;
    std::string_view rest = text;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string line(rest.substr(0, end));
        cairo_move_to(cr.get(), 40, y);
        cairo_show_text(cr.get(), line.c_str());
        y += 72;
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    if (cairo_surface_write_to_png(surface.get(), path.c_str()) != CAIRO_STATUS_SUCCESS) {
        throw std::runtime_error("cannot write test PNG " + path.string());
    }
}

}  // namespace app_lib::test
