/*
 * Turns bitmaps into text with word boxes through Tesseract, and picks the language to do it with.
 * The user's locale variables become an ordered list of Tesseract codes; the factory walks that
 * list and builds an engine for the first code whose data file exists and loads. The engine then
 * owns its initialised API object and reuses it from one bitmap to the next.
 */
#include "platform/tesseract_ocr.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string_view>

#include <leptonica/allheaders.h>
#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

namespace app_lib::platform {
namespace {

constexpr std::string_view data_suffix = ".traineddata";

// Tesseract and Leptonica write warnings (resolution guesses, unreadable
// data) to stderr; the callers get errors instead.
void quiet_tesseract(tesseract::TessBaseAPI& api) {
    static std::once_flag once;
    std::call_once(once, [] { setMsgSeverity(L_SEVERITY_NONE); });
    api.SetVariable("debug_file", "/dev/null");
}

// TESSDATA_PREFIX may name the data folder itself or its parent, so a "tessdata" folder inside it
// is preferred. Without the variable the first existing candidate wins; if none exists a path is
// still returned, and language lookups there find nothing.
std::filesystem::path default_data_dir() {
    if (const char* prefix = std::getenv("TESSDATA_PREFIX"); prefix && *prefix) {
        const std::filesystem::path dir(prefix);
        if (std::filesystem::is_directory(dir / "tessdata")) return dir / "tessdata";
        return dir;
    }
    for (const char* candidate :
         {"/usr/share/tesseract-ocr/5/tessdata", "/usr/share/tesseract-ocr/4.00/tessdata",
          "/usr/share/tessdata", "/usr/local/share/tessdata"}) {
        if (std::filesystem::is_directory(candidate)) return candidate;
    }
    return "/usr/share/tesseract-ocr/5/tessdata";
}

bool is_installed(const std::filesystem::path& data_dir, const std::string& language) {
    std::error_code error;
    return !language.empty() && std::filesystem::is_regular_file(
                                    data_dir / (language + std::string(data_suffix)), error);
}

// Texts that Tesseract hands over with new[].
using TessText = std::unique_ptr<char[]>;

// The image and the results live in the API object during a call, so calls on one engine must not
// overlap; separate engines have separate objects.
class TesseractOcrEngine final : public OcrEngine {
  public:
    explicit TesseractOcrEngine(std::unique_ptr<tesseract::TessBaseAPI> api)
        : api_(std::move(api)) {}

    // OpenMP keeps the dynamic setting per calling thread, which is why it is set on each call and
    // not once at creation.
    Result<OcrRecognition> recognize(const OcrBitmap& bitmap) override {
        // Tesseract reads the raw buffer by these numbers, so they are checked first. A bitmap 100
        // wide and 50 high with 3 channels needs rows of at least 300 bytes, and at 300 a buffer
        // of at least 15000.
        if (bitmap.width <= 0 || bitmap.height <= 0 || bitmap.channels < 1 || bitmap.channels > 4 ||
            bitmap.bytes_per_row < bitmap.width * bitmap.channels ||
            bitmap.pixels.size() < static_cast<std::size_t>(bitmap.bytes_per_row) * bitmap.height) {
            return fail("invalid bitmap for recognition");
        }
        // Tesseract asks OpenMP for fixed teams of threads; on a busy machine
        // (several recognitions on the blocking pool, an indexing run) their
        // barriers make it many times slower. Dynamic teams shrink with the load.
        omp_set_dynamic(1);
        api_->SetImage(bitmap.pixels.data(), bitmap.width, bitmap.height, bitmap.channels,
                       bitmap.bytes_per_row);
        // Has to follow SetImage, as the resolution belongs to the image just set. When it is
        // unknown, Tesseract estimates one.
        if (bitmap.pixels_per_inch > 0) api_->SetSourceResolution(bitmap.pixels_per_inch);
        if (api_->Recognize(nullptr) != 0)
            return fail("the OCR engine could not recognise the image");

        OcrRecognition result;
        if (TessText text{api_->GetUTF8Text()}) result.text = text.get();
        std::unique_ptr<tesseract::ResultIterator> words(api_->GetIterator());
        if (words && !words->Empty(tesseract::RIL_WORD)) {
            do {
                // The first word opens a line in any case, so that back() below has an element to
                // return.
                if (result.lines.empty() || words->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) {
                    result.lines.emplace_back();
                }
                TessText text{words->GetUTF8Text(tesseract::RIL_WORD)};
                int left = 0, top = 0, right = 0, bottom = 0;
                if (!text ||
                    !words->BoundingBox(tesseract::RIL_WORD, &left, &top, &right, &bottom)) {
                    // In a do-while loop this jumps to the condition, so the iterator still moves
                    // on to the next word. A line whose words are all skipped stays in the result
                    // without words.
                    continue;
                }
                // Tesseract gives two corners, the result holds a corner and a size: left 10 and
                // right 50 become x 10 and width 40.
                result.lines.back().words.push_back(
                    {text.get(),
                     {static_cast<float>(left), static_cast<float>(top),
                      static_cast<float>(right - left), static_cast<float>(bottom - top)}});
            } while (words->Next(tesseract::RIL_WORD));
        }
        // Frees the image and the recognition data but keeps the loaded language, so the next call
        // needs no new Init. The iterator must not be read after this.
        api_->Clear();
        return result;
    }

