// Speed of a streamed answer on the CPU: the registry's 3B shape (random Q4_K_M
// weights) answering over an answer prompt of 8 excerpts (about 2,500 tokens),
// with a byte-level tokenizer of the model's full vocabulary (random merges).
//
// Prints the decoder's own figures for the same prompt (one pass over the prompt,
// then single-token steps) beside those of the answer's generation loop
// (sampling with the repeat penalty and top-p, decoding after every step, the
// stop-phrase hook and `qa-token`), and the share the loop adds per token.
//
//   bench_answer_stream [--tokens N]
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "lib/json.h"
#include "llm/answer.h"
#include "llm/generation.h"
#include "llm/registry.h"
#include "support/temp_dir.h"
#include "support/test_decoder.h"
#include "tokenizer/byte_level.h"
#include "tokenizer/unicode.h"

namespace app_lib {
namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string byte_symbols(std::string_view bytes) {
    std::string symbols;
    for (const char byte : bytes) {
        tokenizer::unicode::append(
            symbols, tokenizer::byte_level::byte_code_points()[static_cast<unsigned char>(byte)]);
    }
    return symbols;
}

// A Qwen-style byte-level BPE tokenizer with `vocab_size` ids: the 256 byte
// symbols, merges that spell out every word of `text` (so that it splits into
// about as many tokens as under a real vocabulary), random merges of existing
// tokens for the rest, and the three special tokens last.
class SyntheticTokenizer {
  public:
    std::string build(std::size_t vocab_size, std::string_view text) {
        for (const char32_t cp : tokenizer::byte_level::byte_code_points()) {
            std::string symbol;
            tokenizer::unicode::append(symbol, cp);
            add(symbol);
        }
        for (const std::string& word : words(text)) {
            std::string prefix = byte_symbols(word.substr(0, 1));
            for (std::size_t i = 1; i < word.size(); ++i) {
                prefix = merge(prefix, byte_symbols(word.substr(i, 1)));
            }
        }
        std::mt19937_64 random(3);
        const std::size_t regular = vocab_size - 3;
        while (tokens_.size() < regular) {
            std::uniform_int_distribution<std::size_t> any(0, tokens_.size() - 1);
            const std::string& left = tokens_[any(random)];
            const std::string& right = tokens_[any(random)];
            if (left.size() + right.size() <= 16) merge(left, right);
        }
        json::Json tokenizer = json::Json::parse(std::ifstream(
            fs::path(QS_FIXTURES_DIR) / "tokenizer" / "qwen_bpe.json", std::ios::binary));
        json::Json vocab = json::Json::object();
        for (std::size_t id = 0; id < tokens_.size(); ++id) vocab[tokens_[id]] = id;
        tokenizer["model"]["vocab"] = std::move(vocab);
        tokenizer["model"]["merges"] = std::move(merges_);
        std::size_t id = regular;
        for (json::Json& added : tokenizer["added_tokens"]) added["id"] = id++;
        return tokenizer.dump();
    }

  private:
    // Runs of letters, each also with the blank before it.
    static std::set<std::string> words(std::string_view text) {
        std::set<std::string> found;
        std::string word;
        for (const char c : text) {
            if (std::isalpha(static_cast<unsigned char>(c))) {
                word += c;
                continue;
            }
            if (word.size() > 1) {
                found.insert(word);
                found.insert(" " + word);
            }
            word.clear();
        }
        return found;
    }

    void add(const std::string& token) {
        if (known_.insert(token).second) tokens_.push_back(token);
    }
    std::string merge(const std::string& left, const std::string& right) {
        std::string merged = left + right;
        if (!known_.contains(merged)) {
            merges_.push_back(left + " " + right);
            add(merged);
        }
        return merged;
    }

