// The CLIP dual encoder: a causal text transformer and a vision transformer over
// square patches, both pre-norm with quick GELU, each projected into one shared
// space. Weights are read with the hub's names ("text_model.encoder.layers.N.
// self_attn.q_proj.weight", "vision_model.embeddings.patch_embedding.weight",
// "visual_projection.weight", ...) and expanded to F32 in the packed layout of
// gemm.h at load, whatever the file stores.
//
// The patch embedding (a convolution whose stride is its kernel) runs as one
// product over the image's patches laid out as rows. The text feature is read
// at the position of the largest token id, the end-of-text token of CLIP's
// vocabulary, as the reference model does. Both features are returned as
// projected, not normalised. The buffers of a pass live in a ClipWorkspace that
// the caller keeps between calls.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "ml/clip_config.h"
#include "ml/linear_layer.h"
#include "ml/model_weights.h"
#include "ml/pre_norm_encoder.h"

namespace app_lib::ml {

class ClipWorkspace {
  private:
    friend class ClipModel;
    PreNormWorkspace layers;
    std::vector<float> patches, pooled;
};

class ClipModel {
  public:
    static Result<ClipModel> load(const ModelWeights& weights, const ClipConfig& config);

    const ClipConfig& config() const { return config_; }

    // pixels: channels × image_size × image_size values, planar. `features`
    // receives projection_dim values.
    Status embed_image(std::span<const float> pixels, ClipWorkspace& workspace,
                       std::vector<float>& features) const;
    // ids: 1 to max_positions token ids.
    Status embed_text(std::span<const uint32_t> ids, ClipWorkspace& workspace,
                      std::vector<float>& features) const;

  private:
    void gather_patches(std::span<const float> pixels, float* rows) const;
    // LayerNorm of one row, then the projection, into `features`.
    void project(const float* row, const NormLayer& norm, float eps, const LinearLayer& projection,
                 ClipWorkspace& workspace, std::vector<float>& features) const;

    ClipConfig config_;
    Tensor token_embedding_, text_positions_;
    PreNormEncoder text_;
    NormLayer final_norm_;
    LinearLayer text_projection_;
    Tensor class_embedding_, vision_positions_;
    LinearLayer patch_embedding_;
    NormLayer pre_norm_;
    PreNormEncoder vision_;
    NormLayer post_norm_;
    LinearLayer visual_projection_;
};

}  // namespace app_lib::ml
