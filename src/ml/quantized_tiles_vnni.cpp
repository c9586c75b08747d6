// The AVX-512 VNNI family of the quantized products. A decoder step (fewer
// than kStagedRows activation rows) dots one weight row at a time, so that each
// thread reads its weights in one stream. Longer inputs unpack tiles of sixteen
// weight rows once and meet them with every activation row.
//
// Every block type is read as chunks of 64 unsigned codes in the activations'
// order, with the weight's scale of each group of codes (32, or 16 for Q6_K)
// and its offset (a min, or the codes' zero point, times a scale), which meets
// the activations' scaled sums; a step's Q4_0 and Q8_0 dots settle the zero
// point in integers instead. Q4_K and Q6_K are read a block of 256 at a time;
// Q4_0 and Q8_0 as units of two blocks of 32, so their rows need an even block
// count.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "ml/quant_blocks.h"
#include "ml/quantized_kernels.h"
#include "ml/simd_math.h"

namespace app_lib::ml::quantized {
namespace {

// Everything here runs only after vnni_rows_kernel's caller found the instructions.
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512dq,avx512vl,avx512vnni,avx2,fma,f16c")

using Row = Activations::Row;

inline float half(uint16_t bits) {
    return _cvtsh_ss(bits);
}

// Lane l of chunk c: the (2c + l / 8)-th of eight values (a scale per 32 codes).
inline __m512 per_run(__m512 values, size_t c) {
    const __m512i index =
        _mm512_add_epi32(_mm512_set1_epi32(static_cast<int>(2 * c)),
                         _mm512_setr_epi32(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1));
    return _mm512_permutexvar_ps(index, values);
}

// 32 bytes in both halves, the upper half shifted right by `shift` bits.
inline __m512i twice(const uint8_t* bytes, uint64_t low_shift, uint64_t high_shift) {
    const __m512i q =
        _mm512_broadcast_i64x4(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes)));
    return _mm512_srlv_epi64(q, _mm512_setr_epi64(low_shift, low_shift, low_shift, low_shift,
                                                  high_shift, high_shift, high_shift, high_shift));
}

// ---- K block types: one activation scale per block ----------------------------
//
// The activations meet these in runs of 256 under one scale, so within a block
// each chunk's integer dots (vpdpbusd: sixteen lanes of four codes) need only
// the weight's scale of each lane; the activation scale and the offsets are
// applied once per block. A reader gives, per chunk c of 64 codes in the
// activations' order, the codes and each lane's scale (d times the scale of
// the sub-block or group holding the lane's codes); per block, the offsets of
// each 16 codes (the sub-block's min, or the codes' zero point, times its
// scale), which meet the activations' scaled sums.

struct Q4KReader {
    static constexpr size_t kElements = kBlockRun, kGroup = 32, kBytes = sizeof(BlockQ4_K);
    const BlockQ4_K* block;
    __m512 scales;   // lane s < 8: d · scale of sub-block s
    __m512 offsets;  // lane g: dmin · min of the sub-block holding codes 16g..16g + 15

