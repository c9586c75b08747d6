// PDF extraction speed: throughput of the text layer on a realistic report,
// and the time the OCR fallback spends per scanned page.
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "indexer/extractor/ocr.h"
#include "indexer/extractor/pdf.h"
#include "platform/tesseract_ocr.h"
#include "support/pdf_fixtures.h"
#include "support/temp_dir.h"

namespace {

using namespace app_lib;

// Pages of varied prose lines, `lines` per page, each about `width` characters.
std::vector<std::string> prose_pages(int pages, int lines, std::size_t width) {
    static const char* const words[] = {"invoice",  "quarterly", "revenue", "the",    "of",
                                        "customer", "shipment",  "and",     "report", "total",
                                        "account",  "balance",   "for",     "due",    "payment"};
    std::vector<std::string> out;
    // The fixed seed gives every run the same text, so timings compare; the state carries on
    // across pages instead of restarting, which varies them.
    unsigned state = 7;
    for (int page = 0; page < pages; ++page) {
        std::string text;
        for (int line = 0; line < lines; ++line) {
            std::string row;
            // The loop stops at the first word that reaches `width`, so a row may overshoot by up
            // to nine characters: for 55 it ends with 55 to 64, trailing space included.
            while (row.size() < width) {
                // Unsigned arithmetic wraps by definition. The index comes from the high bits,
                // since the low bits of such a generator repeat quickly: 7 becomes 3429651764,
                // shifted 52332, modulo 15 gives 12, "for".
                state = state * 1103515245u + 12345u;
                row += std::string(words[(state >> 16) % std::size(words)]) + " ";
            }
            text += row + "\n";
        }
        out.push_back(std::move(text));
    }
    return out;
}

void BM_TextPdfExtraction(benchmark::State& state) {
    test::TempDir dir;
    const auto path = dir.path() / "report.pdf";
    // Writing the fixture happens before the loop, so it is not timed.
    test::write_text_pdf(path, prose_pages(static_cast<int>(state.range(0)), 35, 55));
    const auto size = static_cast<std::int64_t>(std::filesystem::file_size(path));
    const runtime::CancelFlag cancel;
    platform::TesseractOcrEngineFactory engines;
    for (auto _ : state) {
        auto result = indexer::extractor::extract_pdf(path, engines, cancel);
        if (!result) state.SkipWithError(result.error().message().c_str());
        benchmark::DoNotOptimize(result);
    }
    // Throughput counts the PDF's size on disk, not the length of the extracted text.
    state.SetBytesProcessed(state.iterations() * size);
    state.counters["files/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
// The argument is the page count: 30 pages of 35 lines, 1050 lines in all.
BENCHMARK(BM_TextPdfExtraction)->Arg(30)->Unit(benchmark::kMillisecond);

void BM_OcrPerPage(benchmark::State& state) {
    test::TempDir dir;
    const auto path = dir.path() / "scan.pdf";
    const int pages = 3;
    test::write_scanned_pdf(path, prose_pages(pages, 16, 24));
    const runtime::CancelFlag cancel;
    platform::TesseractOcrEngineFactory engines;
    for (auto _ : state) {
        auto result = indexer::extractor::ocr_pdf_file(path, engines, cancel);
        if (!result) state.SkipWithError(result.error().message().c_str());
        benchmark::DoNotOptimize(result);
    }
    // Inverting the rate gives seconds per page: two iterations of three pages in 12 measured
    // seconds show as 2.
    state.counters["s/page"] =
        benchmark::Counter(static_cast<double>(state.iterations() * pages),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// The fixed count keeps the library from choosing its own number of iterations; six pages are read
// in the timed loop.
BENCHMARK(BM_OcrPerPage)->Unit(benchmark::kSecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
