// Matrix products of the encoders' linear layers (text embedder, reranker) in
// 8-bit integers. The weights are rounded once, at load, from the floats the
// file stores to signed codes with one scale per output (per channel); each
// product rounds its activation rows to 8-bit codes with one scale per run of
// kRun (512) inputs of a row, so that a feature of unusual size coarsens only
// its own run. The integer sums of a run are exact in every family; the floats
// only scale them, so that a family's kernel and the scalar product of the
// same codes differ in float rounding alone.
//
// Packed layout: column panels of kPanelWidth outputs; within a panel, for
// each quad of inputs (4q … 4q + 3), the outputs' four codes one after another
// (the groups of four bytes that vpdpbusd multiplies), inputs past `in` zero.
// The AVX-512 VNNI kernel multiplies the activation codes plus 128 (unsigned)
// and takes 128 × each run's code sums back off. The AVX2 one multiplies
// unsigned activation codes over each run's range, less the run's zero point,
// with vpmaddubsw: its pairs of products are summed into 16 bits, saturating,
// so that its activation codes stay within kUnsignedLimit. The scalar
// reference sums the products plainly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stop_token>
#include <utility>
#include <vector>

#include "lib/error.h"
#include "ml/gemm.h"
#include "ml/tensor.h"

namespace app_lib::ml {

// The largest unsigned activation code of the AVX2 kernel: two products of
// one against weight codes of ±127 are at most 2 · 128 · 127 = 32,512, within
// vpmaddubsw's 16 bits. The weights keep their 8 bits: their rounding moves a
// reranker's scores more than the activations' does.
inline constexpr int kUnsignedLimit = 128;
static_assert(2 * kUnsignedLimit * 127 <= 32'767);

// How an activation row's codes stand for its values, in each run.
enum class Int8Codes : uint8_t {
    Signed,     // code × scale, within ±127
    Shifted,    // (code − 128) × scale, stored unsigned: vpdpbusd's unsigned side
    ZeroPoint,  // (code − the run's zero point) × scale, unsigned within kUnsignedLimit
};

class Int8Matrix {
  public:
    static constexpr size_t kPanelWidth = 32;
    // Inputs under one activation scale: also the cut of the inner dimension by
    // which a tile's sums are scaled into y, so longer runs cost fewer passes.
    static constexpr size_t kRun = 512;

    Int8Matrix() = default;

    // The weights of linear layers (each out_i × in, any dtype), stacked along the
    // output axis as PackedMatrix::pack stacks them.
    static Result<Int8Matrix> quantize(std::span<const Tensor* const> weights);
    static Result<Int8Matrix> quantize(const Tensor& weight);

    bool empty() const { return codes_ == nullptr; }
    size_t out() const { return out_; }
    size_t in() const { return in_; }
    size_t quads() const { return (in_ + 3) / 4; }
    size_t runs() const { return (in_ + kRun - 1) / kRun; }
    size_t panels() const { return (out_ + kPanelWidth - 1) / kPanelWidth; }

    // quads() × kPanelWidth × 4 codes.
    const int8_t* panel(size_t index) const {
        return codes_.get() + index * quads() * kPanelWidth * 4;
    }
    // kPanelWidth scales of the panel's outputs, zero past out().
    const float* scales(size_t index) const { return scales_.data() + index * kPanelWidth; }
    // runs() × kPanelWidth: −128 × the sum of each run's codes of each output.
    const int32_t* shift_sums(size_t index) const {
        return shift_sums_.data() + index * runs() * kPanelWidth;
    }
    // runs() × kPanelWidth: the sum of each run's codes of each output.
    const float* code_sums(size_t index) const {
        return code_sums_.data() + index * runs() * kPanelWidth;
    }
    // The code of output n for input k; its value is code × scale of output n.
    int8_t code(size_t n, size_t k) const {
        return panel(n / kPanelWidth)[(k / 4 * kPanelWidth + n % kPanelWidth) * 4 + k % 4];
    }
    float scale(size_t n) const { return scales_[n]; }

  private:
    struct Free {
        void operator()(int8_t* data) const;
    };
    size_t out_ = 0, in_ = 0;
    std::unique_ptr<int8_t[], Free> codes_;  // cache-line aligned
    std::vector<float> scales_, code_sums_;
    std::vector<int32_t> shift_sums_;
};

// Activation rows rounded for a product, kept by the caller so that a pass
// allocates nothing once they have grown to its largest product. The codes are
// stored in tiles of kTileRows rows, the rows a kernel takes at once: within a
// tile, for each quad of inputs, each row's four codes one after another, so
// that a kernel reads its activations as one stream beside the panel's.
class Int8Rows {
  public:
    static constexpr size_t kTileRows = 12;

    // Codes of rows × in values of x (rows ldx apart) in runs of Int8Matrix::kRun:
    // Signed and Shifted ones under the scale max |x| / 127 of their run,
    // ZeroPoint ones under (max − min) / kUnsignedLimit of the run's range
    // (zero included) with the code of zero as its zero point.
    void quantize(const float* x, size_t rows, size_t ldx, size_t in, Int8Codes codes);

    // For a product that rounds its outputs as it finishes them: the shape of
    // quantize, whose runs round_run then fills, each once, in any order.
    void resize(size_t rows, size_t in, Int8Codes codes);
    // Run `run` of row m from its values (Int8Matrix::kRun of them, fewer for the
    // last run of a row), rounded as quantize rounds them.
    void round_run(size_t m, size_t run, const float* values);
    // Every run of rows [begin, end), row m read at x + m · ldx.
    void round_rows(size_t begin, size_t end, const float* x, size_t ldx);

    size_t rows() const { return rows_; }
    Int8Codes codes() const { return codes_form_; }
    // The codes of rows [kTileRows · t, kTileRows · (t + 1)): quads × kTileRows × 4
    // of them (past `in`, those of zero). The rows after the last, up to a
    // whole tile, are zeros: codes, scales and zero points.
    const int8_t* tile(size_t t) const { return codes_.data() + t * tile_bytes_; }
    size_t tile_bytes() const { return tile_bytes_; }
    // The code stored for input k of row m.
    int8_t code(size_t m, size_t k) const { return *code_at(m, k); }
    // A row's scales, one per run.
    const float* scales(size_t m) const { return scales_.data() + m * runs_; }
    // A row's zero points, one per run (ZeroPoint codes; zeros otherwise).
    const int32_t* zero_points(size_t m) const { return zero_points_.data() + m * runs_; }
    // The code of input k of row m less the code of zero: the value in steps
    // of the run's scale.
    int32_t level(size_t m, size_t k) const;
    // The value input k of row m was rounded to.
    float value(size_t m, size_t k) const;

  private:
    const int8_t* code_at(size_t m, size_t k) const {
        return tile(m / kTileRows) + (k / 4 * kTileRows + m % kTileRows) * 4 + k % 4;
    }
    int8_t* code_at(size_t m, size_t k) {
        return const_cast<int8_t*>(std::as_const(*this).code_at(m, k));
    }

    size_t rows_ = 0, in_ = 0, runs_ = 0, tile_bytes_ = 0;
    Int8Codes codes_form_ = Int8Codes::Signed;
    std::vector<int8_t> codes_;
    std::vector<float> scales_;
    std::vector<int32_t> zero_points_;
};

// y (rows × out, rows ldy apart) = x (rows × in, rows ldx apart) · Wᵀ, finished by
// the epilogue as gemm finishes it. `activations` holds the rounded activations
// afterwards. With `y_rounded`, y's rows are also rounded into it as the next
// product's input, while each piece still holds them in cache (the pieces then
// take whole rows). Split over the kernel pool in blocks of rows and runs of
// panels. Once `stop` is requested, the pieces not yet begun are skipped and
// y is left unfinished: the caller drops it.
void int8_gemm(const float* x, size_t rows, size_t ldx, const Int8Matrix& w,
               const GemmEpilogue& epilogue, float* y, size_t ldy, Int8Rows& activations,
               Int8Rows* y_rounded = nullptr, std::stop_token stop = {});
// The same product of activations rounded already (by int8_round_rows, or as
// the output of another product) for the kernels this product takes.
void int8_gemm(const Int8Rows& x, const Int8Matrix& w, const GemmEpilogue& epilogue, float* y,
               size_t ldy, Int8Rows* y_rounded = nullptr, std::stop_token stop = {});
// The product with its outputs rounded for the next product in place of being
// stored as floats: the codes and scales that rounding int8_gemm's y would
// give, without y's round trip through memory. The epilogue takes a bias and
// an activation (a residual or a norm needs whole float rows).
void int8_gemm_rounded(const Int8Rows& x, const Int8Matrix& w, const GemmEpilogue& epilogue,
                       Int8Rows& y, std::stop_token stop = {});
// The activations' codes that the current family's products take.
Int8Codes int8_activation_codes();
// Rows of floats rounded as the products take them.
void int8_round_rows(const float* x, size_t rows, size_t ldx, size_t in, Int8Rows& rounded);
// y = x · Wᵀ, x's rows rounded in two terms (their codes, then the codes of
// what those miss), so that it comes about as close as a float product: for
// a few rows whose error many would share, such as a sequence's mean that its
// tokens' rows were taken less. y holds 2 · rows rows, ldy apart: the first
// `rows` the product, the rest the second term's part of it; `terms` the two
// terms' codes, one row after another.
void int8_gemm_fine(const float* x, size_t rows, size_t ldx, const Int8Matrix& w, float* y,
                    size_t ldy, Int8Rows& terms);

namespace reference {
// The scalar product of x rounded as the current family's products round it.
void int8_gemm(const float* x, size_t rows, size_t ldx, const Int8Matrix& w,
               const GemmEpilogue& epilogue, float* y, size_t ldy, Int8Rows& activations);
}  // namespace reference

}  // namespace app_lib::ml