    explicit Q4KReader(const std::byte* bytes) : block(reinterpret_cast<const BlockQ4_K*>(bytes)) {
        // The twelve bytes of six-bit scales and mins as words u0, u1, u2 (the
        // load's fourth word is the codes'): the scales are u0 & 0x3f… and
        // (u2 & 0x0f…) | (u0 >> 6 & 0x03…) << 4, the mins u1 & 0x3f… and
        // (u2 >> 4 & 0x0f…) | (u1 >> 6 & 0x03…) << 4, four bytes at a time.
        const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block->scales));
        const __m128i low = _mm_shuffle_epi32(words, _MM_SHUFFLE(2, 1, 2, 0));   // u0 u2 u1 u2
        const __m128i high = _mm_shuffle_epi32(words, _MM_SHUFFLE(1, 1, 0, 0));  // u0 u0 u1 u1
        const __m128i bottom =
            _mm_and_si128(_mm_srlv_epi32(low, _mm_setr_epi32(0, 0, 0, 4)),
                          _mm_setr_epi32(0x3f3f3f3f, 0x0f0f0f0f, 0x3f3f3f3f, 0x0f0f0f0f));
        const __m128i top =
            _mm_maskz_and_epi32(0b1010, _mm_srli_epi32(high, 2), _mm_set1_epi32(0x30303030));
        const __m128i bytes8 = _mm_or_si128(bottom, top);
        const __m512 values = _mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(bytes8));
        scales = _mm512_mul_ps(values, _mm512_set1_ps(half(block->d)));
        const __m512i min_of_group =
            _mm512_setr_epi32(8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15);
        offsets = _mm512_mul_ps(_mm512_permutexvar_ps(min_of_group, values),
                                _mm512_set1_ps(half(block->dmin)));
    }
    // Sub-blocks 2c and 2c + 1: the low and high nibbles of the same 32 bytes.
    __m512i codes(size_t c) const {
        return _mm512_and_si512(twice(block->qs + 32 * c, 0, 4), _mm512_set1_epi8(0xf));
    }
    __m512 lane_scales(size_t c) const { return per_run(scales, c); }
    // Lane s < 8: sub-block s's scale, and its min.
    __m512 group_scales() const { return scales; }
    __m512 group_offsets() const {
        return _mm512_permutexvar_ps(
            _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 0, 0, 0, 0, 0, 0, 0, 0), offsets);
    }
};

struct Q6KReader {
    static constexpr size_t kElements = kBlockRun, kGroup = 16, kBytes = sizeof(BlockQ6_K);
    const BlockQ6_K* block;
    __m512 scales;   // lane g: d · scale of codes 16g..16g + 15
    __m512 offsets;  // 32 · scales (the codes' zero point)

    explicit Q6KReader(const std::byte* bytes) : block(reinterpret_cast<const BlockQ6_K*>(bytes)) {
        const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block->scales));
        scales = _mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_cvtepi8_epi32(raw)),
                               _mm512_set1_ps(half(block->d)));
        offsets = _mm512_mul_ps(scales, _mm512_set1_ps(32.0f));
    }
    // Quarters 2q and 2q + 1 of half h (c = 2h + q): nibble q of the 64 low
    // bytes, and bit pairs 2q and 2q + 1 of the 32 high bytes.
    __m512i codes(size_t c) const {
        const size_t h = c / 2, q = c % 2;
        const __m512i ql = _mm512_loadu_si512(block->ql + 64 * h);
        const __m512i low =
            _mm512_and_si512(q == 0 ? ql : _mm512_srli_epi16(ql, 4), _mm512_set1_epi8(0xf));
        // Bit pairs 2q (bytes 0–31) and 2q + 1 (bytes 32–63) moved to bits 4–5;
        // what the 64-bit shifts bring in from neighbouring bytes is masked off.
        const __m512i high = _mm512_broadcast_i64x4(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block->qh + 32 * h)));
        const __m512i top =
            q == 0 ? _mm512_sllv_epi64(high, _mm512_setr_epi64(4, 4, 4, 4, 2, 2, 2, 2))
                   : _mm512_srlv_epi64(high, _mm512_setr_epi64(0, 0, 0, 0, 2, 2, 2, 2));
        return _mm512_ternarylogic_epi32(low, top, _mm512_set1_epi8(0x30),
                                         0xf8);  // low | top & mask
    }
    // Lane l of chunk c holds codes 4l..4l + 3 of the chunk: group 4c + l / 4.
    __m512 lane_scales(size_t c) const {
        const __m512i group =
            _mm512_add_epi32(_mm512_set1_epi32(static_cast<int>(4 * c)),
                             _mm512_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3));
        return _mm512_permutexvar_ps(group, scales);
    }
    __m512 group_scales() const { return scales; }
    __m512 group_offsets() const { return offsets; }
};

// ---- one weight row with one activation row (a decoder step) -----------------

// A decoder step reads each weight once from memory, faster than the
// processor's own prefetching fetches it while the cores compute: the lines of
// the bytes this far ahead are asked for with every unit.
constexpr size_t kPrefetchAhead = 4096;

// The builtin, not _mm_prefetch: GCC drops the latter once this is inlined
// into the flattened loops below.
inline void prefetch_ahead(const std::byte* unit, size_t bytes) {
    for (size_t at = 0; at < bytes; at += 64) {
        __builtin_prefetch(unit + kPrefetchAhead + at, 0, 3);
    }
}

