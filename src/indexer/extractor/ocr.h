// The OCR bridge: which image files are worth recognising, the text of an
// image file, and the text and word boxes of a PDF's first pages, all through
// the platform's OCR engine.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/error.h"
#include "lib/runtime.h"
#include "platform/ocr_engine.h"

namespace app_lib::indexer::extractor {

// One recognised word of a rendered PDF page; the box is in fractions of the
// page's pixel size, `page` counts from 0.
struct OcrWord {
    std::string text;
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    std::uint64_t page = 0;
};

struct PdfOcrResult {
    std::string text;
    std::vector<OcrWord> words;
};

// At most this many pages of a PDF are rendered and recognised.
inline constexpr std::size_t max_ocr_pdf_pages = 50;

// True for png, bmp, tif, tiff and webp, in any letter case.
bool is_ocr_image(const std::filesystem::path& path);

Result<std::string> ocr_image_file(const std::filesystem::path& path,
                                   platform::OcrEngineFactory& engines);

// Fails with "OCR cancelled" once `cancel` is set (checked before each page).
Result<PdfOcrResult> ocr_pdf_file(const std::filesystem::path& path,
                                  platform::OcrEngineFactory& engines,
                                  const runtime::CancelFlag& cancel);

// The JSON array of the words: objects with text, x, y, width, height, page
// (a coordinate that is not finite becomes null).
nlohmann::json ocr_words_to_json(const std::vector<OcrWord>& words);

}  // namespace app_lib::indexer::extractor
