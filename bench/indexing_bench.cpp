// The folder run over a generated corpus of text-like files (plain text,
// Markdown, docx and small PDFs; about 5 KB of text each):
//
// - 2,000 files indexed cold and then again unchanged, with a fake embedder:
//   files per second of the cold run and the unchanged run's speed-up.
// - A 500-file slice with a model of the default embedder's shape (random
//   weights, its tokenizer truncating at 128 tokens like the real model's):
//   files per second, the share of the run's wall time spent outside the
//   encoder's forward passes, and the process's busy cores (processor time
//   over wall time; the extractor processes not counted).
//
// Each figure is printed with the 1-minute load average beside it.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <random>
#include <thread>

#include "lib/json.h"
#include "load_average.h"
#include "platform/file_io.h"
#include "platform/parallel.h"
#include "platform/thread_priority.h"
#include "semantic/embedder/embedder.h"
#include "semantic/text_embedder.h"
#include "support/fake_text_embedder.h"
#include "support/pdf_fixtures.h"
#include "support/recording_app.h"
#include "support/test_model.h"
#include "support/zip_fixture.h"

namespace app_lib {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kDimension = 384;

using bench::load_average;

std::vector<std::string> vocabulary() {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> length(2, 10), letter('a', 'z');
    std::vector<std::string> words(3000);
    for (auto& word : words) {
        for (int i = length(random); i > 0; --i) word += char(letter(random));
    }
    return words;
}

// Lines of about 12 words.
std::vector<std::string> lines_of(std::size_t words, std::mt19937& random,
                                  const std::vector<std::string>& vocabulary) {
    std::uniform_int_distribution<std::size_t> pick(0, vocabulary.size() - 1);
    std::vector<std::string> lines(1);
    for (std::size_t w = 0; w < words; ++w) {
        if (w > 0 && w % 12 == 0) lines.emplace_back();
        (lines.back() += vocabulary[pick(random)]) += ' ';
    }
    return lines;
}

std::string joined(const std::vector<std::string>& lines, std::string_view separator) {
    std::string text;
    for (const auto& line : lines) (text += line) += separator;
    return text;
}

// The same `count` files every time: a tenth PDFs, a fifth docx, the rest
// plain text and Markdown, in folders of 100.
void write_corpus(const fs::path& root, std::size_t count) {
    const auto words = vocabulary();
    std::mt19937 random(11);
    std::uniform_int_distribution<std::size_t> length(300, 1400);
    for (std::size_t i = 0; i < count; ++i) {
        const fs::path folder = root / ("part" + std::to_string(i / 100));
        fs::create_directories(folder);
        const std::string stem = folder / ("file" + std::to_string(i));
        switch (i % 10) {
            case 9: {  // two small pages
                const auto lines = lines_of(240, random, words);
                const std::size_t half = lines.size() / 2;
                test::write_text_pdf(stem + ".pdf",
                                     {joined({lines.begin(), lines.begin() + half}, "\n"),
                                      joined({lines.begin() + half, lines.end()}, "\n")});
                break;
            }
            case 7:
            case 8: {
                std::string body;
                for (const auto& line : lines_of(length(random), random, words)) {
                    body += "<w:p><w:r><w:t>" + line + "</w:t></w:r></w:p>";
                }
                test::write_zip(stem + ".docx",
                                {{"word/document.xml", test::docx_document_xml(body)}});
                break;
            }
            default:
                test::write_file(stem + (i % 10 < 4 ? ".txt" : ".md"),
                                 joined(lines_of(length(random), random, words), "\n"));
        }
    }
}

// The processor time of this process's threads so far.
double process_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& time) { return time.tv_sec + time.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double seconds_of(const std::function<void()>& work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// On a thread of its own, lowered as the queue worker lowers its thread for good.
void index_or_skip(test::TestApp& app, const fs::path& folder, benchmark::State& state) {
    Result<indexer::RunEnd> done;
    std::thread([&] {
        platform::lower_this_thread_priority();
        const platform::BackgroundKernels background;
        done = app.index_folder(folder);
    }).join();
    if (!done) state.SkipWithError(done.error().message().c_str());
}

void BM_ColdThenUnchanged(benchmark::State& state) {
    test::TempDir corpus;
    write_corpus(corpus.path(), 2'000);
    for (auto _ : state) {
        test::TestApp app(kDimension);
        app.state().pipeline->embedder.set(std::make_shared<test::FakeTextEmbedder>(kDimension));
        const double load_cold = load_average();
        const double cold = seconds_of([&] { index_or_skip(app, corpus.path(), state); });
        const double load_unchanged = load_average();
        const double unchanged = seconds_of([&] { index_or_skip(app, corpus.path(), state); });
        state.SetIterationTime(cold);
        state.counters["cold_files_per_s"] = 2'000 / cold;
        state.counters["cold_load"] = load_cold;
        state.counters["unchanged_s"] = unchanged;
        state.counters["unchanged_speedup"] = cold / unchanged;
        state.counters["unchanged_load"] = load_unchanged;
    }
}

// A model of the default embedder's shape whose tokenizer truncates at 128
// tokens, as the default model's does; the vocabulary is cut to 8,192 rows.
Result<semantic::embedder::Embedder> default_shaped_model(const fs::path& folder) {
    auto tokenizer =
        platform::read_whole_file(fs::path(QS_FIXTURES_DIR) / "tokenizer" / "xlmr_unigram.json");
    if (!tokenizer) return fail(tokenizer.error());
    auto json = json::parse_strict(*tokenizer);
    if (!json) return fail(json.error());
    (*json)["truncation"] = {
        {"direction", "Right"}, {"max_length", 128}, {"strategy", "LongestFirst"}, {"stride", 0}};
    fs::create_directories(folder);
    test::write_file(folder / "truncating_tokenizer.json", json::dump(*json));

    auto spec = test::default_embedder_shape(8'192);
    spec.tokenizer_json = folder / "truncating_tokenizer.json";
    if (auto written = test::write_test_model(folder, spec); !written) return fail(written.error());
    return semantic::embedder::load_custom_embedder(folder.string(), true);
}

void BM_ShareOutsideForwardPasses(benchmark::State& state) {
    constexpr std::size_t kFiles = 500;
    test::TempDir corpus;
    test::TempDir model_folder;
    write_corpus(corpus.path(), kFiles);
    auto model = default_shaped_model(model_folder.path());
    if (!model) {
        state.SkipWithError(model.error().message().c_str());
        return;
    }
    // Time inside the forward passes, summed by a wrapper around them.
    auto forward_seconds = std::make_shared<std::atomic<double>>(0.0);
    model->forward_pass = [forward_seconds, inner = model->forward_pass](
                              const ml::BertEncoder& encoder, const ml::EncoderInput& input,
                              ml::EncoderWorkspace& workspace, std::vector<float>& hidden) {
        Status status;
        *forward_seconds = *forward_seconds +
                           seconds_of([&] { status = inner(encoder, input, workspace, hidden); });
        return status;
    };
    auto embedder =
        semantic::loaded_text_embedder(semantic::embedder::make_embedder_handle(std::move(*model)));
    for (auto _ : state) {
        test::TestApp app(kDimension);
        app.state().pipeline->embedder.set(embedder);
        *forward_seconds = 0.0;
        const double load = load_average();
        const double cpu_before = process_cpu_seconds();
        const double wall = seconds_of([&] { index_or_skip(app, corpus.path(), state); });
        state.SetIterationTime(wall);
        state.counters["files_per_s"] = kFiles / wall;
        state.counters["busy_cores"] = (process_cpu_seconds() - cpu_before) / wall;
        state.counters["forward_s"] = forward_seconds->load();
        state.counters["share_outside_forward"] = 1.0 - forward_seconds->load() / wall;
        state.counters["load"] = load;
    }
}

BENCHMARK(BM_ColdThenUnchanged)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_ShareOutsideForwardPasses)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace app_lib

BENCHMARK_MAIN();