// One unit's product added to acc. accumulate_units inlines the step and all
// it calls (flatten): called per unit, a step would reload its constants and
// pass the accumulator through memory.
using UnitStep = void (*)(const std::byte* weights, const Row& a, size_t u, __m512& acc);

// Σ over the units of Step, taking four accumulators in turn so that the
// additions of consecutive units do not wait for each other.
template <UnitStep Step>
__attribute__((flatten)) float accumulate_units(const std::byte* weights, const Row& a,
                                                size_t units) {
    __m512 acc[4] = {_mm512_setzero_ps(), _mm512_setzero_ps(), _mm512_setzero_ps(),
                     _mm512_setzero_ps()};
    size_t u = 0;
    for (; u + 4 <= units; u += 4) {
#pragma GCC unroll 4
        for (size_t k = 0; k < 4; ++k) Step(weights, a, u + k, acc[k]);
    }
    for (; u < units; ++u) Step(weights, a, u, acc[0]);
    return _mm512_reduce_add_ps(
        _mm512_add_ps(_mm512_add_ps(acc[0], acc[1]), _mm512_add_ps(acc[2], acc[3])));
}

// Block u of a K block type's row with an activation row whose codes are in
// natural order.
template <typename Reader>
void block_unit(const std::byte* weights, const Row& a, size_t u, __m512& acc) {
    prefetch_ahead(weights + u * Reader::kBytes, Reader::kBytes);
    const Reader block(weights + u * Reader::kBytes);
    __m512 halves[2] = {_mm512_setzero_ps(), _mm512_setzero_ps()};
#pragma GCC unroll 4
    for (size_t c = 0; c < 4; ++c) {
        const __m512i q = _mm512_loadu_si512(a.codes + u * kBlockRun + 64 * c);
        const __m512i dots = _mm512_dpbusd_epi32(_mm512_setzero_si512(), block.codes(c), q);
        halves[c % 2] =
            _mm512_fmadd_ps(_mm512_cvtepi32_ps(dots), block.lane_scales(c), halves[c % 2]);
    }
    const __m512 activation_scale = _mm512_set1_ps(a.scales[u * kBlockRun / kRun]);
    const __m512 group_sums = _mm512_loadu_ps(a.scaled_sums + u * kBlockRun / 16);
    acc = _mm512_fmadd_ps(_mm512_add_ps(halves[0], halves[1]), activation_scale,
                          _mm512_fnmadd_ps(block.offsets, group_sums, acc));
}

// A K block type's row with an activation row.
template <typename Reader>
float block_row_dot(const std::byte* weights, const Row& a, size_t units) {
    return accumulate_units<block_unit<Reader>>(weights, a, units);
}

// Two blocks of 32, whose codes fill one chunk: lanes 0–7 hold the first
// block's, 8–15 the second's.
template <typename Block, int kZeroPoint>
struct PairUnitBase {
    static constexpr size_t kElements = 64, kGroup = 32, kBytes = 2 * sizeof(Block);
    static constexpr int kZero = kZeroPoint;
    const Block* block;
    __m128 d;  // lanes 0 and 1: the blocks' scales

    explicit PairUnitBase(const std::byte* bytes)
        : block(reinterpret_cast<const Block*>(bytes)),
          d(_mm_cvtph_ps(_mm_insert_epi16(_mm_cvtsi32_si128(block[0].d), block[1].d, 1))) {}
    // Lanes 0 and 1: the blocks' scales, and their offsets.
    __m512 group_scales() const { return _mm512_zextps128_ps512(d); }
    __m512 group_offsets() const {
        return _mm512_zextps128_ps512(_mm_mul_ps(d, _mm_set1_ps(static_cast<float>(kZero))));
    }
};

// x[j] = low nibble of qs[j], x[j + 16] = its high nibble: per block, qs twice
// (the second shifted), as two 128-bit lanes.
struct Q40Unit : PairUnitBase<BlockQ4_0, 8> {
    static constexpr bool kSigned = false;
    using PairUnitBase::PairUnitBase;
    __m512i codes(size_t) const {
        const auto qs = [&](size_t b) {
            return _mm256_broadcastsi128_si256(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(block[b].qs)));
        };
        const __m512i both = _mm512_inserti64x4(_mm512_castsi256_si512(qs(0)), qs(1), 1);
        return _mm512_and_si512(_mm512_srlv_epi64(both, _mm512_setr_epi64(0, 0, 4, 4, 0, 0, 4, 4)),
                                _mm512_set1_epi8(0xf));
    }
};

