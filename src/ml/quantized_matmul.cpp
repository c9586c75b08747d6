// Integer products of weight blocks with 8-bit activations: the activations'
// rounding, the scalar reference dots and the AVX2 ones (quantized_dots.inc)
// taken one weight row at a time, and the spreading of a product's weight rows
// over the kernel pool. The AVX2 family's tiles for many rows are in
// quantized_tiles_avx2.cpp; the AVX-512 VNNI family has kernels of its own for
// a decoder step (quantized_steps_vnni.cpp) and for many rows
// (quantized_tiles_vnni.cpp).
#include "ml/quantized_matmul.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "ml/block_codes_avx2.h"
#include "ml/half.h"
#include "ml/kernel_table.h"
#include "ml/kernels.h"
#include "ml/quant_blocks.h"
#include "ml/quantized_kernels.h"
#include "ml/simd_math.h"
#include "ml/thread_scratch.h"
#include "platform/parallel.h"

namespace app_lib::ml {
namespace quantized {

void quantize_run(const float* x, size_t length, float& scale, int8_t* codes, int32_t* sums) {
    float amax = 0;
    for (size_t j = 0; j < length; ++j) amax = std::max(amax, std::abs(x[j]));
    scale = amax / 127.0f;
    const float inverse = amax > 0 ? 127.0f / amax : 0.0f;
    std::fill(sums, sums + length / 16, 0);
    for (size_t j = 0; j < length; ++j) {
        codes[j] = static_cast<int8_t>(std::nearbyint(x[j] * inverse));
        sums[j / 16] += codes[j];
    }
}

// Rounded to nearest even as nearbyint does.
QS_AVX2 void quantize_run_avx2(const float* x, size_t length, float& scale, int8_t* codes,
                               int32_t* sums) {
    const __m256 sign = _mm256_set1_ps(-0.0f);
    __m256 amax = _mm256_setzero_ps();
    for (size_t i = 0; i < length; i += 8) {
        amax = _mm256_max_ps(amax, _mm256_andnot_ps(sign, _mm256_loadu_ps(x + i)));
    }
    const float top = simd::horizontal_max(amax);
    scale = top / 127.0f;
    const __m256 inverse = _mm256_set1_ps(top > 0 ? 127.0f / top : 0.0f);
    for (size_t at = 0; at < length; at += kRun) {
        __m256i q[4];
        for (size_t i = 0; i < 4; ++i) {
            q[i] = _mm256_cvtps_epi32(_mm256_mul_ps(_mm256_loadu_ps(x + at + 8 * i), inverse));
        }
        const __m256i halves[2] = {_mm256_add_epi32(q[0], q[1]), _mm256_add_epi32(q[2], q[3])};
        for (size_t h = 0; h < 2; ++h) {
            const __m128i folded = _mm_add_epi32(_mm256_castsi256_si128(halves[h]),
                                                 _mm256_extracti128_si256(halves[h], 1));
            const __m128i pairs = _mm_add_epi32(folded, _mm_unpackhi_epi64(folded, folded));
            sums[at / 16 + h] = _mm_cvtsi128_si32(pairs) + _mm_extract_epi32(pairs, 1);
        }
        // The packs interleave 128-bit lanes; the permutation puts the bytes back in order.
        const __m256i bytes =
            _mm256_packs_epi16(_mm256_packs_epi32(q[0], q[1]), _mm256_packs_epi32(q[2], q[3]));
        _mm256_storeu_si256(
            reinterpret_cast<__m256i*>(codes + at),
            _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)));
    }
}

