// The AVX2 family's products of many activation rows (a prompt): tiles of
// eight weight rows are unpacked once into lanes, as the VNNI family's tiles
// of sixteen are (quantized_tiles_vnni.cpp), and meet every activation row.
// Where vpdpbusd adds four products into a lane, vpmaddubsw adds two into a
// 16-bit half of it, so a group's products are summed in 16 bits for as many
// steps as the codes' width leaves room (all of a group of four-bit codes) and
// widened once by vpmaddwd; the integer sums are the same as the reference's.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "ml/block_codes_avx2.h"
#include "ml/half.h"
#include "ml/quant_blocks.h"
#include "ml/quantized_kernels.h"
#include "ml/simd_math.h"

namespace app_lib::ml::quantized {
namespace avx2 {
namespace {

#pragma GCC push_options
#pragma GCC target("avx2,fma,f16c")

using Row = Activations::Row;

constexpr size_t kLaneRows = 8;
// Activation rows met at once by a tile (their sums stay in registers).
constexpr size_t kLaneTokens = 4;

// ---- units of weight codes ------------------------------------------------------
//
// A unit is a block whose codes come as chunks of 32 unsigned codes in the
// activations' order, with each group's scale and offset: w = scale · code −
// offset.

// Q4_K and Q5_K: sub-block s is the low (s even) or high nibbles of bytes
// 32 (s / 2) on, plus 16 (Q5_K) where bit s of qh[l] is set.
template <typename Block>
struct KUnit {
    static constexpr size_t kElements = kBlockRun, kGroup = 32;
    static constexpr bool kFifthBits = requires(Block b) { b.qh; };
    static constexpr size_t kBits = kFifthBits ? 5 : 4;
    static constexpr size_t kBytes = sizeof(Block);
    const Block* block;

    explicit KUnit(const std::byte* bytes) : block(reinterpret_cast<const Block*>(bytes)) {}
    __m256i codes(size_t c) const {
        const __m256i bytes =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block->qs + 32 * (c / 2)));
        const __m256i nibbles = _mm256_and_si256(c % 2 == 0 ? bytes : _mm256_srli_epi16(bytes, 4),
                                                 _mm256_set1_epi8(0xf));
        if constexpr (kFifthBits) {
            const __m256i qh = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block->qh));
            const __m256i bit = _mm256_set1_epi8(static_cast<char>(1u << c));
            const __m256i set = _mm256_cmpeq_epi8(_mm256_and_si256(qh, bit), bit);
            return _mm256_or_si256(nibbles, _mm256_and_si256(set, _mm256_set1_epi8(16)));
        } else {
            return nibbles;
        }
    }
    void groups(float* scales, float* offsets) const {
        const float d = f16_to_f32(block->d), dmin = f16_to_f32(block->dmin);
        for (size_t s = 0; s < 8; ++s) {
            uint8_t scale, min;
            k_scale_min(block->scales, s, scale, min);
            scales[s] = d * scale;
            offsets[s] = dmin * min;
        }
    }
};

// Q6_K: run r of half h (chunk 4h + r) is nibble r / 2 of the 32 low bytes
// 64h + 32 (r % 2) on, with bit pair r of the 32 high bytes 32h on; groups of
// sixteen, each with a signed scale, the codes' zero point at 32.
struct Q6KUnit {
    static constexpr size_t kElements = kBlockRun, kGroup = 16, kBits = 6;
    static constexpr size_t kBytes = sizeof(BlockQ6_K);
    const BlockQ6_K* block;

    explicit Q6KUnit(const std::byte* bytes) : block(reinterpret_cast<const BlockQ6_K*>(bytes)) {}
    __m256i codes(size_t c) const {
        const size_t h = c / 4, r = c % 4;
        const __m256i ql =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block->ql + 64 * h + 32 * (r % 2)));
        const __m256i qh = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block->qh + 32 * h));
        const __m256i low =
            _mm256_and_si256(r < 2 ? ql : _mm256_srli_epi16(ql, 4), _mm256_set1_epi8(0xf));
        const __m256i top = _mm256_and_si256(
            _mm256_srl_epi16(qh, _mm_cvtsi32_si128(static_cast<int>(2 * r))), _mm256_set1_epi8(3));
        return _mm256_or_si256(low, _mm256_slli_epi16(top, 4));
    }
    void groups(float* scales, float* offsets) const {
        const float d = f16_to_f32(block->d);
        for (size_t g = 0; g < 16; ++g) {
            scales[g] = d * block->scales[g];
            offsets[g] = 32 * scales[g];
        }
    }
};