// The signed codes as they are, or made unsigned by flipping the top bit (q + 128).
struct Q80Unit : PairUnitBase<BlockQ8_0, 128> {
    static constexpr bool kSigned = true;
    using PairUnitBase::PairUnitBase;
    __m512i signed_codes() const {
        const auto qs = [&](size_t b) {
            return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block[b].qs));
        };
        return _mm512_inserti64x4(_mm512_castsi256_si512(qs(0)), qs(1), 1);
    }
    __m512i codes(size_t) const {
        return _mm512_xor_si512(signed_codes(), _mm512_set1_epi8(static_cast<char>(0x80)));
    }
};

// Unit u of a unit type's row with an activation row. Signed weight codes
// meet the activation codes as their magnitudes against the codes carrying
// the weight's sign; unsigned ones lose their zero point's share in integers.
template <typename Unit>
void pair_unit(const std::byte* weights, const Row& a, size_t u, __m512& acc) {
    prefetch_ahead(weights + u * Unit::kBytes, Unit::kBytes);
    const Unit unit(weights + u * Unit::kBytes);
    // Each block's weight scale times its activation scale, over its eight lanes.
    const __m128 run_scales =
        _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a.scales + u * 2)));
    const __m512 lane_scales =
        _mm512_permutexvar_ps(_mm512_setr_epi32(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1),
                              _mm512_castps128_ps512(_mm_mul_ps(unit.d, run_scales)));
    const __m512i q = _mm512_loadu_si512(a.codes + u * Unit::kElements);
    const __m512i zero = _mm512_setzero_si512();
    __m512i dots;
    if constexpr (Unit::kSigned) {
        const __m512i w = unit.signed_codes();
        const __m512i signed_q = _mm512_mask_sub_epi8(q, _mm512_movepi8_mask(w), zero, q);
        dots = _mm512_dpbusd_epi32(zero, _mm512_abs_epi8(w), signed_q);
    } else {
        // The zero point's share of each lane, taken off in integers.
        const __m512i zero_point =
            _mm512_dpbusd_epi32(zero, _mm512_set1_epi8(static_cast<char>(Unit::kZero)), q);
        dots = _mm512_sub_epi32(_mm512_dpbusd_epi32(zero, unit.codes(0), q), zero_point);
    }
    acc = _mm512_fmadd_ps(_mm512_cvtepi32_ps(dots), lane_scales, acc);
}

// A unit type's row with an activation row.
template <typename Unit>
float pair_row_dot(const std::byte* weights, const Row& a, size_t units) {
    return accumulate_units<pair_unit<Unit>>(weights, a, units);
}

// ---- many activation rows: a weight row per lane ----------------------------
//
// A tile of kLaneRows weight rows is unpacked once into groups of codes where
// lane r of vector k holds codes 4k..4k + 3 of row r's group. Each activation
// row then meets a group with vpdpbusd against its own codes broadcast, the
// integer sums are scaled once per group, and the tile's lanes are the
// outputs themselves: no horizontal sums.

constexpr size_t kLaneRows = 16;
// Activation rows met at once by a tile (their sums stay in registers).
constexpr size_t kLaneTokens = 8;

template <size_t kGroup>
struct alignas(64) LaneGroup {
    __m512i codes[kGroup / 4];
    __m512 scales;   // lane r: row r's scale of the group
    __m512 offsets;  // lane r: row r's offset of the group
};

