/*
 * Turns image files and PDF pages into one-channel, 8-bit bitmaps and passes them to an OCR engine
 * taken from the caller's factory. Images are decoded by libvips and tried in further languages
 * when the first text is nearly empty; PDF pages are rendered by Poppler and recognised one after
 * another with a single engine. Both routes limit the longer side, and both keep the owner of the
 * pixels beside the bitmap that points into them, since the bitmap is usable only while that owner
 * lives. PDF recognition also gathers word boxes, which a separate step turns into JSON.
 */
#include "indexer/extractor/ocr.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>

#include <fmt/format.h>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>
#include <vips/vips8>

#include "indexer/extractor/pdf.h"
#include "indexer/extractor/text_file.h"
#include "lib/log.h"
#include "lib/utf8.h"
#include "platform/file_io.h"

namespace app_lib::indexer::extractor {
namespace {

constexpr std::string_view engine_missing = "Failed to create OCR engine";

// Pages are rendered at a resolution the engine reads well, but never larger
// than this many pixels along a side (a poster-sized page would exhaust
// memory); image files are shrunk to the same cap.
constexpr double render_dpi = 300.0;
constexpr double max_render_side_pixels = 8000.0;

// The first text is "nearly empty" up to this many bytes after trimming.
constexpr std::size_t nearly_empty_bytes = 9;

// The lambda takes an unsigned char because std::tolower is undefined for negative values, which
// bytes of non-ASCII names would be where char is signed.
std::string lower_ascii(std::string text) {
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// A decoded image: grey pixels owned by vips's buffer.
struct DecodedImage {
    // libvips allocates the result with GLib, so g_free must release it. `bitmap` points into this
    // buffer; moving the struct hands over the pointer and leaves the pixels where they are.
    std::unique_ptr<void, decltype(&g_free)> buffer{nullptr, g_free};
    platform::OcrBitmap bitmap;
};

// libvips evaluates lazily: the calls up to the resize mostly build a pipeline, and the pixels are
// computed when the result is written to memory.
Result<DecodedImage> decode_image(const std::filesystem::path& path) {
    static std::once_flag once;
    // libvips must be initialised before its first use, and call_once keeps concurrent first calls
    // from doing so twice.
    std::call_once(once, [] { vips_init("quillstone"); });
    try {
        // The first frame at full size, flattened on white and made grey.
        vips::VImage image = vips::VImage::new_from_file(
            path.c_str(), vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
        // Transparency is blended before the grey conversion; otherwise whatever colour hides
        // under transparent pixels could show up as marks.
        if (image.has_alpha()) {
            image = image.flatten(vips::VImage::option()->set("background", 255.0));
        }
        image = image.colourspace(VIPS_INTERPRETATION_B_W).cast(VIPS_FORMAT_UCHAR);
        // With one band of one byte each, a row takes exactly `width` bytes, which `bytes_per_row`
        // below relies on.
        if (image.bands() > 1) image = image.extract_band(0);
        // Shrunk as it streams in, to the cap of rendered PDF pages: a huge
        // image is never held whole, neither here nor by the engine.
        double ppi = image.xres() * 25.4;
        // xres() is in pixels per millimetre, hence the 25.4 above.
        const int longest_side = std::max(image.width(), image.height());
        if (longest_side > max_render_side_pixels) {
            // The density shrinks with the picture so that the physical size stays true: 16000 by
            // 4000 pixels at 600 per inch become 8000 by 2000 at 300.
            const double scale = max_render_side_pixels / longest_side;
            image = image.resize(scale);
            ppi *= scale;
        }
        DecodedImage decoded;
        std::size_t size = 0;
        // This runs the pipeline, so damage in the pixel data is thrown here and not at opening;
        // the call must stay inside the try block.
        decoded.buffer.reset(image.write_to_memory(&size));
        // A density below 50 is passed on as 0, others are cut to a whole number.
        decoded.bitmap = {.width = image.width(),
                          .height = image.height(),
                          .channels = 1,
                          .bytes_per_row = image.width(),
                          .pixels_per_inch = ppi >= 50.0 ? static_cast<int>(ppi) : 0,
                          .pixels = {static_cast<const std::uint8_t*>(decoded.buffer.get()), size}};
        return decoded;
    } catch (const vips::VError& error) {
        // libvips appends messages to a shared error buffer, so without clearing it the next
        // failure would repeat this one. The exception holds its own copy of the text.
        vips_error_clear();
        // A truncated file leaves libvips with warnings but no error text.
        const std::string_view reason = trim_white_space(error.what());
        return fail("Cannot decode image: {}",
                    reason.empty() ? "the image data is damaged or incomplete" : reason);
    }
}

// `bitmap` points into the pixels of `image`, so the two must stay together. Copies of a
// poppler::image share one pixel buffer, so returning the struct does not move the pixels.
struct RenderedPage {
    poppler::image image;
    platform::OcrBitmap bitmap;
};

Result<RenderedPage> render_page(const poppler::document& document, int index) {
    std::unique_ptr<poppler::page> page(document.create_page(index));
    if (!page) return fail("PDF page {} cannot be read", index + 1);
    const poppler::rectf box = page->page_rect();
    // The floor of 1.0 keeps the division below from running into zero for a page with an empty
    // box.
    const double longest_side_points = std::max({box.width(), box.height(), 1.0});
    // Page boxes are in points, 72 to the inch. An A4 page, 842 points high, could go up to 684
    // dpi and gets 300; a page of 7200 points is held to 80 dpi, which makes 8000 pixels.
    const double dpi = std::min(render_dpi, max_render_side_pixels * 72.0 / longest_side_points);

    poppler::page_renderer renderer;
    renderer.set_render_hints(poppler::page_renderer::antialiasing |
                              poppler::page_renderer::text_antialiasing);
    renderer.set_image_format(poppler::image::format_gray8);
    RenderedPage rendered{renderer.render_page(page.get(), dpi, dpi), {}};
    if (!rendered.image.is_valid()) return fail("PDF page {} cannot be rendered", index + 1);
    const poppler::image& image = rendered.image;
    // Rows may be padded beyond the width, so the row length comes from the image, and the total
    // size is computed from it.
    rendered.bitmap = {
        .width = image.width(),
        .height = image.height(),
        .channels = 1,
        .bytes_per_row = image.bytes_per_row(),
        .pixels_per_inch = static_cast<int>(dpi),
        .pixels = {reinterpret_cast<const std::uint8_t*>(image.const_data()),
                   static_cast<std::size_t>(image.bytes_per_row()) * image.height()}};
    return rendered;
}

// Dividing by the bitmap's size makes the boxes independent of the resolution chosen for the page:
// x = 600 on a page 2400 pixels wide is stored as 0.25.
void append_words(const platform::OcrRecognition& recognition, const platform::OcrBitmap& page,
                  std::uint64_t page_index, std::vector<OcrWord>& words) {
    const double width = page.width;
    const double height = page.height;
    for (const platform::OcrEngineLine& line : recognition.lines) {
        for (const platform::OcrEngineWord& word : line.words) {
            const platform::OcrRect& box = word.bounding_rect;
            words.push_back({word.text, box.x / width, box.y / height, box.width / width,
                             box.height / height, page_index});
        }
    }
}

// JSON can write neither infinity nor NaN, which a division by a zero page size would produce.
nlohmann::json finite_or_null(double value) {
    return std::isfinite(value) ? nlohmann::json(value) : nlohmann::json(nullptr);
}

}  // namespace

bool is_ocr_image(const std::filesystem::path& path) {
    const std::string name = utf8::path_to_display(path.filename());
    const std::size_t dot = name.rfind('.');
    // A name whose only dot comes first, such as ".png", is a hidden file without an extension.
    if (dot == std::string::npos || dot == 0) return false;
    const std::string extension = lower_ascii(name.substr(dot + 1));
    return extension == "png" || extension == "bmp" || extension == "tif" || extension == "tiff" ||
           extension == "webp";
}

// Tries the user's profile languages first and the other installed ones only when that finds
// almost nothing. A failed first recognition is returned as an error, while failures in the later
// attempts are passed over.
Result<std::string> ocr_image_file(const std::filesystem::path& path,
                                   platform::OcrEngineFactory& engines) {
    auto image = decode_image(path);
    if (!image) return fail(image.error());
    const auto engine = engines.try_create_from_user_profile_languages();
    if (!engine) return fail(std::string(engine_missing));
    auto first = engine->recognize(image->bitmap);
    if (!first) return fail(first.error());

    // The length is in bytes, not characters: three Chinese characters take 9 bytes in UTF-8 and
    // still count as nearly empty. Trimming serves the comparison only; the text is returned
    // untrimmed.
    const std::size_t first_length = trim_white_space(first->text).size();
    if (first_length > nearly_empty_bytes) return std::move(first->text);

    // Nearly nothing found: the image may be in another installed language.
    const auto languages = engines.available_recognizer_languages();
    if (!languages) return std::move(first->text);
    for (const std::string& language : *languages) {
        const auto other = engines.try_create_from_language(language);
        if (!other) continue;
        auto recognition = other->recognize(image->bitmap);
        // The first language that beats the original result wins, not the best of all. With 4
        // bytes at first and then 4, 12 and 30, the text of 12 is returned and the last language
        // is never tried.
        if (recognition && trim_white_space(recognition->text).size() > first_length) {
            return std::move(recognition->text);
        }
    }
    // Finding no text is a success, so this may be an empty string.
    return std::move(first->text);
}

// A page that cannot be recognised is logged and skipped, but one that cannot be rendered, or a
// cancellation, fails the whole call and discards the pages already done.
Result<PdfOcrResult> ocr_pdf_file(const std::filesystem::path& path,
                                  platform::OcrEngineFactory& engines,
                                  const runtime::CancelFlag& cancel) {
    // The document reads from these bytes without copying them, so `bytes` must be declared first
    // and thus destroyed last.
    const auto bytes = platform::read_whole_file(path);
    if (!bytes) return fail(bytes.error());
    auto document = open_pdf_document(*bytes);
    if (!document) return fail(document.error());
    const auto engine = engines.try_create_from_user_profile_languages();
    if (!engine) return fail(std::string(engine_missing));

    PdfOcrResult result;
    const int pages = std::min((*document)->pages(), static_cast<int>(max_ocr_pdf_pages));
    for (int index = 0; index < pages; ++index) {
        if (cancel.is_cancelled()) return fail("OCR cancelled");
        auto page = render_page(**document, index);
        if (!page) return fail(page.error());

        auto recognition = engine->recognize(page->bitmap);
        if (!recognition) {
            log::console(fmt::format("OCR failed for PDF page {}: {}", index + 1,
                                     recognition.error().message()));
            continue;
        }
        if (!trim_white_space(recognition->text).empty()) {
            // The marker is written only for pages with text and carries the real page number. If
            // page 1 is blank and page 2 is not, the text starts with the marker of page 2.
            if (index > 0) result.text += fmt::format("\n--- Page {} ---\n", index + 1);
            result.text += recognition->text;
        }
        // Words keep the zero-based index, one less than the number in the marker.
        append_words(*recognition, page->bitmap, static_cast<std::uint64_t>(index), result.words);
    }
    return result;
}

nlohmann::json ocr_words_to_json(const std::vector<OcrWord>& words) {
    // Starting from array() makes an empty word list come out as [] and not as null.
    nlohmann::json array = nlohmann::json::array();
    for (const OcrWord& word : words) {
        array.push_back({{"text", word.text},
                         {"x", finite_or_null(word.x)},
                         {"y", finite_or_null(word.y)},
                         {"width", finite_or_null(word.width)},
                         {"height", finite_or_null(word.height)},
                         {"page", word.page}});
    }
    return array;
}

}  // namespace app_lib::indexer::extractor