// Q4_0 and Q5_0: codes 0–15 (0–31 with Q5_0's fifth bits from qh), the low
// nibbles first, about a zero point of 8 (16).
template <typename Block>
struct LowBitUnit {
    static constexpr size_t kElements = 32, kGroup = 32;
    static constexpr bool kFifthBits = requires(Block b) { b.qh; };
    static constexpr size_t kBits = kFifthBits ? 5 : 4;
    static constexpr size_t kBytes = sizeof(Block);
    const Block* block;

    explicit LowBitUnit(const std::byte* bytes) : block(reinterpret_cast<const Block*>(bytes)) {}
    __m256i codes(size_t) const {
        const __m256i nibbles = simd::split_nibbles_16(block->qs);
        if constexpr (kFifthBits) return _mm256_or_si256(nibbles, simd::fifth_bits(block->qh));
        return nibbles;
    }
    void groups(float* scales, float* offsets) const {
        scales[0] = f16_to_f32(block->d);
        offsets[0] = (kFifthBits ? 16 : 8) * scales[0];
    }
};

// Q8_0: the signed codes plus 128, about a zero point of 128. Eight bits are
// too wide for vpmaddubsw's 16-bit pairs, so the tiles take them as two
// planes of four (Planes below).
struct Q80Unit {
    static constexpr size_t kElements = 32, kGroup = 32, kBits = 8;
    static constexpr size_t kBytes = sizeof(BlockQ8_0);
    const BlockQ8_0* block;

    explicit Q80Unit(const std::byte* bytes) : block(reinterpret_cast<const BlockQ8_0*>(bytes)) {}
    __m256i codes(size_t) const {
        const __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block->qs));
        return _mm256_xor_si256(q, _mm256_set1_epi8(static_cast<char>(0x80)));
    }
    void groups(float* scales, float* offsets) const {
        scales[0] = f16_to_f32(block->d);
        offsets[0] = 128 * scales[0];
    }
};

// ---- tiles ----------------------------------------------------------------------

// Codes of more than six bits are staged as planes of their low and high four
// bits (code = low + 16 · high), each met by the activations in turn.
template <typename Unit>
struct Planes {
    static constexpr size_t kCount = Unit::kBits > 6 ? 2 : 1;
    static constexpr size_t kBits = kCount == 2 ? 4 : Unit::kBits;  // of each plane's codes
    static constexpr size_t kVectors = kCount * Unit::kGroup / 4;   // of a lane group
};

template <typename Unit>
struct alignas(32) LaneGroup {
    // Lane r of vector k: codes 4k … 4k + 3 of row r's group, of plane k / (kGroup / 4).
    __m256i codes[Planes<Unit>::kVectors];
    __m256 scales;   // lane r: row r's scale of the group
    __m256 offsets;  // lane r: row r's offset of the group
};

// Dwords 0–7 of eight rows `stride` dwords apart, as eight vectors: lane r of
// vector k is dword k of row r.
inline void transpose_rows(const int32_t* rows, size_t stride, __m256i* out) {
    __m256i r[8];
#pragma GCC unroll 8
    for (size_t i = 0; i < 8; ++i) {
        r[i] = _mm256_load_si256(reinterpret_cast<const __m256i*>(rows + i * stride));
    }
    __m256i t[8], u[8];
#pragma GCC unroll 4
    for (size_t i = 0; i < 8; i += 2) {
        t[i] = _mm256_unpacklo_epi32(r[i], r[i + 1]);
        t[i + 1] = _mm256_unpackhi_epi32(r[i], r[i + 1]);
    }
#pragma GCC unroll 2
    for (size_t i = 0; i < 8; i += 4) {
        u[i] = _mm256_unpacklo_epi64(t[i], t[i + 2]);
        u[i + 1] = _mm256_unpackhi_epi64(t[i], t[i + 2]);
        u[i + 2] = _mm256_unpacklo_epi64(t[i + 1], t[i + 3]);
        u[i + 3] = _mm256_unpackhi_epi64(t[i + 1], t[i + 3]);
    }
#pragma GCC unroll 4
    for (size_t k = 0; k < 4; ++k) {
        out[k] = _mm256_permute2x128_si256(u[k], u[k + 4], 0x20);
        out[k + 4] = _mm256_permute2x128_si256(u[k], u[k + 4], 0x31);
    }
}

