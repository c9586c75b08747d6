// CPU kernels of the model library. Each operates on plain row-major float
// arrays and has a scalar version in `reference` beside it: the obvious code,
// kept for the tests that compare the two on odd sizes. The optimised versions
// use AVX2/FMA when the processor has it (else they fall back to the reference)
// and OpenMP or the kernel pool (platform/parallel.h) across rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stop_token>

#include "lib/error.h"
#include "ml/tensor.h"

namespace app_lib::ml {

// y (rows × out) = x (rows × in) · wᵀ + bias, with w an (out × in) F32 matrix
// (the layout of a linear layer's weight) and bias optional. Through cblas_sgemm,
// split over the OpenMP team; the first call sets OpenBLAS to one thread for the
// process, so that its own busy-waiting pool never competes with the team.
void matmul_transposed(const float* x, size_t rows, size_t in, const float* w, size_t out,
                       const float* bias, float* y);

// As matmul_transposed with a weight of any dtype (F32, F16, BF16 or a block type),
// multiplied without expanding it whole: rows are dequantized into cache as needed.
Status matmul_weight(const float* x, size_t rows, const Tensor& weight, const float* bias,
                     float* y);

// out (ids × width) = rows `ids` of `table` (vocabulary × width, any dtype).
Status embedding_lookup(const Tensor& table, std::span<const uint32_t> ids, float* out);

// x = LayerNorm(x + residual) row by row, residual optional.
void layer_norm(float* x, const float* residual, size_t rows, size_t width, const float* gamma,
                const float* beta, float eps);
// x = x / sqrt(mean(x²) + eps) · weight, row by row.
void rms_norm(float* x, size_t rows, size_t width, const float* weight, float eps);

void gelu_erf(float* x, size_t count);    // x · Φ(x), the exact form
void gelu_tanh(float* x, size_t count);   // the tanh approximation
void silu(float* x, size_t count);        // x / (1 + e^−x)
void quick_gelu(float* x, size_t count);  // x / (1 + e^(−1.702·x)), the sigmoid form
// gate = silu(gate) · up: the gated feed-forward's two halves met in one pass.
void silu_multiply(float* gate, const float* up, size_t count);

enum class Activation { None, GeluErf, GeluTanh, Silu, QuickGelu };
// One of the activations above on a short span, on the calling thread: for the
// epilogue of a kernel that already runs on a team.
void activate_span(Activation activation, float* x, size_t count);
void softmax_rows(float* x, size_t rows, size_t width);

// Scaled dot-product attention. Position t of batch row b of q starts at
// q + (b · q_len + t) · q_stride, head h at offset h · head_dim; k and v likewise
// with kv_len and kv_stride and kv_heads heads (query head h uses kv head
// h / (heads / kv_heads)); the output is laid out as q with out_stride.
struct AttentionArgs {
    const float* q = nullptr;
    const float* k = nullptr;
    const float* v = nullptr;
    float* out = nullptr;
    size_t batch = 1, heads = 1, kv_heads = 1, q_len = 0, kv_len = 0, head_dim = 0;
    size_t q_stride = 0, kv_stride = 0, out_stride = 0;
    // batch × kv_len; keys with 0 are masked (additively, with the lowest float, so
    // a row with every key masked averages all of them). May be null.
    const uint32_t* key_mask = nullptr;
    // Query t sees only keys up to kv_len − q_len + t (later keys get probability 0).
    bool causal = false;
    float scale = 1.0f;
    // packed_attention may round the products' operands (queries, keys, values,
    // probabilities) to bfloat16 where the processor multiplies those natively.
    bool bf16_products = false;
    // packed_attention attends with each sequence's first query alone (all its
    // keys still), read from row s of q and written to row s of out.
    bool first_queries_only = false;
    // packed_attention writes to row s of value_means (out_stride apart, laid
    // out as the outputs) the mean of the values each head of sequence s
    // attends to, and gives the outputs less that mean. The weights sum to
    // one, so that is the attention of the values less their mean: where a
    // sequence's tokens share most of their values, what an 8-bit product
    // rounds is then what differs between them.
    float* value_means = nullptr;
    // packed_attention skips the heads not yet begun once this is requested,
    // leaving the outputs unfinished for a caller that drops them.
    std::stop_token stop{};
};
void attention(const AttentionArgs& args);

// Attention of sequences packed one after another without padding: sequence s is
// rows starts[s] ... starts[s + 1] − 1 of q, k, v and out, which it attends to
// with no mask and no others. Of `layout` only the pointers, strides, heads,
// kv_heads, head_dim, scale, bf16_products, first_queries_only and value_means
// apply; an empty sequence leaves its output rows as they were and has means
// of zero.
void packed_attention(const AttentionArgs& layout, std::span<const size_t> starts);

// Rotary position embedding of x (tokens × heads × head_dim, rows `stride` apart),
// with cos and sin tables holding head_dim / 2 values per token.
enum class RopeLayout {
    Interleaved,  // rotates the pairs (2k, 2k + 1)
    Halves,       // rotates the pairs (k, k + head_dim / 2)
};
void rotary_embedding(float* x, size_t tokens, size_t heads, size_t head_dim, size_t stride,
                      const float* cos, const float* sin, RopeLayout layout);

// out (batch × width) = mean of the hidden rows (batch × seq × width) whose mask
// entry is nonzero; the count is floored at 1e-9 as a sentence embedder's is.
void mean_pool_masked(const float* hidden, const uint32_t* mask, size_t batch, size_t seq,
                      size_t width, float* out);
// Each row divided by its Euclidean length, floored at 1e-12.
void l2_normalize(float* x, size_t rows, size_t width);

namespace reference {
void matmul_transposed(const float* x, size_t rows, size_t in, const float* w, size_t out,
                       const float* bias, float* y);
Status matmul_weight(const float* x, size_t rows, const Tensor& weight, const float* bias,
                     float* y);
void layer_norm(float* x, const float* residual, size_t rows, size_t width, const float* gamma,
                const float* beta, float eps);
void rms_norm(float* x, size_t rows, size_t width, const float* weight, float eps);
void gelu_erf(float* x, size_t count);
void gelu_tanh(float* x, size_t count);
void silu(float* x, size_t count);
void quick_gelu(float* x, size_t count);
void silu_multiply(float* gate, const float* up, size_t count);
void activate_span(Activation activation, float* x, size_t count);
void softmax_rows(float* x, size_t rows, size_t width);
void attention(const AttentionArgs& args);
void packed_attention(const AttentionArgs& layout, std::span<const size_t> starts);
void rotary_embedding(float* x, size_t tokens, size_t heads, size_t head_dim, size_t stride,
                      const float* cos, const float* sin, RopeLayout layout);
void mean_pool_masked(const float* hidden, const uint32_t* mask, size_t batch, size_t seq,
                      size_t width, float* out);
void l2_normalize(float* x, size_t rows, size_t width);
}  // namespace reference

}  // namespace app_lib::ml
