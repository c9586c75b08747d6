// The OCR engine on Linux: Tesseract over the installed language data, with
// the language chosen from the user's locale and English as the fallback.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ocr_engine.h"

namespace app_lib::platform {

class TesseractOcrEngineFactory final : public OcrEngineFactory {
  public:
    // Uses the language data of TESSDATA_PREFIX (else the system's tessdata
    // folder) and the languages of the user's locale.
    TesseractOcrEngineFactory();
    TesseractOcrEngineFactory(std::filesystem::path data_dir,
                              std::vector<std::string> preferred_languages);

    std::unique_ptr<OcrEngine> try_create_from_user_profile_languages() override;
    Result<std::vector<std::string>> available_recognizer_languages() override;
    std::unique_ptr<OcrEngine> try_create_from_language(const std::string& language) override;

  private:
    std::filesystem::path data_dir_;
    std::vector<std::string> preferred_languages_;
};

// Tesseract language codes of the user's locale settings (LANGUAGE, LC_ALL,
// LC_MESSAGES, LANG, in that order of preference), without duplicates; "eng"
// comes last as the fallback.
std::vector<std::string> user_profile_ocr_languages();

// The language code of one locale name ("de_DE.UTF-8" -> "deu", "zh_TW" ->
// "chi_tra"); empty for "C", "POSIX" and languages without a known code.
std::string ocr_language_of_locale(std::string_view locale);

}  // namespace app_lib::platform