// Weight rows `rows` (kLaneRows of them), `units` units each, as lane groups.
template <typename Unit>
void stage_lanes(const std::array<const std::byte*, kLaneRows>& rows, size_t units,
                 LaneGroup<Unit>* out) {
    constexpr size_t kDwords = Unit::kElements / 4, kGroups = Unit::kElements / Unit::kGroup;
    constexpr size_t kGroupDwords = Unit::kGroup / 4, kPlanes = Planes<Unit>::kCount;
    alignas(32) int32_t codes[kPlanes][kLaneRows][kDwords];
    alignas(32) float scales[kLaneRows][kGroups], offsets[kLaneRows][kGroups];
    const __m256i nibble = _mm256_set1_epi8(0xf);
    for (size_t u = 0; u < units; ++u, out += kGroups) {
        for (size_t r = 0; r < kLaneRows; ++r) {
            const Unit unit(rows[r] + u * Unit::kBytes);
#pragma GCC unroll 8
            for (size_t c = 0; c < kDwords / 8; ++c) {
                const __m256i chunk = unit.codes(c);
                auto* to = reinterpret_cast<__m256i*>(codes[0][r] + 8 * c);
                if constexpr (kPlanes == 1) {
                    _mm256_store_si256(to, chunk);
                } else {
                    _mm256_store_si256(to, _mm256_and_si256(chunk, nibble));
                    _mm256_store_si256(reinterpret_cast<__m256i*>(codes[1][r] + 8 * c),
                                       _mm256_and_si256(_mm256_srli_epi16(chunk, 4), nibble));
                }
            }
            unit.groups(scales[r], offsets[r]);
        }
        for (size_t p = 0; p < kPlanes; ++p) {
            for (size_t c = 0; c < kDwords / 8; ++c) {
                __m256i columns[8];
                transpose_rows(codes[p][0] + 8 * c, kDwords, columns);
                for (size_t k = 0; k < 8; ++k) {
                    const size_t dword = 8 * c + k;
                    out[dword / kGroupDwords].codes[p * kGroupDwords + dword % kGroupDwords] =
                        columns[k];
                }
            }
        }
        for (size_t g = 0; g < kGroups; ++g) {
            alignas(32) float lane_scales[kLaneRows], lane_offsets[kLaneRows];
            for (size_t r = 0; r < kLaneRows; ++r) {
                lane_scales[r] = scales[r][g];
                lane_offsets[r] = offsets[r][g];
            }
            out[g].scales = _mm256_load_ps(lane_scales);
            out[g].offsets = _mm256_load_ps(lane_offsets);
        }
    }
}

