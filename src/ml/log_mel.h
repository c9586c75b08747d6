// Log-mel features of a speech model, as Whisper defines them: a 400-sample
// periodic Hann window moved by 160 samples over the audio (reflect-padded by
// 200 samples at both ends, the last frame dropped), the power spectrum of each
// frame through the mel filter bank, log10 floored at 1e-10, every value raised
// to at least the maximum minus 8, then (value + 4) / 4. The short-time
// spectrum runs through FFTW (400 points is not a power of two).
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "lib/error.h"

namespace app_lib::ml {

inline constexpr size_t kMelFftSize = 400;
inline constexpr size_t kMelHop = 160;
inline constexpr size_t kMelBins = kMelFftSize / 2 + 1;  // 201 frequencies per frame

// The filter bank Whisper's models were trained with: n_mel triangular filters
// on the Slaney mel scale from 0 to 8 kHz over the 201 frequencies of a
// 400-point spectrum at 16 kHz, each scaled to unit area (n_mel × 201 values).
std::vector<float> slaney_mel_filters(size_t n_mel);

class LogMelSpectrogram {
  public:
    // `filters`: n_mel × 201 weights.
    static Result<LogMelSpectrogram> create(std::vector<float> filters, size_t n_mel);

    size_t n_mel() const { return n_mel_; }

    // features: n_mel rows of `frames` values (zero frames appended when the
    // audio yields fewer). At least kMelFftSize / 2 + 1 samples are needed for
    // the reflection at the edges; shorter audio is zero-padded to that first.
    void compute(std::span<const float> samples, size_t frames, std::vector<float>& features);

  private:
    LogMelSpectrogram(std::vector<float> filters, size_t n_mel)
        : filters_(std::move(filters)), n_mel_(n_mel) {}

    std::vector<float> filters_;
    size_t n_mel_ = 0;
    // Scratch of a computation, kept between calls.
    std::vector<float> padded_, power_, mel_;
};

}  // namespace app_lib::ml
