// The speech transcriber: audio decoding through FFmpeg with the down-mix and
// the linear resampling, the read limit, empty and damaged files, and the
// windowed greedy transcript of the tiny reference model.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "semantic/whisper_transcriber/audio_decoder.h"
#include "semantic/whisper_transcriber/audio_samples.h"
#include "semantic/whisper_transcriber/whisper_transcriber.h"
#include "support/audio_fixtures.h"
#include "support/temp_dir.h"

namespace app_lib::semantic::whisper_transcriber {
namespace {

namespace fs = std::filesystem;
using testing::StartsWith;

const fs::path kModel = fs::path(QS_FIXTURES_DIR) / "ml" / "whisper_tiny";

// A fixture that cannot be opened or parsed makes the JSON library throw, which fails the test at
// once.
nlohmann::json expected() {
    std::ifstream file(kModel / "expected.json");
    return nlohmann::json::parse(file);
}

TEST(AudioSamples, ResamplingFollowsTheLinearFormulaAcrossRates) {
    // With r = 16000 / rate, output j is read at position j / r, between two neighbouring samples.
    // At 20000 Hz, output 1 reads position 1.25: 1 + 0.25 * (-1 - 1) = 0.5. The length is floor(7
    // * r), here floor(5.6) = 5.
    const std::vector<float> s = {0.0f, 1.0f, -1.0f, 0.5f, 0.25f, 2.0f, 4.0f};
    struct Case {
        int rate;
        std::vector<float> expected;
    };
    const Case cases[] = {
        {16000, s},                     // unchanged
        {32000, {0.0f, -1.0f, 0.25f}},  // every second sample: floor(7 / 2) of them
        {48000, {0.0f, 0.5f}},          // r = 1/3: samples 0 and 3
        {8000,
         {0.0f, 0.5f, 1.0f, 0.0f, -1.0f, -0.25f, 0.5f, 0.375f,  // r = 2: midpoints,
          0.25f, 1.125f, 2.0f, 3.0f, 4.0f, 4.0f}},              // the last sample held
        {20000, {0.0f, 0.5f, -0.25f, 0.3125f, 2.0f}},  // r = 0.8: reads at 0, 1.25, 2.5, ...
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        const std::vector<float> out = resample_linear(s, c.rate);
        ASSERT_EQ(out.size(), c.expected.size());
        for (size_t j = 0; j < out.size(); ++j) EXPECT_NEAR(out[j], c.expected[j], 1e-6f) << j;
    }
    // One second at 44.1 kHz becomes exactly one second at 16 kHz.
    EXPECT_EQ(resample_linear(std::vector<float>(44100, 0.1f), 44100).size(), 16000u);
    EXPECT_TRUE(resample_linear({}, 44100).empty());
}

TEST(AudioDecoder, StereoAt44kIsDecodedMixedAndResampled) {
    test::TempDir temp;
    std::vector<float> stereo;
    for (int i = 0; i < 44100; ++i) {
        stereo.push_back(0.5f);                       // left
        stereo.push_back(i % 2 == 0 ? -0.1f : 0.3f);  // right
    }
    test::write_float_wav(temp.path() / "stereo.wav", stereo, 2, 44100);
    auto audio = decode_audio(temp.path() / "stereo.wav", 600);
    ASSERT_TRUE(audio) << audio.error().message();
    EXPECT_EQ(audio->channels, 2);
    EXPECT_EQ(audio->sample_rate, 44100);
    // The WAV already holds floats, so decoding must return the very same values, left and right
    // alternating.
    EXPECT_EQ(audio->interleaved, stereo);
    const std::vector<float> mono = mix_down(audio->interleaved, audio->channels);
    ASSERT_EQ(mono.size(), 44100u);
    // Mixing down averages the channels of a frame: (0.5 - 0.1) / 2 = 0.2, then (0.5 + 0.3) / 2 =
    // 0.4. The alternating right channel would expose frames that are out of step.
    EXPECT_FLOAT_EQ(mono[0], 0.2f);
    EXPECT_FLOAT_EQ(mono[1], 0.4f);
    EXPECT_EQ(resample_linear(mono, audio->sample_rate).size(), 16000u);
}

TEST(AudioDecoder, ReadsNoFurtherThanTheLimitAndReportsDamage) {
    test::TempDir temp;
    test::write_noise(temp.path() / "five.flac", test::AudioContainer::flac, 5.0, 8000);
    auto limited = decode_audio(temp.path() / "five.flac", 2.0);
    ASSERT_TRUE(limited) << limited.error().message();
    // Two seconds and the one sample the interpolation reads past them.
    EXPECT_EQ(limited->interleaved.size(), 2u * 8000u + 1u);

    // The temporary stream closes at the end of the statement, so the file is complete before it
    // is decoded.
    std::ofstream(temp.path() / "noise.mp3", std::ios::binary) << std::string(3000, '\x5a');
    auto damaged = decode_audio(temp.path() / "noise.mp3", 600);
    ASSERT_FALSE(damaged);
    EXPECT_THAT(damaged.error().message(), StartsWith("Failed to probe audio format: "));
    auto missing = decode_audio(temp.path() / "missing.wav", 600);
    ASSERT_FALSE(missing);
    // A file that cannot be found gives the system's message without the probe prefix, which sets
    // it apart from damaged audio.
    EXPECT_EQ(missing.error().message(), "No such file or directory");
}

class WhisperTranscriberTest : public testing::Test {
  protected:
    // Loads the model anew for each test, so a lock poisoned in one does not reach another. If
    // loading fails, GoogleTest skips the test body, which may therefore use handle_ without
    // checking it.
    void SetUp() override {
        auto loaded = load_whisper_transcriber(kModel, true);
        ASSERT_TRUE(loaded) << loaded.error().message();
        handle_ = make_whisper_handle(std::move(*loaded));
    }
    WhisperHandle handle_;
    test::TempDir temp_;
};

TEST_F(WhisperTranscriberTest, AClipIsTranscribedFromItsGreedyTokens) {
    const nlohmann::json reference = expected();
    std::vector<float> samples(
        static_cast<size_t>(reference["tone"]["seconds"].get<double>() * 16000));
    // The clip is rebuilt as a sum of sines, where part[0] is the frequency and part[1] the
    // amplitude. Generating it at 16000 Hz leaves nothing to resample, so the samples match the
    // reference.
    for (size_t n = 0; n < samples.size(); ++n) {
        double value = 0;
        for (const auto& part : reference["tone"]["parts"]) {
            value += part[1].get<double>() *
                     std::sin(2 * std::numbers::pi * part[0].get<double>() * n / 16000);
        }
        samples[n] = static_cast<float>(value);
    }
    test::write_float_wav(temp_.path() / "clip.wav", samples, 1, 16000);
    const std::vector<uint32_t> greedy = reference["greedy_tokens"];
    // The lock is held for this statement alone; transcribe_audio_file takes the same lock later.
    auto expected_text = handle_->lock()->tokenizer.decode(greedy, true);
    ASSERT_TRUE(expected_text);

    auto transcript = transcribe_audio_file(handle_, temp_.path() / "clip.wav");
    ASSERT_TRUE(transcript) << transcript.error().message();
    std::string trimmed = *expected_text;
    // The transcript comes without surrounding blanks, so the decoded tokens are trimmed too. Text
    // of nothing but blanks also works: the first erase empties it, and npos + 1 wraps to 0 in the
    // second.
    trimmed.erase(0, trimmed.find_first_not_of(" \t\n\r"));
    trimmed.erase(trimmed.find_last_not_of(" \t\n\r") + 1);
    EXPECT_EQ(*transcript, trimmed);
    // The interface built on the same handle must give the same text as the direct call.
    EXPECT_EQ(*loaded_speech_transcriber(handle_)->transcribe_audio_file(temp_.path() / "clip.wav"),
              *transcript);
}

TEST_F(WhisperTranscriberTest, EmptyDamagedAndPoisonedCases) {
    test::write_float_wav(temp_.path() / "empty.wav", {}, 1, 16000);
    // A valid file without samples is a success with empty text, not an error.
    auto empty = transcribe_audio_file(handle_, temp_.path() / "empty.wav");
    ASSERT_TRUE(empty) << empty.error().message();
    EXPECT_EQ(*empty, "");

    // The text starts with the marker of an Ogg page but has no usable page behind it, so probing
    // has to fail.
    std::ofstream(temp_.path() / "broken.ogg", std::ios::binary) << "OggS but nothing more";
    auto broken = transcribe_audio_file(handle_, temp_.path() / "broken.ogg");
    ASSERT_FALSE(broken);
    EXPECT_THAT(broken.error().message(), StartsWith("Failed to probe audio format: "));

    try {
        // The lock needs a name to live until the throw: it is released while the exception
        // unwinds, and that is what poisons it. This step comes last because the handle stays
        // unusable afterwards.
        auto transcriber = handle_->lock();
        throw std::runtime_error("failure while transcribing");
    } catch (const std::runtime_error&) {
    }
    // The same file was transcribed without error above, so the failure comes from the lock and
    // not from the audio.
    EXPECT_EQ(transcribe_audio_file(handle_, temp_.path() / "empty.wav").error().message(),
              "Lock error: poisoned lock: another task failed inside");
}

TEST(WhisperLoading, ATokenizerWithoutTheSpecialTokensFailsTheTranscript) {
    test::TempDir temp;
    for (const char* name : {"config.json", "model.safetensors"}) {
        fs::copy_file(kModel / name, temp.path() / name);
    }
    // The config and weights still belong to the Whisper model; the tokenizer alone is exchanged
    // for one that lacks its special tokens.
    fs::copy_file(fs::path(QS_FIXTURES_DIR) / "tokenizer" / "clip_bpe.json",
                  temp.path() / "tokenizer.json");
    // Loading succeeds with this tokenizer, because the tokens are not looked up until a
    // transcript is made.
    auto loaded = load_whisper_transcriber(temp.path(), true);
    ASSERT_TRUE(loaded) << loaded.error().message();
    // A tenth of a second, 1600 samples at 16000 Hz, keeps the clip from being empty; an empty one
    // would return no text instead of reaching the tokens.
    test::write_float_wav(temp.path() / "tone.wav", std::vector<float>(1600, 0.1f), 1, 16000);
    auto transcript = transcribe_media(*loaded, temp.path() / "tone.wav");
    ASSERT_FALSE(transcript);
    EXPECT_EQ(transcript.error().message(),
              "Token '<|startoftranscript|>' not found in vocabulary");
}

}  // namespace
}  // namespace app_lib::semantic::whisper_transcriber