// Activation rows m … m + T − 1 against a staged tile: y of its rows n …
// (those before range.last).
template <size_t T, typename Unit>
void lane_tile(const RowRange& range, const Activations& a, size_t n, size_t m,
               const LaneGroup<Unit>* groups) {
    constexpr size_t kGroup = Unit::kGroup, kPlaneVectors = kGroup / 4;
    constexpr size_t kVectors = Planes<Unit>::kVectors;
    // vpmaddubsw results (pairs of codes under 2^bits times |a| ≤ 127) that
    // add up in 16 bits, and the vectors of codes held at once.
    constexpr size_t kIn16 = std::min<size_t>(
        kPlaneVectors, 32767 / (2 * ((size_t{1} << Planes<Unit>::kBits) - 1) * 127));
    constexpr size_t kHeld = std::min<size_t>(kPlaneVectors, 4);
    static_assert(kIn16 >= 1 && kPlaneVectors % kIn16 == 0 && kPlaneVectors % kHeld == 0);
    const size_t count = a.width() / kGroup;
    Row rows[T];
#pragma GCC unroll 4
    for (size_t t = 0; t < T; ++t) rows[t] = a.row(m + t);
    __m256 sums[T];
#pragma GCC unroll 4
    for (auto& v : sums) v = _mm256_setzero_ps();
    // What each plane's pairs are widened by: 1, and 16 for a high plane.
    const __m256i plane_weight[2] = {_mm256_set1_epi16(1), _mm256_set1_epi16(16)};
    for (size_t g = 0; g < count; ++g) {
        const LaneGroup<Unit>& group = groups[g];
        __m256i words[T], dots[T];
#pragma GCC unroll 4
        for (size_t v0 = 0; v0 < kVectors; v0 += kHeld) {
            __m256i w[kHeld];
#pragma GCC unroll 4
            for (size_t j = 0; j < kHeld; ++j) w[j] = group.codes[v0 + j];
#pragma GCC unroll 4
            for (size_t t = 0; t < T; ++t) {
                const int8_t* q = rows[t].codes + kGroup * g;
#pragma GCC unroll 4
                for (size_t j = 0; j < kHeld; ++j) {
                    const size_t v = v0 + j, k = v % kPlaneVectors;
                    int32_t four;
                    std::memcpy(&four, q + 4 * k, 4);
                    const __m256i pairs = _mm256_maddubs_epi16(w[j], _mm256_set1_epi32(four));
                    words[t] = k % kIn16 == 0 ? pairs : _mm256_add_epi16(words[t], pairs);
                    if (k % kIn16 != kIn16 - 1) continue;
                    const __m256i widened =
                        _mm256_madd_epi16(words[t], plane_weight[v / kPlaneVectors]);
                    dots[t] = v + 1 == kIn16 ? widened : _mm256_add_epi32(dots[t], widened);
                }
            }
        }
#pragma GCC unroll 4
        for (size_t t = 0; t < T; ++t) {
            const __m256 scale =
                _mm256_mul_ps(group.scales, _mm256_set1_ps(rows[t].scales[kGroup * g / kRun]));
            const float* sixteens = rows[t].scaled_sums + kGroup * g / 16;
            const float offset_sum = kGroup == 32 ? sixteens[0] + sixteens[1] : sixteens[0];
            sums[t] = _mm256_fmadd_ps(
                _mm256_cvtepi32_ps(dots[t]), scale,
                _mm256_fnmadd_ps(group.offsets, _mm256_set1_ps(offset_sum), sums[t]));
        }
    }
    const size_t valid = std::min(kLaneRows, range.last - n);
    alignas(32) float bias[kLaneRows] = {};
    if (range.bias != nullptr) std::copy_n(range.bias + n, valid, bias);
#pragma GCC unroll 4
    for (size_t t = 0; t < T; ++t) {
        const __m256 values = _mm256_add_ps(_mm256_load_ps(bias), sums[t]);
        float* y = range.y + (m + t) * range.ldy + n;
        if (valid == kLaneRows) {
            _mm256_storeu_ps(y, values);
        } else {
            alignas(32) float lanes[kLaneRows];
            _mm256_store_ps(lanes, values);
            std::copy_n(lanes, valid, y);
        }
    }
}

template <typename Unit>
void lane_rows(const RowRange& range, const Activations& a) {
    const size_t units = a.width() / Unit::kElements;
    thread_local std::vector<LaneGroup<Unit>> staged;  // one tile, reused
    staged.resize(a.width() / Unit::kGroup);
    for (size_t n = range.first; n < range.last; n += kLaneRows) {
        std::array<const std::byte*, kLaneRows> rows;
        for (size_t r = 0; r < kLaneRows; ++r) {
            rows[r] = range.weight + std::min(n + r, range.last - 1) * range.row_bytes;
        }
        stage_lanes<Unit>(rows, units, staged.data());
        size_t m = 0;
        for (; m + kLaneTokens <= a.rows(); m += kLaneTokens) {
            lane_tile<kLaneTokens, Unit>(range, a, n, m, staged.data());
        }
        static_assert(kLaneTokens == 4);
        if (a.rows() - m >= 2) {
            lane_tile<2, Unit>(range, a, n, m, staged.data());
            m += 2;
        }
        if (m < a.rows()) lane_tile<1, Unit>(range, a, n, m, staged.data());
    }
}

#pragma GCC pop_options

}  // namespace
}  // namespace avx2

RowsKernel avx2_tile_kernel(DType dtype) {
    using namespace avx2;
    switch (dtype) {
        case DType::Q4_0:
            return lane_rows<LowBitUnit<BlockQ4_0>>;
        case DType::Q5_0:
            return lane_rows<LowBitUnit<BlockQ5_0>>;
        case DType::Q8_0:
            return lane_rows<Q80Unit>;
        case DType::Q4_K:
            return lane_rows<KUnit<BlockQ4_K>>;
        case DType::Q5_K:
            return lane_rows<KUnit<BlockQ5_K>>;
        case DType::Q6_K:
            return lane_rows<Q6KUnit>;
        default:
            return nullptr;
    }
}

}  // namespace app_lib::ml::quantized
