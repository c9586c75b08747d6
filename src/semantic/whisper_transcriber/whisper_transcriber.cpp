// Loading of a speech model folder and the windowed greedy transcription.
#include "semantic/whisper_transcriber/whisper_transcriber.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "lib/utf8.h"
#include "ml/model_weights.h"
#include "semantic/embedder/embedder.h"
#include "semantic/whisper_transcriber/audio_decoder.h"
#include "semantic/whisper_transcriber/audio_samples.h"

namespace app_lib::semantic::whisper_transcriber {
namespace {

namespace fs = std::filesystem;

// 20 windows of 480000 samples at 16000 Hz make 600 seconds, the limit given to the decoder.
constexpr double kMaxSeconds =
    static_cast<double>(kMaxWindows * kWindowSamples) / kSpeechSampleRate;

struct SpecialTokens {
    uint32_t start, transcribe, no_timestamps, end;
};

// Looks up the ids that steer decoding and fails on the first one the vocabulary lacks. `names`
// must keep the field order of SpecialTokens, which is filled by position at the end.
Result<SpecialTokens> special_tokens(const tokenizer::Tokenizer& tokenizer) {
    std::array<uint32_t, 4> ids{};
    const std::array<const char*, 4> names = {"<|startoftranscript|>", "<|transcribe|>",
                                              "<|notimestamps|>", "<|endoftext|>"};
    for (size_t i = 0; i < names.size(); ++i) {
        const auto id = tokenizer.token_to_id(names[i]);
        if (!id) return fail("Token '{}' not found in vocabulary", names[i]);
        ids[i] = *id;
    }
    return SpecialTokens{ids[0], ids[1], ids[2], ids[3]};
}

// The first index of the largest logit.
uint32_t greedy_token(const std::vector<float>& logits) {
    return static_cast<uint32_t>(std::ranges::max_element(logits) - logits.begin());
}

// The text of one window of 16 kHz samples (zero-padded to a whole window).
Result<std::string> transcribe_window(WhisperTranscriber& t, std::span<const float> samples,
                                      const SpecialTokens& special) {
    // Refilling the whole buffer pads a short last window with silence and clears the previous
    // window's samples. `samples` must not exceed kWindowSamples, because the copy below does not
    // check the length.
    t.window.assign(kWindowSamples, 0.0f);
    std::ranges::copy(samples, t.window.begin());
    t.spectrogram.compute(t.window, kFeatureFrames, t.features);
    // Encoding must precede the token loop: next_token_logits receives no features, only the
    // tokens so far and this same workspace.
    if (auto encoded = t.model.encode(t.features, t.workspace); !encoded) {
        return fail(encoded.error());
    }
    // The prompt that opens each window's decoding. Its length is kept so that it can be cut off
    // before the text is made.
    std::vector<uint32_t> tokens = {special.start, special.transcribe, special.no_timestamps};
    const size_t prompt = tokens.size();
    // Each step passes the whole sequence and appends one token. Without an end token, the loop
    // stops at 3 + 224 = 227 tokens.
    for (size_t step = 0; step < kMaxDecodedTokens; ++step) {
        if (auto decoded = t.model.next_token_logits(tokens, t.workspace, t.logits); !decoded) {
            return fail(decoded.error());
        }
        const uint32_t next = greedy_token(t.logits);
        // Breaking before the push keeps the end token out of the decoded text.
        if (next == special.end) break;
        tokens.push_back(next);
    }
    // An end token in the first step means a window without text, which is an empty result and not
    // an error.
    if (tokens.size() == prompt) return std::string();
    auto text = t.tokenizer.decode(std::span(tokens).subspan(prompt), true);
    if (!text) return fail(text.error().context("Decode error"));
    return std::string(utf8::trim_whitespace(*text));
}

class LoadedSpeechTranscriber final : public SpeechTranscriber {
  public:
    explicit LoadedSpeechTranscriber(WhisperHandle handle) : handle_(std::move(handle)) {}
    Result<std::string> transcribe_audio_file(const fs::path& audio) override {
        // The namespace qualifier is needed: inside the class the bare name finds this
        // one-argument member and hides the free function.
        return whisper_transcriber::transcribe_audio_file(handle_, audio);
    }