void Activations::quantize(const float* x, size_t rows, size_t in, size_t run, RoundRun round) {
    rows_ = rows;
    in_ = in;
    const size_t runs = rows * in / run, per_run = run / kRun;
    codes_.resize(rows * in);
    scales_.resize(rows * in / kRun);
    sums_.resize(rows * in / 16);
    scaled_sums_.resize(rows * in / 16);
    const int threads = platform::threads_for(rows * in);
    const auto pieces = static_cast<size_t>(threads);
    platform::parallel_for(pieces, threads, [&](size_t piece) {
        for (size_t r = runs * piece / pieces; r < runs * (piece + 1) / pieces; ++r) {
            float scale;
            round(x + r * run, run, scale, codes_.data() + r * run, sums_.data() + r * run / 16);
            std::fill_n(scales_.begin() + static_cast<std::ptrdiff_t>(r * per_run), per_run, scale);
            for (size_t g = r * run / 16; g < (r + 1) * run / 16; ++g) {
                scaled_sums_[g] = scale * static_cast<float>(sums_[g]);
            }
        }
    });
}

}  // namespace quantized

namespace {

using quantized::Activations;
using quantized::kRun;
using quantized::RowRange;
using quantized::RowsKernel;
using Row = Activations::Row;

// ---- scalar reference dots: one weight row with one activation row ---------

float dot_scalar(const BlockQ8_0* w, Row a, size_t blocks) {
    float sum = 0;
    for (size_t b = 0; b < blocks; ++b) {
        int32_t dot = 0;
        for (size_t j = 0; j < kRun; ++j) dot += w[b].qs[j] * a.codes[kRun * b + j];
        sum += f16_to_f32(w[b].d) * a.scales[b] * static_cast<float>(dot);
    }
    return sum;
}

float dot_scalar(const BlockQ4_0* w, Row a, size_t blocks) {
    float sum = 0;
    for (size_t b = 0; b < blocks; ++b) {
        const int8_t* q = a.codes + kRun * b;
        int32_t dot = 0;
        for (size_t j = 0; j < 16; ++j)
            dot += (w[b].qs[j] & 0xf) * q[j] + (w[b].qs[j] >> 4) * q[j + 16];
        dot -= 8 * (a.sums[2 * b] + a.sums[2 * b + 1]);
        sum += f16_to_f32(w[b].d) * a.scales[b] * static_cast<float>(dot);
    }
    return sum;
}

float dot_scalar(const BlockQ4_K* w, Row a, size_t blocks) {
    float sum = 0;
    for (size_t b = 0; b < blocks; ++b) {
        const float d = f16_to_f32(w[b].d), dmin = f16_to_f32(w[b].dmin);
        for (size_t s = 0; s < 8; ++s) {
            const size_t run = 8 * b + s;
            uint8_t scale, min;
            k_scale_min(w[b].scales, s, scale, min);
            const uint8_t* codes = w[b].qs + 32 * (s / 2);
            const int shift = (s % 2) * 4;
            int32_t dot = 0;
            for (size_t j = 0; j < kRun; ++j)
                dot += ((codes[j] >> shift) & 0xf) * a.codes[kRun * run + j];
            sum += a.scales[run] *
                   (d * scale * static_cast<float>(dot) -
                    dmin * min * static_cast<float>(a.sums[2 * run] + a.sums[2 * run + 1]));
        }
    }
    return sum;
}

// Element e of a Q6_K half (0..127): its six-bit code.
int q6_code(const uint8_t* ql, const uint8_t* qh, size_t e) {
    const size_t l = e % 32, quarter = e / 32;
    const int low = (ql[l + 32 * (quarter % 2)] >> (4 * (quarter / 2))) & 0xf;
    return low | (((qh[l] >> (2 * quarter)) & 3) << 4);
}

float dot_scalar(const BlockQ6_K* w, Row a, size_t blocks) {
    float sum = 0;
    for (size_t b = 0; b < blocks; ++b) {
        const float d = f16_to_f32(w[b].d);
        for (size_t half = 0; half < 2; ++half) {
            const uint8_t* ql = w[b].ql + 64 * half;
            const uint8_t* qh = w[b].qh + 32 * half;
            for (size_t r = 0; r < 4; ++r) {
                const size_t run = 8 * b + 4 * half + r;
                int32_t dot = 0;
                for (size_t g = 0; g < 2; ++g) {
                    int32_t group = 0;
                    for (size_t j = 16 * g; j < 16 * g + 16; ++j) {
                        group += q6_code(ql, qh, 32 * r + j) * a.codes[kRun * run + j];
                    }
                    dot += w[b].scales[8 * half + 2 * r + g] * (group - 32 * a.sums[2 * run + g]);
                }
                sum += d * a.scales[run] * static_cast<float>(dot);
            }
        }
    }
    return sum;
}

// ---- scalar reference dots of the other types ---------------------------------
//
// A block unpacked into its unsigned codes in element order and, per group of
// kGroup elements, a scale and an offset: w_e = scale_g · code_e − offset_g.

template <size_t kElements, size_t kGroup>
struct Unpacked {
    static constexpr size_t kSize = kElements, kGroupSize = kGroup;
    uint8_t codes[kElements];
    float scale[kElements / kGroup], offset[kElements / kGroup];
};

// Codes of a 32-element block from its nibbles and, with qh, fifth bits.
template <typename Block>
void unpack_nibbles(const Block& b, uint8_t* codes) {
    uint32_t high = 0;
    if constexpr (requires { b.qh; }) std::memcpy(&high, b.qh, sizeof high);
    for (size_t j = 0; j < 16; ++j) {
        codes[j] = static_cast<uint8_t>((b.qs[j] & 0xf) | (((high >> j) & 1) << 4));
        codes[j + 16] = static_cast<uint8_t>((b.qs[j] >> 4) | (((high >> (j + 16)) & 1) << 4));
    }
}

Unpacked<32, 32> unpack(const BlockQ4_1& b) {
    Unpacked<32, 32> u;
    unpack_nibbles(b, u.codes);
    u.scale[0] = f16_to_f32(b.d);
    u.offset[0] = -f16_to_f32(b.m);
    return u;
}

Unpacked<32, 32> unpack(const BlockQ5_0& b) {
    Unpacked<32, 32> u;
    unpack_nibbles(b, u.codes);
    u.scale[0] = f16_to_f32(b.d);
    u.offset[0] = 16 * u.scale[0];
    return u;
}

Unpacked<32, 32> unpack(const BlockQ5_1& b) {
    Unpacked<32, 32> u;
    unpack_nibbles(b, u.codes);
    u.scale[0] = f16_to_f32(b.d);
    u.offset[0] = -f16_to_f32(b.m);
    return u;
}

Unpacked<256, 32> unpack(const BlockQ5_K& b) {
    Unpacked<256, 32> u;
    const float d = f16_to_f32(b.d), dmin = f16_to_f32(b.dmin);
    for (size_t s = 0; s < 8; ++s) {
        uint8_t scale, min;
        k_scale_min(b.scales, s, scale, min);
        u.scale[s] = d * scale;
        u.offset[s] = dmin * min;
        for (size_t l = 0; l < 32; ++l) {
            const uint8_t byte = b.qs[32 * (s / 2) + l];
            const int nibble = s % 2 == 0 ? byte & 0xf : byte >> 4;
            u.codes[32 * s + l] = static_cast<uint8_t>(nibble | (((b.qh[l] >> s) & 1) << 4));
        }
    }
    return u;
}

// The two low bits of element e of a Q2_K or Q3_K block.
uint8_t low_two_bits(const uint8_t* qs, size_t e) {
    return static_cast<uint8_t>((qs[32 * (e / 128) + e % 32] >> (2 * (e % 128 / 32))) & 3);
}

Unpacked<256, 16> unpack(const BlockQ2_K& b) {
    Unpacked<256, 16> u;
    const float d = f16_to_f32(b.d), dmin = f16_to_f32(b.dmin);
    for (size_t g = 0; g < 16; ++g) {
        u.scale[g] = d * (b.scales[g] & 0xf);
        u.offset[g] = dmin * (b.scales[g] >> 4);
    }
    for (size_t e = 0; e < kQK_K; ++e) u.codes[e] = low_two_bits(b.qs, e);
    return u;
}

Unpacked<256, 16> unpack(const BlockQ3_K& b) {
    Unpacked<256, 16> u;
    const float d = f16_to_f32(b.d);
    for (size_t g = 0; g < 16; ++g) {
        u.scale[g] = d * static_cast<float>(q3k_scale(b.scales, g) - 32);
        u.offset[g] = 4 * u.scale[g];
    }
    for (size_t e = 0; e < kQK_K; ++e) {
        const int high = (b.hmask[e % 32] >> (4 * (e / 128) + e % 128 / 32)) & 1;
        u.codes[e] = static_cast<uint8_t>(low_two_bits(b.qs, e) | (high << 2));
    }
    return u;
}

template <typename Block>
float dot_scalar(const Block* w, Row a, size_t blocks) {
    float sum = 0;
    for (size_t b = 0; b < blocks; ++b) {
        const auto u = unpack(w[b]);
        constexpr size_t kElements = decltype(u)::kSize, kGroup = decltype(u)::kGroupSize;
        for (size_t g = 0; g < kElements / kGroup; ++g) {
            const size_t first = b * kElements + g * kGroup;
            int32_t dot = 0, codes = 0;
            for (size_t e = 0; e < kGroup; ++e) dot += u.codes[g * kGroup + e] * a.codes[first + e];
            for (size_t sixteen = first / 16; sixteen < (first + kGroup) / 16; ++sixteen) {
                codes += a.sums[sixteen];
            }
            sum += a.scales[first / kRun] *
                   (u.scale[g] * static_cast<float>(dot) - u.offset[g] * static_cast<float>(codes));
        }
    }
    return sum;
}

namespace avx2 {
#pragma GCC push_options
#pragma GCC target("avx2,fma,f16c")
#include "ml/quantized_dots.inc"
#pragma GCC pop_options
}  // namespace avx2

// ---- dispatch -------------------------------------------------------------------

// A family that dots one weight row at a time with each activation row.
template <typename Block, float (*Dot)(const Block*, Row, size_t)>
void rows_by_dots(const RowRange& range, const Activations& a) {
    const size_t blocks = range.row_bytes / sizeof(Block);
    for (size_t n = range.first; n < range.last; ++n) {
        const auto* w = reinterpret_cast<const Block*>(range.weight + n * range.row_bytes);
        const float offset = range.bias != nullptr ? range.bias[n] : 0.0f;
        for (size_t m = 0; m < a.rows(); ++m) {
            range.y[m * range.ldy + n] = offset + Dot(w, a.row(m), blocks);
        }
    }
}

// The kernel of a family for `rows` activation rows.
template <typename Block>
RowsKernel rows_kernel(DType dtype, KernelFamily family, size_t in, size_t rows) {
    if (family == KernelFamily::Avx512) {
        const RowsKernel vnni = rows < quantized::kStagedRows
                                    ? quantized::vnni_step_kernel(dtype, in)
                                    : quantized::vnni_tile_kernel(dtype, in);
        if (vnni != nullptr) return vnni;
        family = KernelFamily::Avx2;  // a width the family does not take
    }
    if (family == KernelFamily::Avx2) {
        const RowsKernel tiles =
            rows < quantized::kStagedRows ? nullptr : quantized::avx2_tile_kernel(dtype);
        return tiles != nullptr ? tiles : rows_by_dots<Block, avx2::dot>;
    }
    return rows_by_dots<Block, dot_scalar>;
}

RowsKernel rows_kernel(DType dtype, KernelFamily family, size_t in, size_t rows) {
    switch (dtype) {
        case DType::Q4_0:
            return rows_kernel<BlockQ4_0>(dtype, family, in, rows);
        case DType::Q4_1:
            return rows_kernel<BlockQ4_1>(dtype, family, in, rows);
        case DType::Q5_0:
            return rows_kernel<BlockQ5_0>(dtype, family, in, rows);
        case DType::Q5_1:
            return rows_kernel<BlockQ5_1>(dtype, family, in, rows);
        case DType::Q8_0:
            return rows_kernel<BlockQ8_0>(dtype, family, in, rows);
        case DType::Q2_K:
            return rows_kernel<BlockQ2_K>(dtype, family, in, rows);
        case DType::Q3_K:
            return rows_kernel<BlockQ3_K>(dtype, family, in, rows);
        case DType::Q4_K:
            return rows_kernel<BlockQ4_K>(dtype, family, in, rows);
        case DType::Q5_K:
            return rows_kernel<BlockQ5_K>(dtype, family, in, rows);
        case DType::Q6_K:
            return rows_kernel<BlockQ6_K>(dtype, family, in, rows);
        case DType::F32:
        case DType::F16:
        case DType::BF16:
            break;
    }
    return nullptr;
}

// The activations of the K types meet them in runs of a whole block.
bool meets_whole_blocks(DType dtype) {
    return dtype_info(dtype).block_elements == kQK_K;
}

// A family's quantized products, chosen together: whose dots and tiles
// rows_kernel takes, and the rounding of their activations (the VNNI family's
// is AVX-512's, with the step forms).
struct QuantizedKernels {
    KernelFamily family;
    Activations::RoundRun round;
};

constexpr QuantizedKernels kScalarKernels{KernelFamily::Scalar, quantized::quantize_run};

// The VNNI family's byte permutations and affine nibble shifts need VBMI and
// GFNI, which the processors with AVX-512 VNNI have from Ice Lake and Zen 4 on.
QuantizedKernels choose_quantized_kernels(const CpuFeatures& features) {
    if (!features.avx2()) return kScalarKernels;
    const bool vnni = features.avx512() && features.avx512_vnni && features.avx512_vbmi_gfni;
    return {vnni ? KernelFamily::Avx512 : KernelFamily::Avx2, quantized::quantize_run_avx2};
}

const QuantizedKernels& quantized_kernels() {
    static const KernelTable<QuantizedKernels> table(choose_quantized_kernels);
    return *table;
}

// Weight rows [first, last) of product `product` of a group; none where first
// is last.
struct Piece {
    size_t product, first, last;
};
constexpr size_t kMaxPieces = 1024;
// Bytes of weights a piece has at least, where its share has them: down to
// what a core streams from memory in a microsecond or two.
constexpr size_t kLeastPieceBytes = size_t{16} << 10;

// The rows a plan cuts: a product's, or for a gated pair the rows of both halves.
struct PlannedRows {
    size_t out, row_bytes;
};

// Cuts a group's weight rows, in order, into one share per thread of about
// equal bytes, and each share into pieces of whole tiles of rows that shrink
// toward its end, each a quarter of what its share has left (kLeastPieceBytes
// at least). Every share has as many pieces (the short ones end in empty
// pieces), so the pool's shares, which it cuts by the count of pieces, are
// these. A thread runs its own share from its big first piece on, its
// prefetches running on from piece to piece, and a thread that is done helps
// the others with their small last ones, so that the threads finish together.
// Returns the number of pieces.
size_t plan_pieces(std::span<const PlannedRows> products, size_t rows, int threads,
                   std::array<Piece, kMaxPieces>& plan) {
    // Many activation rows meet the weights in tiles of 16 rows, and each
    // weight row costs far more than its bytes: a piece may be a single tile.
    const size_t tile = rows >= quantized::kStagedRows ? 16 : 4;  // a power of two
    const size_t team =
        std::clamp<size_t>(static_cast<size_t>(threads), 1, kMaxPieces / (products.size() + 1));
    const size_t most = kMaxPieces / team;  // pieces of one share
    // In floating point: a step's small products cannot wait for a chain of
    // integer divisions per piece.
    double total = 0;
    for (const PlannedRows& p : products) total += static_cast<double>(p.out * p.row_bytes);
    std::array<size_t, kMaxPieces> counts;
    size_t product = 0, first = 0, longest = 0;
    double cut = 0;  // bytes of the pieces so far
    for (size_t share = 0; share < team; ++share) {
        const double end = share + 1 == team
                               ? total
                               : total * static_cast<double>(share + 1) / static_cast<double>(team);
        size_t count = 0;
        while (product < products.size() && cut < end) {
            const auto [out, row_bytes] = products[product];
            // Alone, or out of room (each later product needs one): the rest at once.
            const bool rest = team == 1 || count + products.size() - product + 1 >= most;
            const double wanted =
                rest ? end - cut : std::max(static_cast<double>(kLeastPieceBytes), (end - cut) / 4);
            const auto wanted_rows = static_cast<size_t>(wanted / static_cast<double>(row_bytes));
            const size_t take = std::max(tile, (wanted_rows + tile - 1) & ~(tile - 1));
            const size_t last = std::min(out, first + take);
            plan[share * most + count++] = {product, first, last};
            cut += static_cast<double>((last - first) * row_bytes);
            first = last;
            if (first == out) {
                ++product;
                first = 0;
            }
        }
        counts[share] = count;
        longest = std::max(longest, count);
    }
    // Each share moved down to `longest` pieces apart: no share is moved onto
    // one not yet moved.
    for (size_t share = 0; share < team; ++share) {
        for (size_t k = 0; k < longest; ++k) {
            plan[share * longest + k] = k < counts[share] ? plan[share * most + k] : Piece{0, 0, 0};
        }
    }
    return team * longest;
}

// From this many input rows on, expanding a weight to floats for the blocked
// float product beats the one-row-at-a-time dots (not the tiles).
constexpr size_t kRowsForExpansion = 32;

Status refuse(const Tensor& weight) {
    return fail("no quantized product for a {} weight of shape {}", dtype_name(weight.dtype()),
                shape_text(weight.shape()));
}

// The products of one input; with `gated`, the two halves of a gated
// feed-forward block, each piece gating the rows it made of both.
Status run_group(const QuantizedKernels& kernels, const float* x, size_t rows,
                 std::span<const QuantizedProduct> products, bool gated) {
    const KernelFamily family = kernels.family;
    if (products.empty()) return {};
    if (products.size() > kMaxGroupedProducts) return fail("too many products in one group");
    RowsKernel kernel[kMaxGroupedProducts];
    bool block_run[kMaxGroupedProducts];
    size_t in = 0, work = 0, bytes = 0;
    unsigned forms[2] = {0, 0};  // the step forms of each run length
    for (size_t i = 0; i < products.size(); ++i) {
        const Tensor& weight = *products[i].weight;
        kernel[i] =
            weight.rank() == 2 ? rows_kernel(weight.dtype(), family, weight.dim(1), rows) : nullptr;
        if (kernel[i] == nullptr || !weight.is_contiguous()) return refuse(weight);
        if (i == 0) in = weight.dim(1);
        if (weight.dim(1) != in) {
            return fail("products of one input must share its width {}, not {}", in, weight.dim(1));
        }
        work += rows * weight.dim(0) * in;
        bytes += weight.byte_size();
        block_run[i] = meets_whole_blocks(weight.dtype());
        const bool quads = weight.dtype() == DType::Q4_0 || weight.dtype() == DType::Q5_0;
        forms[block_run[i]] |= quads                           ? Activations::kQuads
                               : weight.dtype() == DType::Q4_K ? Activations::kBlocks
                               : !block_run[i]                 ? Activations::kPairs
                                                               : 0u;
    }
    // Rounded once for each run length the group's types need, with buffers
    // reused across calls of this thread. The pool's threads have their own
    // (empty) thread_locals: they get the caller's by reference.
    thread_local ThreadScratch<std::array<Activations, 2>> rounded;
    std::array<Activations, 2>& by_run = *rounded;
    for (const bool block : {false, true}) {
        if (std::find(block_run, block_run + products.size(), block) !=
            block_run + products.size()) {
            const size_t run = block ? quantized::kBlockRun : kRun;
            if (family == KernelFamily::Avx512) {
                by_run[block].quantize_avx512(x, rows, in, run,
                                              rows < quantized::kStagedRows ? forms[block] : 0);
            } else {
                by_run[block].quantize(x, rows, in, run, kernels.round);
            }
        }
    }
    const std::array<Activations, 2>& activations = by_run;
    // Threads for the multiply-adds, or for the bytes: a decoder step's small
    // products are few multiply-adds but still read every weight from memory.
    const int threads =
        std::max(platform::threads_for(work),
                 platform::threads_for(platform::kWorkPerThread * (bytes / kLeastPieceBytes)));
    std::array<PlannedRows, kMaxGroupedProducts> planned;
    for (size_t i = 0; i < products.size(); ++i) {
        planned[i] = {products[i].weight->dim(0), storage_bytes(products[i].weight->dtype(), in)};
    }
    if (gated) planned[0].row_bytes += planned[1].row_bytes;
    std::array<Piece, kMaxPieces> plan;
    const size_t pieces =
        plan_pieces(std::span(planned).first(gated ? 1 : products.size()), rows, threads, plan);
    const auto multiply = [&](size_t product, size_t first, size_t last) {
        const QuantizedProduct& p = products[product];
        const Tensor& weight = *p.weight;
        kernel[product]({weight.data(), storage_bytes(weight.dtype(), in), first, last, p.bias, p.y,
                         weight.dim(0)},
                        activations[block_run[product]]);
    };
    platform::parallel_for(pieces, threads, [&](size_t k) {
        const Piece& piece = plan[k];
        if (piece.first == piece.last) return;
        multiply(piece.product, piece.first, piece.last);
        if (!gated) return;
        multiply(1, piece.first, piece.last);
        const size_t out = products[0].weight->dim(0);
        for (size_t m = 0; m < rows; ++m) {
            silu_multiply(products[0].y + m * out + piece.first,
                          products[1].y + m * out + piece.first, piece.last - piece.first);
        }
    });
    return {};
}

Status gated_group(const QuantizedKernels& kernels, const float* x, size_t rows,
                   const QuantizedProduct& gate, const QuantizedProduct& up) {
    if (!std::ranges::equal(gate.weight->shape(), up.weight->shape())) {
        return fail("the gated halves must share one shape, not {} and {}",
                    shape_text(gate.weight->shape()), shape_text(up.weight->shape()));
    }
    const QuantizedProduct halves[] = {gate, up};
    return run_group(kernels, x, rows, halves, true);
}

}  // namespace

