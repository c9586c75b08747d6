// The Moondream 2 vision-language model: the vision encoder with its projection
// (moondream_vision.h) and the Phi text decoder with its key/value cache
// (phi_decoder.h), read from one weight file. An image enters the decoder as a
// run of embeddings spliced between token embeddings.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "ml/model_weights.h"
#include "ml/moondream_config.h"
#include "ml/moondream_vision.h"
#include "ml/phi_decoder.h"

namespace app_lib::ml {

class MoondreamModel {
  public:
    static Result<MoondreamModel> load(const ModelWeights& weights, const MoondreamConfig& config);

    const MoondreamConfig& config() const { return config_; }
    MoondreamVision& vision() { return vision_; }
    PhiDecoder& text() { return text_; }

    // Starts a new sequence: the embeddings of `before`, the image's (from
    // vision().encode), those of `after`, run through the decoder at once.
    // The logits of the position after them, valid until the decoder's next run.
    Result<std::span<const float>> start_with_image(std::span<const uint32_t> before,
                                                    std::span<const float> image,
                                                    std::span<const uint32_t> after);

  private:
    MoondreamModel(MoondreamConfig config, MoondreamVision vision, PhiDecoder text)
        : config_(config), vision_(std::move(vision)), text_(std::move(text)) {}

    MoondreamConfig config_;
    MoondreamVision vision_;
    PhiDecoder text_;
    std::vector<float> sequence_;
};

}  // namespace app_lib::ml
