// The optical character recognition engine behind one narrow interface: the
// OCR bridge of the extractor recognises bitmaps through it, Tesseract
// implements it, and tests substitute fakes.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "lib/error.h"

namespace app_lib::platform {

// 8-bit pixels, row by row: 1 channel (grey), 3 (RGB) or 4 (RGBA).
struct OcrBitmap {
    int width = 0;
    int height = 0;
    int channels = 1;
    int bytes_per_row = 0;
    // 0 when unknown; the engine then estimates the text size itself.
    int pixels_per_inch = 0;
    std::span<const std::uint8_t> pixels;
};

// A word's bounding rectangle in pixels of the recognised bitmap (single
// precision, as the engine reports it).
struct OcrRect {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;
};

struct OcrEngineWord {
    std::string text;
    OcrRect bounding_rect;
};

struct OcrEngineLine {
    std::vector<OcrEngineWord> words;
};

struct OcrRecognition {
    std::string text;
    std::vector<OcrEngineLine> lines;
};

// One engine for one language; used by one thread at a time.
class OcrEngine {
  public:
    virtual ~OcrEngine() = default;
    virtual Result<OcrRecognition> recognize(const OcrBitmap& bitmap) = 0;
};

// Creates engines: for the user's languages, or for one installed language.
class OcrEngineFactory {
  public:
    virtual ~OcrEngineFactory() = default;
    // Null when no language of the user's (nor the fallback) is installed.
    virtual std::unique_ptr<OcrEngine> try_create_from_user_profile_languages() = 0;
    virtual Result<std::vector<std::string>> available_recognizer_languages() = 0;
    // Null when the language is not installed or fails to load.
    virtual std::unique_ptr<OcrEngine> try_create_from_language(const std::string& language) = 0;
};

}  // namespace app_lib::platform