  private:
    std::unique_ptr<tesseract::TessBaseAPI> api_;
};

// Two-letter (ISO 639-1) language codes and Tesseract's names for them.
constexpr std::pair<std::string_view, std::string_view> tesseract_codes[] = {
    {"af", "afr"}, {"ar", "ara"}, {"be", "bel"}, {"bg", "bul"}, {"bn", "ben"}, {"ca", "cat"},
    {"cs", "ces"}, {"cy", "cym"}, {"da", "dan"}, {"de", "deu"}, {"el", "ell"}, {"en", "eng"},
    {"eo", "epo"}, {"es", "spa"}, {"et", "est"}, {"eu", "eus"}, {"fa", "fas"}, {"fi", "fin"},
    {"fr", "fra"}, {"ga", "gle"}, {"gl", "glg"}, {"he", "heb"}, {"hi", "hin"}, {"hr", "hrv"},
    {"hu", "hun"}, {"id", "ind"}, {"is", "isl"}, {"it", "ita"}, {"ja", "jpn"}, {"ko", "kor"},
    {"lt", "lit"}, {"lv", "lav"}, {"mk", "mkd"}, {"ms", "msa"}, {"mt", "mlt"}, {"nb", "nor"},
    {"nl", "nld"}, {"nn", "nor"}, {"no", "nor"}, {"pl", "pol"}, {"pt", "por"}, {"ro", "ron"},
    {"ru", "rus"}, {"sk", "slk"}, {"sl", "slv"}, {"sq", "sqi"}, {"sr", "srp"}, {"sv", "swe"},
    {"sw", "swa"}, {"ta", "tam"}, {"th", "tha"}, {"tr", "tur"}, {"uk", "ukr"}, {"ur", "urd"},
    {"vi", "vie"},
};

}  // namespace

// Cuts the encoding and modifier, then the territory: "de_AT.UTF-8" becomes "de_AT", then "de",
// and gives "deu". Chinese needs the territory to choose the script, so "zh_TW" gives "chi_tra"
// and a plain "zh" gives "chi_sim". Locales without an entry, such as "C", give an empty string.
std::string ocr_language_of_locale(std::string_view locale) {
    const std::string_view name = locale.substr(0, locale.find_first_of(".@"));
    const std::string_view language = name.substr(0, name.find('_'));
    if (language == "zh") {
        const bool traditional =
            name.ends_with("_TW") || name.ends_with("_HK") || name.ends_with("_MO");
        return traditional ? "chi_tra" : "chi_sim";
    }
    for (const auto& [iso, code] : tesseract_codes) {
        if (iso == language) return std::string(code);
    }
    return {};
}

// The order is the order of preference: the LANGUAGE list, then the three locale variables, then
// English. LANGUAGE "fr:de" with LANG "de_DE.UTF-8" gives "fra", "deu", "eng".
std::vector<std::string> user_profile_ocr_languages() {
    std::vector<std::string> locales;
    if (const char* list = std::getenv("LANGUAGE"); list && *list) {
        std::string_view rest = list;
        while (!rest.empty()) {
            const std::size_t colon = rest.find(':');
            locales.emplace_back(rest.substr(0, colon));
            // Without another colon the rest becomes empty, which ends the loop. An empty entry,
            // as in "de::en", maps to no code and is dropped later.
            rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        }
    }
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (const char* value = std::getenv(variable); value && *value) locales.emplace_back(value);
    }
    std::vector<std::string> languages;
    // Keeps the first place of a repeated code; different locales can share one, as "nb" and "nn"
    // both give "nor".
    auto add = [&](std::string code) {
        if (!code.empty() && std::ranges::find(languages, code) == languages.end()) {
            languages.push_back(std::move(code));
        }
    };
    for (const std::string& locale : locales) add(ocr_language_of_locale(locale));
    add("eng");
    return languages;
}

TesseractOcrEngineFactory::TesseractOcrEngineFactory()
    : TesseractOcrEngineFactory(default_data_dir(), user_profile_ocr_languages()) {}

TesseractOcrEngineFactory::TesseractOcrEngineFactory(std::filesystem::path data_dir,
                                                     std::vector<std::string> preferred_languages)
    : data_dir_(std::move(data_dir)), preferred_languages_(std::move(preferred_languages)) {}

// A language that is missing or fails to load is passed over for the next; null means that none of
// them could be used.
std::unique_ptr<OcrEngine> TesseractOcrEngineFactory::try_create_from_user_profile_languages() {
    for (const std::string& language : preferred_languages_) {
        if (auto engine = try_create_from_language(language)) return engine;
    }
    return nullptr;
}

Result<std::vector<std::string>> TesseractOcrEngineFactory::available_recognizer_languages() {
    std::error_code error;
    std::vector<std::string> languages;
    // With the error code given, a folder that cannot be opened yields no entries instead of an
    // exception, and the check after the loop reports it.
    for (const auto& entry : std::filesystem::directory_iterator(data_dir_, error)) {
        const std::string name = entry.path().filename().string();
        if (!name.ends_with(data_suffix)) continue;
        std::string language = name.substr(0, name.size() - data_suffix.size());
        // Orientation detection and equation data are no recognition languages.
        if (language != "osd" && language != "equ") languages.push_back(std::move(language));
    }
    if (error)
        return fail("Cannot list OCR languages in {}: {}", data_dir_.string(), error.message());
    // Directories list their entries in no particular order.
    std::ranges::sort(languages);
    return languages;
}

// The name must match one data file, so a combination such as "deu+eng", which Tesseract itself
// would accept, gives null unless a file has that very name.
std::unique_ptr<OcrEngine> TesseractOcrEngineFactory::try_create_from_language(
    const std::string& language) {
    if (!is_installed(data_dir_, language)) return nullptr;
    auto api = std::make_unique<tesseract::TessBaseAPI>();
    // Comes before Init so that messages from loading the data are silenced too.
    quiet_tesseract(*api);
    if (api->Init(data_dir_.c_str(), language.c_str(), tesseract::OEM_DEFAULT) != 0) return nullptr;
    return std::make_unique<TesseractOcrEngine>(std::move(api));
}

}  // namespace app_lib::platform