// Dwords 0..3 of sixteen rows `stride` dwords apart, as four vectors: lane r
// of vector k is dword k of row r. Rows 4i..4i + 3 go to 128-bit lane i, then
// each lane's 4 × 4 block is transposed.
inline void transpose_rows(const int32_t* rows, size_t stride, __m512i* out) {
    __m512i v[4];
#pragma GCC unroll 4
    for (size_t j = 0; j < 4; ++j) {
        const auto row = [&](size_t i) {
            return _mm_load_si128(reinterpret_cast<const __m128i*>(rows + (4 * i + j) * stride));
        };
        v[j] = _mm512_inserti32x4(
            _mm512_inserti32x4(_mm512_inserti32x4(_mm512_castsi128_si512(row(0)), row(1), 1),
                               row(2), 2),
            row(3), 3);
    }
    const __m512i t0 = _mm512_unpacklo_epi32(v[0], v[1]), t1 = _mm512_unpackhi_epi32(v[0], v[1]);
    const __m512i t2 = _mm512_unpacklo_epi32(v[2], v[3]), t3 = _mm512_unpackhi_epi32(v[2], v[3]);
    out[0] = _mm512_unpacklo_epi64(t0, t2);
    out[1] = _mm512_unpackhi_epi64(t0, t2);
    out[2] = _mm512_unpacklo_epi64(t1, t3);
    out[3] = _mm512_unpackhi_epi64(t1, t3);
}

// Weight rows `rows` (kLaneRows of them), `units` units each, as lane groups.
template <typename Reader>
void stage_lanes(const std::array<const std::byte*, kLaneRows>& rows, size_t units,
                 LaneGroup<Reader::kGroup>* out) {
    constexpr size_t kDwords = Reader::kElements / 4, kGroups = Reader::kElements / Reader::kGroup;
    alignas(64) int32_t codes[kLaneRows][kDwords];
    alignas(64) float scales[kLaneRows][16], offsets[kLaneRows][16];
    for (size_t u = 0; u < units; ++u, out += kGroups) {
        for (size_t r = 0; r < kLaneRows; ++r) {
            const Reader reader(rows[r] + u * Reader::kBytes);
#pragma GCC unroll 4
            for (size_t c = 0; c < kDwords / 16; ++c) {
                _mm512_store_si512(codes[r] + 16 * c, reader.codes(c));
            }
            _mm512_store_ps(scales[r], reader.group_scales());
            _mm512_store_ps(offsets[r], reader.group_offsets());
        }
        for (size_t g = 0; g < kGroups; ++g) {
#pragma GCC unroll 2
            for (size_t k = 0; k < Reader::kGroup / 4; k += 4) {
                transpose_rows(codes[0] + g * Reader::kGroup / 4 + k, kDwords, &out[g].codes[k]);
            }
        }
        for (size_t g = 0; g < kGroups; g += 4) {
            __m512i by_group[4];
            transpose_rows(reinterpret_cast<const int32_t*>(scales[0]) + g, 16, by_group);
            for (size_t k = 0; k < std::min<size_t>(4, kGroups - g); ++k) {
                out[g + k].scales = _mm512_castsi512_ps(by_group[k]);
            }
            transpose_rows(reinterpret_cast<const int32_t*>(offsets[0]) + g, 16, by_group);
            for (size_t k = 0; k < std::min<size_t>(4, kGroups - g); ++k) {
                out[g + k].offsets = _mm512_castsi512_ps(by_group[k]);
            }
        }
    }
}

