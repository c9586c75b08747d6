// Speech transcriber speed on the CPU with random weights of Whisper's base
// shape: the encoder over one 30-second window, greedy decoding of a window's
// 224 tokens, and the whole transcription of 60 seconds of audio (two windows,
// decoding, features and file reading included).
//
// The encoder reports its rate of matrix-product work beside the sgemm
// ceiling (the same products through OpenBLAS, matmul_transposed); the decoder
// reports tokens per second beside the bound that memory bandwidth sets: every
// step reads the decoder's weights, the token table of the output and the
// window's cached keys and values once, at the read rate measured here.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <stdexcept>

#include "load_average.h"
#include "ml/cpu_features.h"
#include "ml/kernels.h"
#include "platform/parallel.h"
#include "read_bandwidth.h"
#include "semantic/whisper_transcriber/whisper_transcriber.h"
#include "sgemm_ceiling.h"
#include "support/audio_fixtures.h"
#include "support/temp_dir.h"
#include "support/whisper_model_files.h"

namespace app_lib::semantic::whisper_transcriber {
namespace {

using Clock = std::chrono::steady_clock;
using bench::flops;
using bench::load_average;
using bench::Product;
using bench::sgemm_seconds;

// The handle is declared after the directory, so it is destroyed first, while the TempDir its
// model was loaded from still exists.
struct Generated {
    test::TempDir temp;
    std::unique_ptr<WhisperHandle> handle;
};

// Writes and loads the model on the first call and returns the same one afterwards, so the cost of
// generating it is paid once. There is no benchmark state here to report an error to, so a failure
// throws; the static then stays unset and the next call would try again.
const Generated& model() {
    static const auto generated = [] {
        auto g = std::make_unique<Generated>();
        if (auto written = test::write_whisper_model(g->temp.path(), test::whisper_base_shape());
            !written) {
            throw std::runtime_error(written.error().message());
        }
        auto loaded = load_whisper_transcriber(g->temp.path(), true);
        if (!loaded) throw std::runtime_error(loaded.error().message());
        g->handle = std::make_unique<WhisperHandle>(make_whisper_handle(std::move(*loaded)));
        return g;
    }();
    return *generated;
}

// Each entry is {rows, inner size, columns}. A convolution of width 3 counts as a product whose
// inner size is three neighbouring frames' channels. Each encoder layer then adds the query, key
// and value projections as one product of 3 * d columns, the attention's output projection, and
// the two feed-forward products.
std::vector<Product> encoder_products(const ml::WhisperConfig& c) {
    const size_t d = c.d_model, frames = c.feature_frames(), positions = c.max_source_positions;
    std::vector<Product> products = {{frames, 3 * c.num_mel_bins, d}, {positions, 3 * d, d}};
    for (size_t i = 0; i < c.encoder_layers; ++i) {
        products.insert(products.end(), {{positions, d, 3 * d},
                                         {positions, d, d},
                                         {positions, d, c.encoder_ffn_dim},
                                         {positions, c.encoder_ffn_dim, d}});
    }
    // The keys and values of the decoder's cross-attention depend only on the window, so they are
    // counted once here as encoder work and not per decoded token.
    for (size_t i = 0; i < c.decoder_layers; ++i) products.push_back({positions, d, 2 * d});
    return products;
}

// A 440 Hz sine at 16,000 samples a second, peaking at 0.3: sample 0 is 0 and sample 9, about a
// quarter period in, is close to 0.3.
std::vector<float> tone_window() {
    std::vector<float> window(kWindowSamples);
    for (size_t n = 0; n < window.size(); ++n) {
        window[n] = 0.3f * static_cast<float>(std::sin(2 * std::numbers::pi * 440 * n / 16000.0));
    }
    return window;
}

// The features are computed before the loop, so the timed part is the encoder alone. The rates
// come from the fastest iteration, the one least disturbed by other load.
void BM_WhisperEncoderWindow(benchmark::State& state) {
    auto transcriber = model().handle->get()->lock();
    const ml::WhisperConfig& config = transcriber->model.config();
    transcriber->spectrogram.compute(tone_window(), kFeatureFrames, transcriber->features);
    double best = 1e30;
    for (auto _ : state) {
        const auto start = Clock::now();
        if (!transcriber->model.encode(transcriber->features, transcriber->workspace)) {
            state.SkipWithError("encoder failed");
            return;
        }
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(elapsed);
        best = std::min(best, elapsed);
    }
    const auto products = encoder_products(config);
    const double work = flops(products);
    // The reference products run after the loop and stay out of the measured time. The work
    // cancels out of the percentage: if they take 0.4 s and the best encode takes 0.5 s, the
    // encoder reaches 80% of the ceiling.
    const double ceiling = work / sgemm_seconds(products);
    state.counters["best_ms"] = best * 1e3;
    state.counters["gflops"] = work / best / 1e9;
    state.counters["sgemm_gflops"] = ceiling / 1e9;
    state.counters["of_ceiling_pct"] = 100 * (work / best) / ceiling;
    state.counters["load_avg"] = load_average();
    state.SetLabel(std::string(ml::cpu_kernel_family()));
}

void BM_WhisperDecoderTokens(benchmark::State& state) {
    auto transcriber = model().handle->get()->lock();
    const ml::WhisperConfig& c = transcriber->model.config();
    transcriber->spectrogram.compute(tone_window(), kFeatureFrames, transcriber->features);
    // The decoder steps below use the same workspace, so the window has to be encoded first; this
    // happens once, untimed.
    if (!transcriber->model.encode(transcriber->features, transcriber->workspace)) {
        state.SkipWithError("encoder failed");
        return;
    }
    // The last three ids stay within the vocabulary whatever its size, provided it has at least
    // three entries.
    const uint32_t prompt[] = {static_cast<uint32_t>(c.vocab_size - 3),
                               static_cast<uint32_t>(c.vocab_size - 2),
                               static_cast<uint32_t>(c.vocab_size - 1)};
    double best = 1e30;
    for (auto _ : state) {
        std::vector<uint32_t> tokens(std::begin(prompt), std::end(prompt));
        const auto start = Clock::now();
        // No end token is looked for, so every iteration decodes the same number of tokens and the
        // rate below can divide by a constant.
        for (size_t step = 0; step < kMaxDecodedTokens; ++step) {
            if (!transcriber->model.next_token_logits(tokens, transcriber->workspace,
                                                      transcriber->logits)) {
                state.SkipWithError("decoder failed");
                return;
            }
            const auto& logits = transcriber->logits;
            // Greedy choice: the index of the largest logit is the token id, the first one on a
            // tie. It joins the list that the next step receives.
            tokens.push_back(
                static_cast<uint32_t>(std::ranges::max_element(logits) - logits.begin()));
        }
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(elapsed);
        best = std::min(best, elapsed);
    }
    const size_t d = c.d_model;
    // Six d * d matrices per layer: four for self-attention, but only query and output for
    // cross-attention, whose keys and values are cached. With d = 512 and a feed-forward size of
    // 2,048, a layer has 3,670,016 weights.
    const double weights = c.decoder_layers * (6.0 * d * d + 2.0 * d * c.decoder_ffn_dim) +
                           static_cast<double>(c.vocab_size) * d;
    const double cache = c.decoder_layers * 2.0 * d * c.max_source_positions;
    const double bytes_per_token = (weights + cache) * sizeof(float);
    // At 20 GB/s and 200 MB read per token, for example, the bound is 100 tokens per second.
    const double bound = bench::read_bandwidth_gbs() * 1e9 / bytes_per_token;
    const double rate = kMaxDecodedTokens / best;
    state.counters["tokens_per_s"] = rate;
    state.counters["bandwidth_bound_tokens_per_s"] = bound;
    state.counters["of_bound_pct"] = 100 * rate / bound;
    state.counters["load_avg"] = load_average();
}

// The audio file is written before the loop, so only reading it is timed. A 30-second window holds
// 13,200 whole periods of the tone, so the two copies join without a jump.
void BM_WhisperTranscribe60s(benchmark::State& state) {
    const Generated& generated = model();
    std::vector<float> audio;
    for (int i = 0; i < 2; ++i) {
        const auto window = tone_window();
        audio.insert(audio.end(), window.begin(), window.end());
    }
    const auto path = generated.temp.path() / "minute.wav";
    test::write_float_wav(path, audio, 1, 16000);
    for (auto _ : state) {
        auto transcript = transcribe_audio_file(*generated.handle, path);
        if (!transcript) {
            state.SkipWithError(transcript.error().message().c_str());
            return;
        }
        benchmark::DoNotOptimize(transcript);
    }
    state.counters["load_avg"] = load_average();
}

// The encoder and decoder benchmarks set their own iteration times, which UseManualTime makes the
// reported ones; the transcription relies on the library's timer.
BENCHMARK(BM_WhisperEncoderWindow)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WhisperDecoderTokens)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WhisperTranscribe60s)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace app_lib::semantic::whisper_transcriber

BENCHMARK_MAIN();