Status matmul_quantized_gated(const float* x, size_t rows, const QuantizedProduct& gate,
                              const QuantizedProduct& up) {
    return gated_group(quantized_kernels(), x, rows, gate, up);
}

KernelFamily quantized_kernel_family() {
    return quantized_kernels().family;
}

bool has_quantized_dot(DType dtype) {
    return rows_kernel(dtype, KernelFamily::Scalar, 0, 1) != nullptr;
}

bool quantized_product_suits(const Tensor& weight, size_t rows) {
    if (!has_quantized_dot(weight.dtype())) return false;
    if (rows < kRowsForExpansion) return true;
    switch (quantized_kernel_family()) {
        case KernelFamily::Avx512:
            return quantized::vnni_tile_kernel(weight.dtype(), weight.dim(1)) != nullptr;
        case KernelFamily::Avx2:
            return quantized::avx2_tile_kernel(weight.dtype()) != nullptr;
        case KernelFamily::Scalar:
            break;
    }
    return false;
}

Status matmul_quantized_group(const float* x, size_t rows,
                              std::span<const QuantizedProduct> products) {
    return run_group(quantized_kernels(), x, rows, products, false);
}

Status matmul_quantized(const float* x, size_t rows, const Tensor& weight, const float* bias,
                        float* y) {
    const QuantizedProduct product{&weight, bias, y};
    return matmul_quantized_group(x, rows, std::span(&product, 1));
}

Status reference::matmul_quantized(const float* x, size_t rows, const Tensor& weight,
                                   const float* bias, float* y) {
    const QuantizedProduct product{&weight, bias, y};
    return run_group(kScalarKernels, x, rows, std::span(&product, 1), false);
}

}  // namespace app_lib::ml
