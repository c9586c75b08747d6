// Moondream 2: loading both halves and splicing an image into the decoder's input.
#include "ml/moondream.h"

#include <algorithm>

namespace app_lib::ml {

// Builds the two halves from one set of weights after checking the shape, then starts sequences
// that contain an image. The image rows are laid between two runs of token embeddings in one
// buffer, which the decoder takes as a single run.
Result<MoondreamModel> MoondreamModel::load(const ModelWeights& weights,
                                            const MoondreamConfig& config) {
    if (auto valid = config.validate(); !valid) return fail(valid.error());
    auto vision = MoondreamVision::load(weights, config.vision, config.text.width);
    if (!vision) return fail(vision.error());
    auto text = PhiDecoder::load(weights, config.text);
    if (!text) return fail(text.error());
    return MoondreamModel(config, std::move(*vision), std::move(*text));
}

Result<std::span<const float>> MoondreamModel::start_with_image(std::span<const uint32_t> before,
                                                                std::span<const float> image,
                                                                std::span<const uint32_t> after) {
    const size_t width = config_.text.width;
    if (image.size() % width != 0) {
        return fail("{} image values are not whole rows of {}", image.size(), width);
    }
    // With width 2048, 5 ids, 729 image rows and 10 ids make 744 rows.
    sequence_.resize(before.size() * width + image.size() + after.size() * width);
    float* out = sequence_.data();
    if (auto s = text_.embed(before, out); !s) return fail(s.error());
    out = std::copy(image.begin(), image.end(), out + before.size() * width);
    if (auto s = text_.embed(after, out); !s) return fail(s.error());
    // The new sequence must begin at position 0; clearing after both lookups keeps the old one
    // when an id is refused.
    text_.clear_cache();
    return text_.forward(sequence_);
}

}  // namespace app_lib::ml