  private:
    WhisperHandle handle_;
};

}  // namespace

WhisperHandle make_whisper_handle(WhisperTranscriber transcriber) {
    return std::make_shared<PoisonLock<WhisperTranscriber>>(std::move(transcriber));
}

Result<WhisperTranscriber> load_whisper_transcriber(const fs::path& folder, bool force_cpu) {
    const ml::DeviceChoice choice = ml::select_device(force_cpu);
    auto config = ml::read_whisper_config(folder / "config.json");
    if (!config) return fail(config.error().context("Failed to read Whisper config"));
    // compute is always asked for kFeatureFrames frames, so a model expecting another number is
    // refused here, before its weights are opened.
    if (config->feature_frames() != kFeatureFrames) {
        return fail("a Whisper model of {} encoder positions does not take 30-second windows",
                    config->max_source_positions);
    }
    auto weights = ml::ModelWeights::open(folder / "model.safetensors");
    if (!weights) return fail(weights.error());
    auto model = ml::WhisperModel::load(*weights, *config);
    if (!model) return fail(model.error());
    auto tokenizer = tokenizer::Tokenizer::from_file(folder / "tokenizer.json");
    if (!tokenizer) return fail(tokenizer.error().context("Failed to load Whisper tokenizer"));
    // The filter bank and the spectrogram take their bin count from the same config, which keeps
    // the features in the shape the model was loaded for.
    auto spectrogram = ml::LogMelSpectrogram::create(ml::slaney_mel_filters(config->num_mel_bins),
                                                     config->num_mel_bins);
    if (!spectrogram) return fail(spectrogram.error());
    // The members not listed start empty; transcribe_window sizes the sample buffer on its first
    // use.
    return WhisperTranscriber{std::move(*model), std::move(*tokenizer), choice.device,
                              std::move(*spectrogram)};
}

Result<std::string> transcribe_media(WhisperTranscriber& transcriber, const fs::path& path) {
    auto audio = decode_audio(path, kMaxSeconds);
    if (!audio) return fail(audio.error());
    const std::vector<float> samples =
        resample_linear(mix_down(audio->interleaved, audio->channels), audio->sample_rate);
    // A track that yields no samples gives an empty transcript, before any special token is looked
    // up.
    if (samples.empty()) return std::string();
    auto special = special_tokens(transcriber.tokenizer);
    if (!special) return fail(special.error());
    std::string transcript;
    // 35 seconds are 560000 samples: window 0 takes the first 480000 and window 1 the remaining
    // 80000. The bound on k also matters at the limit, where a 16 kHz file yields 9600001 samples,
    // the last being the decoder's extra one; without the bound it would open a 21st window.
    for (size_t k = 0; k < kMaxWindows && k * kWindowSamples < samples.size(); ++k) {
        const size_t begin = k * kWindowSamples;
        const size_t end = std::min(samples.size(), begin + kWindowSamples);
        auto text = transcribe_window(transcriber, std::span(samples).subspan(begin, end - begin),
                                      *special);
        // An error in any window discards the text of the windows before it.
        if (!text) return fail(text.error());
        // Skipping silent windows before the separator is added avoids doubled spaces.
        if (text->empty()) continue;
        if (!transcript.empty()) transcript += ' ';
        transcript += *text;
    }
    return transcript;
}

Result<std::string> transcribe_audio_file(const WhisperHandle& handle, const fs::path& path) {
    // The guard lives until the function returns, so file decoding also happens under the lock. A
    // poisoned lock is turned into an error before the transcriber is touched.
    auto transcriber = handle->lock();
    if (transcriber.poisoned()) return fail(embedder::lock_error());
    return transcribe_media(*transcriber, path);
}

std::shared_ptr<SpeechTranscriber> loaded_speech_transcriber(WhisperHandle handle) {
    return std::make_shared<LoadedSpeechTranscriber>(std::move(handle));
}

}  // namespace app_lib::semantic::whisper_transcriber
