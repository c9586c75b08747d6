// A scripted OCR engine factory for tests of the OCR bridge and the PDF
// fallback: each language recognises the texts and words it is given, call
// after call, and the factory records what was asked of it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ocr_engine.h"

namespace app_lib::test {

class FakeOcrEngineFactory final : public platform::OcrEngineFactory {
  public:
    // What one recognition gives, made from the bitmap it is asked to read.
    using Script = std::function<Result<platform::OcrRecognition>(const platform::OcrBitmap&)>;

    // A language whose engine answers every recognition with `script`.
    void add_language(std::string language, Script script);
    // A language whose engine answers with `text` and no words.
    void add_language(std::string language, std::string text);
    // The language of the user's profile; none means no engine can be created for it.
    std::optional<std::string> profile_language;

    // Languages whose engines were created, in order.
    std::vector<std::string> created;
    // Recognitions run, over all engines.
    int recognitions = 0;

    std::unique_ptr<platform::OcrEngine> try_create_from_user_profile_languages() override;
    Result<std::vector<std::string>> available_recognizer_languages() override;
    std::unique_ptr<platform::OcrEngine> try_create_from_language(
        const std::string& language) override;

  private:
    std::vector<std::pair<std::string, Script>> languages_;
};

// A recognition of `text` with a single line of the given words, each box in
// pixels.
platform::OcrRecognition recognition_of(std::string text,
                                        std::vector<platform::OcrEngineWord> words = {});

}  // namespace app_lib::test