    std::vector<std::string> tokens_;
    std::set<std::string> known_;
    json::Json merges_ = json::Json::array();
};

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

// Counts the pieces and notes when the first one left.
class TimingApp final : public app::AppHandle {
  public:
    app::AppState& state() override { std::abort(); }
    runtime::Runtime& runtime() override { std::abort(); }
    Status emit(std::string_view, const json::OrderedJson&) override {
        if (pieces++ == 0) first_piece = Clock::now();
        return {};
    }
    std::size_t pieces = 0;
    Clock::time_point first_piece;
};

// The loop's own work per token without the decoder: the scores copied out,
// the repeat penalty and top-p sampling over the whole vocabulary, decoding every
// generated id, and the answer's hook. Single-threaded, so it is little
// disturbed by other load on the machine.
double loop_work_per_token(const tokenizer::Tokenizer& tokenizer, std::vector<std::uint32_t> tokens,
                           std::size_t vocab_size, std::size_t generated) {
    std::mt19937 random(11);
    std::normal_distribution<float> logit(0.0f, 2.5f);
    std::vector<float> logits(vocab_size), scores;
    for (float& value : logits) value = logit(random);
    llm::LogitsProcessor processor(llm::kSamplingSeed, 0.2, llm::kTopP);
    llm::AnswerStream stream;
    TimingApp app;
    const std::size_t prompt_length = tokens.size();
    std::string text;
    const auto start = Clock::now();
    for (std::size_t i = 0; i < generated; ++i) {
        scores.assign(logits.begin(), logits.end());
        tokens.push_back(processor.sample_next_token(scores, tokens).value());
        auto decoded = tokenizer.decode(std::span(tokens).subspan(prompt_length), true);
        if (decoded && decoded->size() > text.size()) {
            std::string previous = std::exchange(text, std::move(*decoded));
            const auto step = stream.grow(previous, text);
            (void)app.emit("qa-token",
                           json::OrderedJson{{"qa_id", "bench"}, {"token", step.piece}});
        }
        std::rotate(logits.begin(), logits.begin() + 7919, logits.end());  // a new best each step
    }
    return seconds_since(start) / static_cast<double>(generated);
}

int fail_with(const Error& error) {
    std::fprintf(stderr, "%s\n", error.message().c_str());
    return 1;
}

int run(std::size_t generated) {
    test::TempDir folder;
    const test::TestDecoderSpec spec = test::decoder_3b_shape();
    llm::LlmFiles files{.tokenizer = folder.path() / "tokenizer.json",
                        .weights = folder.path() / "decoder-3b.gguf",
                        .config = {}};
    TimingApp app;
    llm::AnswerJob job{.app = &app,
                       .llm = llm::new_llm_state(folder.path() / "models", true, "balanced"),
                       .history = {},
                       .question = "What do the reports say about the Berlin office move?",
                       .excerpts = excerpts(8, 1200),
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
    const double loop_work =
        loop_work_per_token(*tokenizer, prompt_ids, spec.config.vocab_size, generated);
    std::printf("loop work alone: %.2f ms per token\n", 1e3 * loop_work);

    std::printf("writing the 3B-shape GGUF file\n");
    if (auto written = test::write_decoder_gguf(files.weights, spec.config,
                                                test::random_decoder_tensors(spec));
        !written) {
        return fail_with(written.error());
    }

    const llm::LlmModelSpec& entry = *llm::find_llm_model("qwen2.5-3b-q4");
    auto engine = llm::build_llm_engine(entry, files, true);
    if (!engine) return fail_with(engine.error());

    // The decoder alone: the prompt pass, then single-token steps fed with the
    // highest score (the cheapest choice of a next token).
    (void)llm::forward_logits(*engine, std::span(prompt_ids).first(8), 0);  // touch the mapping
    llm::clear_model_cache(*engine);
    auto start = Clock::now();
    auto logits = llm::forward_logits(*engine, prompt_ids, 0);
    if (!logits) return fail_with(logits.error());
    const double decoder_first = seconds_since(start);
    start = Clock::now();
    for (std::size_t i = 0; i < generated; ++i) {
        const auto next =
            static_cast<std::uint32_t>(std::ranges::max_element(*logits) - logits->begin());
        logits = llm::forward_logits(*engine, std::span(&next, 1), prompt_ids.size() + i);
        if (!logits) return fail_with(logits.error());
    }
    const double decoder_steps = seconds_since(start);

    // The whole streamed answer on the same engine.
    {
        auto slot = job.llm.engine->lock();
        slot->emplace(std::move(*engine));
        job.llm.status->publish(llm::EngineStatus::Loaded{std::string(entry.id), Clock::now()});
    }
    start = Clock::now();
    auto answer = llm::generate_streamed_answer(job);
    const double loop_total = seconds_since(start);
    if (!answer) return fail_with(answer.error());
    const double loop_first = std::chrono::duration<double>(app.first_piece - start).count();
    const double loop_steps = loop_total - loop_first;

    std::printf("decoder alone : first token %.2f s | %.2f tokens/s\n", decoder_first,
                static_cast<double>(generated) / decoder_steps);
    std::printf("answer loop   : first token %.2f s | %.2f tokens/s | %zu qa-token events\n",
                loop_first, static_cast<double>(generated - 1) / loop_steps, app.pieces);
    if (app.pieces < generated / 2) {
        std::printf("note: the answer stopped early; the loop's rate covers fewer tokens\n");
    }
    const double per_token_decoder = decoder_steps / static_cast<double>(generated);
    const double per_token_loop = loop_steps / static_cast<double>(generated - 1);
    // Measured one after the other on a shared machine, the two runs above may
    // differ by load alone; the loop's own work is measured by itself as well.
    std::printf("loop work alone: %.1f%% of the decoder's step\n",
                100.0 * loop_work / per_token_decoder);
    std::printf(
        "the loop adds %.1f%% per generated token and %.1f%% to the first token "
        "(target: at most 5%%)\n",
        100.0 * (per_token_loop - per_token_decoder) / per_token_decoder,
        100.0 * (loop_first - decoder_first) / decoder_first);
    return 0;
}

}  // namespace
}  // namespace app_lib

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::size_t generated = 64;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--tokens") == 0) generated = std::stoul(argv[++i]);
    }
    return app_lib::run(generated);
}
