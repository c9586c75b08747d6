// The speech model's audio: decoded samples mixed down to one channel and
// brought to 16 kHz by linear interpolation (no low-pass filter).
#pragma once

#include <span>
#include <vector>

namespace app_lib::semantic::whisper_transcriber {

inline constexpr int kSpeechSampleRate = 16000;

// Every group of `channels` interleaved samples becomes their mean.
std::vector<float> mix_down(std::span<const float> interleaved, int channels);

// With r = 16000 / rate: floor(n · r) samples, sample j read at p = j / r from
// s[i] · (1 − f) + s[i + 1] · f (i = floor(p), f = p − i), s[i] at the last
// input sample, 0 past the end. A rate of 16000 returns the samples unchanged.
std::vector<float> resample_linear(std::span<const float> samples, int rate);

}  // namespace app_lib::semantic::whisper_transcriber
