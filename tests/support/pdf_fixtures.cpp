/*
 * Draws test PDFs with cairo. Text and scanned pages share one loop, which either draws the lines
 * straight onto the PDF page or first renders them to a bitmap and paints that. Blank pages have a
 * loop of their own. Both paths end in the same closing step, which takes over the context and the
 * surface, completes the file and throws if cairo reports an error.
 */
#include "support/pdf_fixtures.h"

#include <memory>
#include <stdexcept>
#include <string_view>

#include <cairo-pdf.h>
#include <cairo.h>

namespace app_lib::test {
namespace {

constexpr double page_width = 595.0;  // A4 in points
constexpr double page_height = 842.0;
constexpr double margin = 50.0;

using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;
using Context = std::unique_ptr<cairo_t, decltype(&cairo_destroy)>;

// Draws the lines of one page in black on the context, `font_size` points high.
void draw_lines(cairo_t* cr, std::string_view text, double font_size) {
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, font_size);
    // cairo places text by its baseline, so the first one lies a font size below the margin: 50 +
    // 14 = 64 on text pages, 50 + 28 = 78 on scanned ones.
    double y = margin + font_size;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string line(text.substr(0, end));
        if (!line.empty()) {
            cairo_move_to(cr, margin, y);
            cairo_show_text(cr, line.c_str());
        }
        y += font_size * 1.5;
        // With no further line feed the rest becomes empty and the loop ends. "a\n\nb" takes three
        // steps, the middle one moving y without drawing; a line feed at the very end adds no
        // step.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
}

// Renders one page's text into a white bitmap of the page at `scale` pixels per point.
Surface scanned_page(std::string_view text, double scale) {
    Surface image(
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(page_width * scale),
                                   static_cast<int>(page_height * scale)),
        cairo_surface_destroy);
    Context cr(cairo_create(image.get()), cairo_destroy);
    cairo_set_source_rgb(cr.get(), 1, 1, 1);
    cairo_paint(cr.get());
    // At scale 2 the bitmap is 1190 by 1684 pixels; this scaling lets draw_lines go on working in
    // points.
    cairo_scale(cr.get(), scale, scale);
    draw_lines(cr.get(), text, 28.0);
    cairo_surface_flush(image.get());
    return image;
}

// The context goes first because it holds a reference to the surface. Finishing writes out the
// rest of the file, so the status is read only afterwards and covers drawing and writing alike.
void finish(const std::filesystem::path& path, Context cr, Surface pdf) {
    cr.reset();
    cairo_surface_finish(pdf.get());
    if (cairo_surface_status(pdf.get()) != CAIRO_STATUS_SUCCESS) {
        throw std::runtime_error("cannot write test PDF " + path.string());
    }
}

void write_pdf(const std::filesystem::path& path, const std::vector<std::string>& pages,
               bool scanned) {
    Surface pdf(cairo_pdf_surface_create(path.c_str(), page_width, page_height),
                cairo_surface_destroy);
    Context cr(cairo_create(pdf.get()), cairo_destroy);
    for (const std::string& text : pages) {
        if (scanned) {
            constexpr double scale = 2.0;
            const Surface image = scanned_page(text, scale);
            cairo_save(cr.get());
            // Brings the bitmap back to page size: 1190 pixels at 1/2 make 595 points. The restore
            // below keeps this scaling off the next page.
            cairo_scale(cr.get(), 1.0 / scale, 1.0 / scale);
            cairo_set_source_surface(cr.get(), image.get(), 0, 0);
            cairo_paint(cr.get());
            cairo_restore(cr.get());
        } else {
            draw_lines(cr.get(), text, 14.0);
        }
        cairo_show_page(cr.get());
    }
    finish(path, std::move(cr), std::move(pdf));
}

}  // namespace

void write_text_pdf(const std::filesystem::path& path, const std::vector<std::string>& pages) {
    write_pdf(path, pages, false);
}

void write_scanned_pdf(const std::filesystem::path& path, const std::vector<std::string>& pages) {
    write_pdf(path, pages, true);
}

void write_blank_pdf(const std::filesystem::path& path, int page_count) {
    Surface pdf(cairo_pdf_surface_create(path.c_str(), 72, 72), cairo_surface_destroy);
    Context cr(cairo_create(pdf.get()), cairo_destroy);
    for (int page = 0; page < page_count; ++page) cairo_show_page(cr.get());
    finish(path, std::move(cr), std::move(pdf));
}

}  // namespace app_lib::test
