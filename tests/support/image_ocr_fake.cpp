/*
 * Stands in for an OCR engine by running a stored function for each language. The factory looks a
 * language up, notes it as created and hands out an engine with the stored script and a reference
 * to the factory's own counter. The factory must therefore outlive its engines.
 */
#include "support/image_ocr_fake.h"

#include <algorithm>

namespace app_lib::test {
namespace {

class FakeOcrEngine final : public platform::OcrEngine {
  public:
    FakeOcrEngine(FakeOcrEngineFactory::Script script, int& recognitions)
        : script_(std::move(script)), recognitions_(recognitions) {}

    Result<platform::OcrRecognition> recognize(const platform::OcrBitmap& bitmap) override {
        // Counted before the script runs, so a recognition that returns an error counts too.
        ++recognitions_;
        return script_(bitmap);
    }

  private:
    FakeOcrEngineFactory::Script script_;
    int& recognitions_;
};

}  // namespace

void FakeOcrEngineFactory::add_language(std::string language, Script script) {
    languages_.emplace_back(std::move(language), std::move(script));
}

void FakeOcrEngineFactory::add_language(std::string language, std::string text) {
    add_language(std::move(language),
                 [text](const platform::OcrBitmap&) -> Result<platform::OcrRecognition> {
                     // The lambda holds its own copy of the text and builds a new recognition from
                     // it on each call, so repeated calls give the same answer.
                     return recognition_of(text);
                 });
}

std::unique_ptr<platform::OcrEngine>
FakeOcrEngineFactory::try_create_from_user_profile_languages() {
    if (!profile_language) return nullptr;
    // Uses the ordinary lookup, so a profile language that was not added gives null as well, and
    // one that was found appears in `created`.
    return try_create_from_language(*profile_language);
}

Result<std::vector<std::string>> FakeOcrEngineFactory::available_recognizer_languages() {
    std::vector<std::string> names;
    for (const auto& [name, script] : languages_) names.push_back(name);
    return names;
}

std::unique_ptr<platform::OcrEngine> FakeOcrEngineFactory::try_create_from_language(
    const std::string& language) {
    // The first entry wins: a language added twice keeps its first script, though the list of
    // available languages names it twice.
    const auto it =
        std::ranges::find(languages_, language, [](const auto& entry) { return entry.first; });
    if (it == languages_.end()) return nullptr;
    created.push_back(language);
    return std::make_unique<FakeOcrEngine>(it->second, recognitions);
}

platform::OcrRecognition recognition_of(std::string text,
                                        std::vector<platform::OcrEngineWord> words) {
    platform::OcrRecognition recognition{std::move(text), {}};
    // Without words there is no line, rather than one empty line.
    if (!words.empty()) recognition.lines.push_back({std::move(words)});
    return recognition;
}

}  // namespace app_lib::test
