// quillstone-extractor: the worker program of the extraction pool. It reads
// one file per request with the format libraries (Poppler, Tesseract, libzip,
// FreeXL, libvips, TagLib, ...) under the limits the pool sets, so that a
// library crash on a hostile file ends only this process.
#include "indexer/extractor/extraction_worker.h"
#include "platform/tesseract_ocr.h"
#include "platform/worker_pool.h"
#include "platform/worker_pool_sanitizer.h"

int main() {
    app_lib::platform::TesseractOcrEngineFactory ocr;
    return app_lib::platform::serve_worker_requests([&](std::string_view request) {
        return app_lib::indexer::extractor::answer_worker_request(request, ocr);
    });
}
