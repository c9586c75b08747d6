// The AVX-512 VNNI family's products of many activation rows (a prompt): tiles
// of sixteen weight rows are unpacked once and meet every activation row.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "ml/quantized_blocks_vnni.h"

namespace app_lib::ml::quantized {
namespace vnni {
namespace {

QS_VNNI_BEGIN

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

QS_VNNI_END

}  // namespace
}  // namespace vnni

RowsKernel vnni_tile_kernel(DType dtype, size_t in) {
    using namespace vnni;
    static constexpr KernelsByType kTiles{
        .q4_0 = lane_rows<Q40Unit>,
        .q4_1 = lane_rows<FiveBitUnit<BlockQ4_1>>,
        .q5_0 = lane_rows<FiveBitUnit<BlockQ5_0>>,
        .q5_1 = lane_rows<FiveBitUnit<BlockQ5_1>>,
        .q8_0 = lane_rows<Q80Unit>,
        .q2_k = lane_rows<Q2KReader>,
        .q3_k = lane_rows<Q3KReader>,
        .q4_k = lane_rows<Q4KReader>,
        .q5_k = lane_rows<Q5KReader>,
        .q6_k = lane_rows<Q6KReader>,
    };
    return kTiles.of(dtype, in);
}

}  // namespace app_lib::ml::quantized
