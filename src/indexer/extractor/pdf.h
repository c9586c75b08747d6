// PDF extraction: the text layer page by page with page-break markers, and
// recognised text with word boxes when the text layer is nearly empty. Also
// the opening of PDF documents through Poppler, shared with the OCR bridge.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "indexer/extractor/extracted_content.h"
#include "lib/error.h"
#include "lib/runtime.h"
#include "platform/ocr_engine.h"

namespace poppler {
class document;
}

namespace app_lib::indexer::extractor {

// The OCR fallback recognises through `engines`; `cancel` stops it between
// pages, and the text layer is then kept.
Result<ExtractedContent> extract_pdf(const std::filesystem::path& path,
                                     platform::OcrEngineFactory& engines,
                                     const runtime::CancelFlag& cancel);

// Opens a PDF from its bytes, which must outlive the document. Poppler's own
// messages stay off the error stream; the last one becomes the error text.
Result<std::unique_ptr<poppler::document>> open_pdf_document(std::string_view bytes);

// The text of every page in page order, with a form feed between pages.
Result<std::string> pdf_document_text(std::string_view bytes);

}  // namespace app_lib::indexer::extractor
