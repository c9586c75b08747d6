// Speed of a streamed answer on the CPU: the registry's 3B shape (random Q4_K_M
// weights) answering over an answer prompt of 8 excerpts (about 2,500 tokens),
// with a byte-level tokenizer of the model's full vocabulary (random merges of
// whole characters, so that every generated token is a piece of its own).
//
// The decoder's own figures for the same prompt (one pass over the prompt, then
// single-token steps) are taken before and after the answer, on the main thread;
// the answer runs as the question command runs it, on the blocking pool, with
// sampling, decoding, the stop-phrase hook and `qa-token`. Prints the share the
// loop adds per token, and the loop's own work timed alone (on the decoder's
// scores and on widely spread ones), each beside the load average.
//
//   bench_answer_stream [--tokens N] [--excerpts N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "lib/json.h"
#include "llm/answer.h"
#include "llm/generation.h"
#include "llm/generation_text.h"
#include "llm/registry.h"
#include "load_average.h"
#include "support/temp_dir.h"
#include "support/test_decoder.h"
#include "synthetic_tokenizer.h"

namespace app_lib {
namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

using bench::SyntheticTokenizer;

std::vector<llm::AnswerExcerpt> excerpts(std::size_t count, std::size_t bytes) {
    const std::string sentence =
        "The quarterly report lists revenue, staffing and the timeline of the Berlin office "
        "move, with figures for each region and notes from the planning meeting. ";
    std::vector<llm::AnswerExcerpt> result;
    for (std::size_t i = 0; i < count; ++i) {
        std::string text;
        while (text.size() < bytes) text += sentence;
        result.push_back({"report-" + std::to_string(i) + ".pdf", static_cast<std::uint32_t>(i + 1),
                          text.substr(0, bytes)});
    }
    return result;
}

// Counts the pieces and notes when the first and the last one left.
class TimingApp final : public EventSink {
  public:
    Status emit(std::string_view, const json::OrderedJson&) override {
        last_piece = Clock::now();
        if (pieces++ == 0) first_piece = last_piece;
        return {};
    }
    std::size_t pieces = 0;
    Clock::time_point first_piece, last_piece;
};

// The loop's own work per token without the decoder, as the loop does it: the
// scores copied out, the repeat penalty and top-p sampling over the whole
// vocabulary, decoding the new ids, and the answer's hook. `logits` is rotated
// after each step for a new best. Single-threaded, so it is little disturbed by
// other load on the machine.
double loop_work_per_token(const tokenizer::Tokenizer& tokenizer, std::vector<float> logits,
                           std::vector<std::uint32_t> tokens, std::size_t generated) {
    std::vector<float> scores;
    llm::LogitsProcessor processor(llm::kSamplingSeed, 0.2, llm::kTopP);
    llm::GeneratedText text(tokenizer);
    llm::AnswerStream stream;
    TimingApp app;
    const std::size_t prompt_length = tokens.size();
    const auto start = Clock::now();
    for (std::size_t i = 0; i < generated; ++i) {
        scores.assign(logits.begin(), logits.end());
        tokens.push_back(processor.sample_next_token(scores, tokens).value());
        const std::size_t sent = text.text().size();
        if (text.update(std::span(tokens).subspan(prompt_length))) {
            const auto step =
                stream.grow(std::string_view(text.text()).substr(0, sent), text.text());
            (void)app.emit("qa-token",
                           json::OrderedJson{{"qa_id", "bench"}, {"token", step.piece}});
        }
        std::rotate(logits.begin(), logits.begin() + 7919, logits.end());
    }
    return seconds_since(start) / static_cast<double>(generated);
}

std::vector<float> normal_scores(std::size_t count) {
    std::mt19937 random(11);
    std::normal_distribution<float> logit(0.0f, 2.5f);
    std::vector<float> scores(count);
    for (float& value : scores) value = logit(random);
    return scores;
}

// The decoder alone: `steps` single-token steps after `position`, each fed the
// highest score of the one before (the cheapest choice of a next token).
// Seconds per step.
Result<double> decoder_steps(llm::LlmEngine& engine, std::span<const float> logits,
                             std::size_t position, std::size_t steps) {
    const auto start = Clock::now();
    for (std::size_t i = 0; i < steps; ++i) {
        const auto next =
            static_cast<std::uint32_t>(std::ranges::max_element(logits) - logits.begin());
        auto stepped = llm::forward_logits(engine, std::span(&next, 1), position + i);
        if (!stepped) return fail(stepped.error());
        logits = *stepped;
    }
    return seconds_since(start) / static_cast<double>(steps);
}

int fail_with(const Error& error) {
    std::fprintf(stderr, "%s\n", error.message().c_str());
    return 1;
}

int run(std::size_t generated, std::size_t excerpt_count) {
    if (generated < 2) return fail_with(Error("--tokens must be at least 2"));
    test::TempDir folder;
    const test::TestDecoderSpec spec = test::decoder_3b_shape();
    llm::LlmFiles files{.tokenizer = folder.path() / "tokenizer.json",
                        .weights = folder.path() / "decoder-3b.gguf",
                        .config = {}};
    TimingApp app;
    llm::AnswerJob job{.events = &app,
                       .llm = llm::new_llm_state(folder.path() / "models", true, "balanced"),
                       .history = {},
                       .question = "What do the reports say about the Berlin office move?",
                       .excerpts = excerpts(excerpt_count, 1200),
                       .pinned_file_names = {},
                       .qa_id = "bench",
                       .cancel = runtime::CancelFlag(),
                       .max_tokens = generated,
                       .temperature = 0.2,
                       .sparse = false};
    const std::string prompt =
        llm::build_answer_prompt(job.history, job.question, job.excerpts, job.pinned_file_names);
    std::ofstream(files.tokenizer, std::ios::binary)
        << SyntheticTokenizer().build(spec.config.vocab_size, prompt);
    auto tokenizer = tokenizer::Tokenizer::from_file(files.tokenizer);
    if (!tokenizer) return fail_with(tokenizer.error());
    auto encoded = tokenizer->encode(prompt, true);
    if (!encoded) return fail_with(encoded.error());
    const std::vector<std::uint32_t> prompt_ids = encoded->ids;
    std::printf("prompt %zu bytes, %zu tokens; %zu generated tokens\n", prompt.size(),
                prompt_ids.size(), generated);

    std::printf("writing the 3B-shape GGUF file\n");
    if (auto written = test::write_decoder_gguf(files.weights, spec.config,
                                                test::random_decoder_tensors(spec));
        !written) {
        return fail_with(written.error());
    }
    const llm::LlmModelSpec& entry = *llm::find_llm_model("qwen2.5-3b-q4");
    auto engine = llm::build_llm_engine(entry, files, true);
    if (!engine) return fail_with(engine.error());

    // The decoder alone: the prompt pass, then as many steps as the answer takes
    // after its first token.
    const std::size_t steps = generated - 1;
    (void)llm::forward_logits(*engine, std::span(prompt_ids).first(8), 0);  // touch the mapping
    llm::clear_model_cache(*engine);
    auto start = Clock::now();
    auto logits = llm::forward_logits(*engine, prompt_ids, 0);
    if (!logits) return fail_with(logits.error());
    const double decoder_first = seconds_since(start);
    auto before = decoder_steps(*engine, *logits, prompt_ids.size(), steps);
    if (!before) return fail_with(before.error());
    std::printf("decoder alone : first token %.2f s | %.3f tokens/s (load %.1f)\n", decoder_first,
                1.0 / *before, bench::load_average());
    const std::vector<float> decoder_scores(logits->begin(), logits->end());

    // The whole streamed answer on the same engine, on the blocking pool.
    {
        auto slot = job.llm.engine->lock();
        slot->emplace(std::move(*engine));
        job.llm.status->publish(llm::EngineStatus::Loaded{std::string(entry.id), Clock::now()});
    }
    runtime::Runtime runtime(2);
    start = Clock::now();
    auto answer = llm::stream_answer(runtime, job).get();
    if (!answer) return fail_with(answer.error());
    if (app.pieces < 2) return fail_with(Error("the answer stopped before its second piece"));
    const double loop_first = std::chrono::duration<double>(app.first_piece - start).count();
    const double loop_step =
        std::chrono::duration<double>(app.last_piece - app.first_piece).count() /
        static_cast<double>(app.pieces - 1);
    std::printf(
        "answer loop   : first token %.2f s | %.3f tokens/s | %zu qa-token events "
        "(load %.1f)\n",
        loop_first, 1.0 / loop_step, app.pieces, bench::load_average());
    if (app.pieces != generated) {
        std::printf("note: %zu of %zu tokens made a piece of their own; the rate counts pieces\n",
                    app.pieces, generated);
    }

    // The decoder alone once more, on from where the answer left the cache, so
    // that a change of load during the runs shows.
    double after = 0.0;
    {
        auto slot = job.llm.engine->lock();
        llm::LlmEngine& loaded = **slot;
        const std::size_t position =
            std::visit([](const auto& model) { return model.cached_positions(); }, loaded.model);
        auto stepped = decoder_steps(loaded, decoder_scores, position, steps);
        if (!stepped) return fail_with(stepped.error());
        after = *stepped;
    }
    std::printf("decoder again : %.3f tokens/s (load %.1f)\n", 1.0 / after, bench::load_average());

    const double decoder_step = (*before + after) / 2.0;
    std::printf(
        "the loop adds %.1f%% per generated token (against the mean of both decoder runs) and "
        "%.1f%% to the first token (target: at most 5%%)\n",
        100.0 * (loop_step - decoder_step) / decoder_step,
        100.0 * (loop_first - decoder_first) / decoder_first);

    for (const auto& [name, scores] :
         {std::pair{"the decoder's scores", decoder_scores},
          std::pair{"widely spread scores", normal_scores(decoder_scores.size())}}) {
        const double work = loop_work_per_token(*tokenizer, scores, prompt_ids, 64);
        std::printf(
            "loop work alone on %s: %.3f ms per token, %.2f%% of the decoder's step "
            "(load %.1f)\n",
            name, 1e3 * work, 100.0 * work / decoder_step, bench::load_average());
    }
    return 0;
}

}  // namespace
}  // namespace app_lib

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::size_t generated = 64, excerpts = 8;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--tokens") == 0) generated = std::stoul(argv[++i]);
        if (std::strcmp(argv[i], "--excerpts") == 0) excerpts = std::stoul(argv[++i]);
    }
    return app_lib::run(generated, excerpts);
}
