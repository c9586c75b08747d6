// Slaney mel filters and the log-mel spectrogram through FFTW.
#include "ml/log_mel.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <mutex>
#include <numbers>

#include "ml/kernels.h"
#include "platform/parallel.h"

namespace app_lib::ml {
namespace {

// Turns 16 kHz audio into log-mel features. slaney_mel_filters builds a weight matrix that create
// can take, after checking its size and that the transform can be planned. compute then pads the
// audio, transforms windowed frames in parallel, multiplies their power spectra by the filters and
// rescales the logs. The plan and window are shared and built on first use, while the scratch
// vectors belong to the object, so calls to compute on one object must not overlap.
constexpr double kSampleRate = 16000;

// The Slaney scale: linear below 1 kHz, logarithmic above.
constexpr double kLinearHzPerMel = 200.0 / 3;
constexpr double kLogStartHz = 1000, kLogStartMel = kLogStartHz / kLinearHzPerMel;
// Each 27 mels above the start multiply the frequency by 6.4: mel 15 is 1000 Hz and mel 42 is 6400
// Hz.
const double kLogStep = std::log(6.4) / 27;

double hz_to_mel(double hz) {
    return hz < kLogStartHz ? hz / kLinearHzPerMel
                            : kLogStartMel + std::log(hz / kLogStartHz) / kLogStep;
}

double mel_to_hz(double mel) {
    return mel < kLogStartMel ? kLinearHzPerMel * mel
                              : kLogStartHz * std::exp(kLogStep * (mel - kLogStartMel));
}

// One plan serves every computation; FFTW's planner is not thread-safe, its
// execution with fresh arrays is.
fftwf_plan frame_plan() {
    static const fftwf_plan plan = [] {
        static std::mutex planner;
        std::lock_guard lock(planner);
        std::unique_ptr<float, decltype(&fftwf_free)> in(fftwf_alloc_real(kMelFftSize), fftwf_free);
        std::unique_ptr<fftwf_complex, decltype(&fftwf_free)> out(fftwf_alloc_complex(kMelBins),
                                                                  fftwf_free);
        // FFTW_ESTIMATE plans without running trial transforms, and the arrays can be freed
        // afterwards because each execution passes its own. FFTW_UNALIGNED is needed as those are
        // plain vectors without FFTW's alignment.
        return fftwf_plan_dft_r2c_1d(static_cast<int>(kMelFftSize), in.get(), out.get(),
                                     FFTW_ESTIMATE | FFTW_UNALIGNED);
    }();
    return plan;
}

const std::vector<float>& hann_window() {
    static const std::vector<float> window = [] {
        std::vector<float> w(kMelFftSize);
        for (size_t n = 0; n < kMelFftSize; ++n) {
            // Dividing by the size, not size - 1, makes the window periodic: w[0] is 0, w[200] is
            // 1 and w[399] equals w[1].
            w[n] = static_cast<float>(0.5 - 0.5 * std::cos(2 * std::numbers::pi * n / kMelFftSize));
        }
        return w;
    }();
    return window;
}

}  // namespace

std::vector<float> slaney_mel_filters(size_t n_mel) {
    // Filter m rises from edge m to edge m + 1 and falls to edge m + 2, so n_mel filters need two
    // extra edges.
    std::vector<double> edges(n_mel + 2);
    const double top = hz_to_mel(kSampleRate / 2);
    for (size_t i = 0; i < edges.size(); ++i) {
        edges[i] = mel_to_hz(top * static_cast<double>(i) / static_cast<double>(n_mel + 1));
    }
    std::vector<float> filters(n_mel * kMelBins);
    for (size_t m = 0; m < n_mel; ++m) {
        const double lower = edges[m], centre = edges[m + 1], upper = edges[m + 2];
        const double area = 2.0 / (upper - lower);
        for (size_t k = 0; k < kMelBins; ++k) {
            // Bins lie 40 Hz apart, from 0 to 8000 Hz.
            const double hz = kSampleRate / 2 * static_cast<double>(k) / (kMelBins - 1);
            const double rising = (hz - lower) / (centre - lower);
            const double falling = (upper - hz) / (upper - centre);
            // The lower slope wins, and it is negative outside the triangle, hence the clamp. With
            // edges 100, 200 and 300 Hz, bin 4 (160 Hz) gets min(0.6, 1.4) * 0.01 = 0.006.
            filters[m * kMelBins + k] =
                static_cast<float>(std::max(0.0, std::min(rising, falling)) * area);
        }
    }
    return filters;
}

Result<LogMelSpectrogram> LogMelSpectrogram::create(std::vector<float> filters, size_t n_mel) {
    if (n_mel == 0 || filters.size() != n_mel * kMelBins) {
        return fail("a mel filter bank of {} filters needs {} weights, not {}", n_mel,
                    n_mel * kMelBins, filters.size());
    }
    // Checked here because compute uses the same plan without testing it.
    if (frame_plan() == nullptr)
        return fail("FFTW could not plan a {}-point spectrum", kMelFftSize);
    return LogMelSpectrogram(std::move(filters), n_mel);
}

void LogMelSpectrogram::compute(std::span<const float> samples, size_t frames,
                                std::vector<float>& features) {
    constexpr size_t half = kMelFftSize / 2;
    // Reflected at both ends, as a centred short-time transform pads.
    const size_t length = std::max(samples.size(), half + 1);
    padded_.assign(length + 2 * half, 0.0f);
    std::copy(samples.begin(), samples.end(), padded_.begin() + half);
    for (size_t i = 1; i <= half; ++i) {
        // The edge sample itself is not repeated: index 199 copies 201, around the first sample at
        // 200. The minimum length of 201 keeps both reflections inside the signal.
        padded_[half - i] = padded_[half + i];
        padded_[half + length - 1 + i] = padded_[half + length - 1 - i];
    }
    // A centred transform yields length / hop + 1 frames; the last is dropped.
    const size_t computed = std::min(frames, length / kMelHop);
    power_.resize(computed * kMelBins);
    const fftwf_plan plan = frame_plan();
    const std::vector<float>& window = hann_window();
#pragma omp parallel num_threads(platform::threads_for(computed* kMelFftSize * 16))
    {
        std::vector<float> frame(kMelFftSize);
        std::vector<std::complex<float>> spectrum(kMelBins);
#pragma omp for schedule(static)
        for (size_t t = 0; t < computed; ++t) {
            const float* source = padded_.data() + t * kMelHop;
            for (size_t n = 0; n < kMelFftSize; ++n) frame[n] = source[n] * window[n];
            fftwf_execute_dft_r2c(plan, frame.data(),
                                  reinterpret_cast<fftwf_complex*>(spectrum.data()));
            float* power = power_.data() + t * kMelBins;
            for (size_t k = 0; k < kMelBins; ++k) power[k] = std::norm(spectrum[k]);
        }
    }
    mel_.resize(computed * n_mel_);
    if (computed > 0) {
        matmul_transposed(power_.data(), computed, kMelBins, filters_.data(), n_mel_, nullptr,
                          mel_.data());
    }
    // The peak is taken over all computed frames, so the clamp below has to wait for a second
    // pass.
    float top = -std::numeric_limits<float>::infinity();
    for (float& v : mel_) {
        v = std::log10(std::max(v, 1e-10f));
        top = std::max(top, v);
    }
    // Frames past the computed ones stay exactly 0; they do not pass through the log scaling.
    features.assign(n_mel_ * frames, 0.0f);
    for (size_t t = 0; t < computed; ++t) {
        for (size_t m = 0; m < n_mel_; ++m) {
            // Also transposes from frame order to mel rows. With top = 1, a value of -10 is raised
            // to -7 and becomes -0.75, while the peak becomes 1.25.
            features[m * frames + t] = (std::max(mel_[t * n_mel_ + m], top - 8.0f) + 4.0f) / 4.0f;
        }
    }
}

}  // namespace app_lib::ml