// Activation rows m .. m + T − 1 against a staged tile: y of its rows n ..
// (those before range.last).
template <size_t T, size_t kGroup>
void lane_tile(const RowRange& range, const Activations& a, size_t n, size_t m,
               const LaneGroup<kGroup>* groups) {
    const size_t count = a.width() / kGroup;
    Row rows[T];
#pragma GCC unroll 16
    for (size_t t = 0; t < T; ++t) rows[t] = a.row(m + t);
    __m512 sums[T];
#pragma GCC unroll 16
    for (auto& v : sums) v = _mm512_setzero_ps();
    for (size_t g = 0; g < count; ++g) {
        const LaneGroup<kGroup>& group = groups[g];
#pragma GCC unroll 16
        for (size_t t = 0; t < T; ++t) {
            const int8_t* q = rows[t].codes + kGroup * g;
            __m512i dots[2] = {_mm512_setzero_si512(), _mm512_setzero_si512()};
#pragma GCC unroll 8
            for (size_t k = 0; k < kGroup / 4; ++k) {
                int32_t four;
                std::memcpy(&four, q + 4 * k, 4);
                dots[k % 2] =
                    _mm512_dpbusd_epi32(dots[k % 2], group.codes[k], _mm512_set1_epi32(four));
            }
            const __m512 scale =
                _mm512_mul_ps(group.scales, _mm512_set1_ps(rows[t].scales[kGroup * g / kRun]));
            const float* sixteens = rows[t].scaled_sums + kGroup * g / 16;
            const float offset_sum = kGroup == 32 ? sixteens[0] + sixteens[1] : sixteens[0];
            sums[t] = _mm512_fmadd_ps(
                _mm512_cvtepi32_ps(_mm512_add_epi32(dots[0], dots[1])), scale,
                _mm512_fnmadd_ps(group.offsets, _mm512_set1_ps(offset_sum), sums[t]));
        }
    }
    const auto valid = static_cast<__mmask16>((1u << std::min(kLaneRows, range.last - n)) - 1);
    const __m512 bias =
        range.bias != nullptr ? _mm512_maskz_loadu_ps(valid, range.bias + n) : _mm512_setzero_ps();
#pragma GCC unroll 16
    for (size_t t = 0; t < T; ++t) {
        _mm512_mask_storeu_ps(range.y + (m + t) * range.ldy + n, valid,
                              _mm512_add_ps(bias, sums[t]));
    }
}

template <typename Reader>
void lane_rows(const RowRange& range, const Activations& a) {
    const size_t units = a.width() / Reader::kElements;
    thread_local std::vector<LaneGroup<Reader::kGroup>> staged;  // one tile, reused
    staged.resize(a.width() / Reader::kGroup);
    for (size_t n = range.first; n < range.last; n += kLaneRows) {
        std::array<const std::byte*, kLaneRows> rows;
        for (size_t r = 0; r < kLaneRows; ++r) {
            rows[r] = range.weight + std::min(n + r, range.last - 1) * range.row_bytes;
        }
        stage_lanes<Reader>(rows, units, staged.data());
        size_t m = 0;
        for (; m + kLaneTokens <= a.rows(); m += kLaneTokens) {
            lane_tile<kLaneTokens>(range, a, n, m, staged.data());
        }
        // The rest (fewer than kLaneTokens) in tiles of four, two and one.
        static_assert(kLaneTokens == 8);
        if (a.rows() - m >= 4) {
            lane_tile<4>(range, a, n, m, staged.data());
            m += 4;
        }
        if (a.rows() - m >= 2) {
            lane_tile<2>(range, a, n, m, staged.data());
            m += 2;
        }
        if (m < a.rows()) lane_tile<1>(range, a, n, m, staged.data());
    }
}

#pragma GCC pop_options

// A type's rows: fewer than kStagedRows activation rows are dotted a row at a
// time (RowDot), so that each thread reads its weights in one stream; more go
// through tiles of rows.
template <typename Reader, float (*RowDot)(const std::byte*, const Row&, size_t)>
void product_rows(const RowRange& range, const Activations& a) {
    if (a.rows() >= kStagedRows) return lane_rows<Reader>(range, a);
    const size_t units = a.width() / Reader::kElements;
    for (size_t n = range.first; n < range.last; ++n) {
        const float offset = range.bias != nullptr ? range.bias[n] : 0.0f;
        for (size_t m = 0; m < a.rows(); ++m) {
            range.y[m * range.ldy + n] =
                offset + RowDot(range.weight + n * range.row_bytes, a.row(m), units);
        }
    }
}

}  // namespace

RowsKernel vnni_rows_kernel(DType dtype, size_t in) {
    switch (dtype) {
        case DType::Q4_K:
            return product_rows<Q4KReader, block_row_dot<Q4KReader>>;
        case DType::Q6_K:
            return product_rows<Q6KReader, block_row_dot<Q6KReader>>;
        case DType::Q4_0:
            return in % Q40Unit::kElements == 0 ? product_rows<Q40Unit, pair_row_dot<Q40Unit>>
                                                : nullptr;
        case DType::Q8_0:
            return in % Q80Unit::kElements == 0 ? product_rows<Q80Unit, pair_row_dot<Q80Unit>>
                                                : nullptr;
        default:
            return nullptr;
    }
}

}  // namespace app_lib::ml::quantized
