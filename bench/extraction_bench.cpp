// Extraction throughput of plain text, docx and xlsx through extract_file, on
// generated files of realistic size: MB/s of file bytes and files/s, each in
// this process (Arg 0) and through the extraction worker processes (Arg 1).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <filesystem>
#include <string>

#include "indexer/extraction_job.h"
#include "indexer/extractor/extractor.h"
#include "platform/tesseract_ocr.h"
#include "support/temp_dir.h"
#include "support/zip_fixture.h"

namespace {

namespace extractor = app_lib::indexer::extractor;
namespace test = app_lib::test;

// Sentences of ordinary prose with some variety, so that compression and
// line lengths look like real documents.
std::string sentence(int i) {
    return fmt::format(
        "Paragraph {} reviews the quarterly figures for region {} and notes that "
        "shipments rose by {}.{} percent while costs stayed flat.",
        i, i % 17, i % 23, i % 10);
}

std::filesystem::path write_text(const std::filesystem::path& dir) {
    std::string text;
    for (int i = 0; i < 8000; ++i) text += sentence(i) + "\n";  // about 1 MB
    auto path = dir / "notes.txt";
    test::write_file(path, text);
    return path;
}

std::filesystem::path write_docx(const std::filesystem::path& dir) {
    std::string body;
    for (int i = 0; i < 3000; ++i) {  // about 60 pages
        body += "<w:p><w:pPr><w:pStyle w:val=\"Normal\"/></w:pPr><w:r><w:rPr><w:b/></w:rPr><w:t>" +
                sentence(i) +
                "</w:t></w:r><w:r><w:t xml:space=\"preserve\"> and more &amp; more"
                "</w:t></w:r></w:p>";
        if (i % 500 == 499) body += "<w:p><w:pPr><w:sectPr/></w:pPr></w:p>";
    }
    body += "<w:sectPr><w:pgSz w:w=\"12240\" w:h=\"15840\"/></w:sectPr>";
    auto path = dir / "report.docx";
    test::write_zip(path, {{"word/document.xml", test::docx_document_xml(body)},
                           {"docProps/app.xml", "<Properties><Words>75000</Words></Properties>"},
                           {"docProps/core.xml", "<dc:creator>Bench</dc:creator>"}});
    return path;
}

std::filesystem::path write_xlsx(const std::filesystem::path& dir) {
    std::vector<std::string> sheets;
    std::vector<std::string> strings;
    for (int i = 0; i < 200; ++i) strings.push_back(fmt::format("Customer {}", i));
    for (int s = 0; s < 2; ++s) {
        std::string rows;
        for (int r = 1; r <= 5000; ++r) {  // 5000 rows of 8 cells per sheet
            rows += fmt::format(
                "<row r=\"{0}\"><c r=\"A{0}\" t=\"s\"><v>{1}</v></c>"
                "<c r=\"B{0}\"><v>{2}</v></c><c r=\"C{0}\"><v>{3}.25</v></c>"
                "<c r=\"D{0}\" s=\"1\"><v>{4}</v></c><c r=\"E{0}\" t=\"b\"><v>{5}</v></c>"
                "<c r=\"F{0}\" t=\"inlineStr\"><is><t>note {0}</t></is></c>"
                "<c r=\"G{0}\"><v>{6}</v></c><c r=\"H{0}\" t=\"s\"><v>{7}</v></c></row>",
                r, r % 200, r * 7, r % 1000, 45000 + r, r % 2, -r, (r * 3) % 200);
        }
        sheets.push_back(std::move(rows));
    }
    auto path = dir / "ledger.xlsx";
    test::write_xlsx(path, sheets, strings);
    return path;
}

// Extraction as the program runs it (in worker processes, with the round
// trip of the request and its result) or straight in this process; the worker
// pool may add at most 10% on this corpus. Wall time, since the work of a
// worker is not this process's CPU time.
enum class Where { in_process, worker_process };

void run_extraction(benchmark::State& state, const std::filesystem::path& path) {
    const auto where = static_cast<Where>(state.range(0));
    app_lib::platform::TesseractOcrEngineFactory ocr;
    const auto workers =
        app_lib::indexer::worker_process_extraction({.executable = QS_EXTRACTOR_WORKER});
    auto extract = [&]() -> app_lib::Result<extractor::ExtractedContent> {
        if (where == Where::in_process) return extractor::extract_file(path, ocr);
        auto content = workers->extract(path, std::chrono::seconds(60));
        if (!content) return app_lib::fail(content.error().message);
        return std::move(*content);
    };
    if (auto warm_up = extract(); !warm_up) {  // starts the worker outside the timing
        state.SkipWithError(warm_up.error().message().c_str());
        return;
    }
    const auto file_bytes = static_cast<std::int64_t>(std::filesystem::file_size(path));
    for (auto _ : state) {
        auto content = extract();
        if (!content) {
            state.SkipWithError(content.error().message().c_str());
            return;
        }
        benchmark::DoNotOptimize(content->text.data());
    }
    state.SetLabel(where == Where::in_process ? "in process" : "worker process");
    state.SetBytesProcessed(state.iterations() * file_bytes);
    state.counters["files/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["file_KiB"] = static_cast<double>(file_bytes) / 1024.0;
}

void BM_PlainText(benchmark::State& state) {
    test::TempDir dir;
    run_extraction(state, write_text(dir.path()));
}

void BM_Docx(benchmark::State& state) {
    test::TempDir dir;
    run_extraction(state, write_docx(dir.path()));
}

void BM_Xlsx(benchmark::State& state) {
    test::TempDir dir;
    run_extraction(state, write_xlsx(dir.path()));
}

BENCHMARK(BM_PlainText)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Docx)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Xlsx)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
