/*
 * Turns interleaved audio into mono and then changes its rate. mix_down has to run first, because
 * resample_linear takes neighbouring floats as consecutive moments of one channel. Both return a
 * new vector, even when nothing needs changing.
 */
#include "semantic/whisper_transcriber/audio_samples.h"

#include <cmath>

namespace app_lib::semantic::whisper_transcriber {

std::vector<float> mix_down(std::span<const float> interleaved, int channels) {
    if (channels <= 1) return {interleaved.begin(), interleaved.end()};
    const size_t width = static_cast<size_t>(channels);
    // The integer division drops an incomplete last group: 7 floats in 2 channels give 3 mono
    // samples.
    std::vector<float> mono(interleaved.size() / width);
    for (size_t i = 0; i < mono.size(); ++i) {
        float sum = 0;
        for (size_t c = 0; c < width; ++c) sum += interleaved[i * width + c];
        mono[i] = sum / static_cast<float>(channels);
    }
    return mono;
}

std::vector<float> resample_linear(std::span<const float> samples, int rate) {
    if (rate == kSpeechSampleRate) return {samples.begin(), samples.end()};
    const double ratio = static_cast<double>(kSpeechSampleRate) / rate;
    const size_t n = samples.size();
    std::vector<float> out(static_cast<size_t>(std::floor(static_cast<double>(n) * ratio)));
    for (size_t j = 0; j < out.size(); ++j) {
        // At 8000 Hz the ratio is 2, so 3 samples become 6. Output 3 reads position 1.5, halfway
        // between samples 1 and 2; output 5 reads 2.5 and, having no right neighbour, repeats
        // sample 2.
        const double position = static_cast<double>(j) / ratio;
        const size_t i = static_cast<size_t>(std::floor(position));
        const double f = position - static_cast<double>(i);
        if (i + 1 < n) {
            out[j] = static_cast<float>(samples[i] * (1 - f) + samples[i + 1] * f);
        } else if (i < n) {
            out[j] = samples[i];
        }
    }
    return out;
}

}  // namespace app_lib::semantic::whisper_transcriber
