// A stack of pre-norm transformer layers, the body of CLIP's two towers and of
// Whisper's audio encoder: x += attention(norm1(x)); x += fc2(act(fc1(norm2(x)))).
// The query, key and value projections run as one packed product (a key
// without bias gets zeros), the residual sums are taken in the products'
// epilogues, and attention is either causal or over the whole sequence.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "ml/kernels.h"
#include "ml/linear_layer.h"

namespace app_lib::ml {

// Names of one layer's tensors below "<prefix><index>.".
struct PreNormLayerNames {
    std::string attention;  // holds q_proj, k_proj, v_proj, out_proj
    std::string norm1, norm2, fc1, fc2;
    bool key_bias = true;
};

struct PreNormShape {
    size_t width = 0, inner = 0, layers = 0, heads = 0;
    float eps = 1e-5f;
    Activation activation = Activation::GeluErf;
};

// Buffers of a pass, grown to the longest sequence and kept between calls.
struct PreNormWorkspace {
    std::vector<float> hidden;  // tokens × width, the stream the layers update in place
    std::vector<float> normed, qkv, context, intermediate;
};

// The projections `parts` ("q_proj", "k_proj", "v_proj") of `width` inputs
// and outputs each under `attention`, stacked into one product; the key's bias
// is zeros when it has none.
Result<LinearLayer> load_attention_projections(const ModelWeights& weights,
                                               const std::string& attention,
                                               std::span<const char* const> parts, size_t width,
                                               bool key_bias);

class PreNormEncoder {
  public:
    static Result<PreNormEncoder> load(const ModelWeights& weights, const std::string& prefix,
                                       const PreNormLayerNames& names, const PreNormShape& shape);

    // workspace.hidden (tokens × width) in place.
    void forward(size_t tokens, bool causal, PreNormWorkspace& workspace) const;

  private:
    struct Layer {
        LinearLayer qkv, out, fc1, fc2;
        NormLayer norm1, norm2;
    };
    void run_layer(const Layer& layer, size_t tokens, bool causal,
                   PreNormWorkspace& workspace) const;

    PreNormShape shape_;
    std::vector<Layer> layers_;
};

// Multi-head attention of q (rows q_stride apart) over k and v (rows kv_stride
// apart), heads of width / heads values, into out (rows width apart).
void attend(const float* q, size_t q_stride, const float* k, const float* v, size_t kv_stride,
            size_t q_len, size_t kv_len, size_t width, size_t heads, bool causal, float* out);

}  // namespace app_lib::ml
