// The AVX-512 VNNI family of the quantized products: tiles of four weight rows ×
// a few activation rows (one for a decoder step), so that each weight block is
// unpacked once per tile and each activation chunk loaded once serves four rows.
//
// Every block type is read as chunks of 64 unsigned codes in the activations'
// order (one vpdpbusd each, sixteen lanes of four codes), the weight's scale for
// each lane, and the offsets of each 16 codes, which meet the activations'
// scaled sums. Q4_K and Q6_K are read a block of 256 at a time (and for many
// activation rows unpacked first, see block_rows); Q4_0 and Q8_0 as units of
// two blocks of 32, so their rows need an even block count.
#include <algorithm>
#include <array>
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

constexpr size_t kTileRows = 4;
constexpr size_t kTileTokens = 4;
// Activation rows taken per pass over a thread's weight rows: as many as fit in
// about this many bytes of codes, so that they stay in the core's cache.
constexpr size_t kActivationBlockBytes = size_t{192} << 10;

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
    static constexpr size_t kBytes = sizeof(BlockQ4_K);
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
        const __m128i bottom = _mm_and_si128(_mm_srlv_epi32(low, _mm_setr_epi32(0, 0, 0, 4)),
                                             _mm_setr_epi32(0x3f3f3f3f, 0x0f0f0f0f, 0x3f3f3f3f,
                                                            0x0f0f0f0f));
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
    __m512 group_scales() const {
        const __m512i sub_block_of_group =
            _mm512_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7);
        return _mm512_permutexvar_ps(sub_block_of_group, scales);
    }
};

struct Q6KReader {
    static constexpr size_t kBytes = sizeof(BlockQ6_K);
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
        return _mm512_ternarylogic_epi32(low, top, _mm512_set1_epi8(0x30), 0xf8);  // low | top & mask
    }
    // Lane l of chunk c holds codes 4l..4l + 3 of the chunk: group 4c + l / 4.
    __m512 lane_scales(size_t c) const {
        const __m512i group =
            _mm512_add_epi32(_mm512_set1_epi32(static_cast<int>(4 * c)),
                             _mm512_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3));
        return _mm512_permutexvar_ps(group, scales);
    }
    __m512 group_scales() const { return scales; }
};

// A block unpacked for products that meet it with many activation rows: its
// codes interleaved as the activations' (kStagedRows), so that each lane of
// the integer dots adds up one group of 16 over the whole block, and the
// scale and offset of each group.
struct alignas(64) StagedBlock {
    __m512i codes[4];
    __m512 group_scales;
    __m512 offsets;
};

// Natural chunk k holds dwords 4i + c of groups 4k + i; interleaved chunk c
// takes dword c of every group: a 4 × 4 transpose inside each chunk, then one
// of 128-bit lanes across the four.
inline void interleave_chunks(__m512i (&chunks)[4]) {
    const __m512i transpose =
        _mm512_setr_epi32(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    __m512i t[4];
#pragma GCC unroll 4
    for (size_t k = 0; k < 4; ++k) t[k] = _mm512_permutexvar_epi32(transpose, chunks[k]);
    const __m512i low01 = _mm512_shuffle_i64x2(t[0], t[1], 0x44);
    const __m512i high01 = _mm512_shuffle_i64x2(t[0], t[1], 0xee);
    const __m512i low23 = _mm512_shuffle_i64x2(t[2], t[3], 0x44);
    const __m512i high23 = _mm512_shuffle_i64x2(t[2], t[3], 0xee);
    chunks[0] = _mm512_shuffle_i64x2(low01, low23, 0x88);
    chunks[1] = _mm512_shuffle_i64x2(low01, low23, 0xdd);
    chunks[2] = _mm512_shuffle_i64x2(high01, high23, 0x88);
    chunks[3] = _mm512_shuffle_i64x2(high01, high23, 0xdd);
}

template <typename Reader>
void stage(const std::byte* row, size_t units, StagedBlock* out) {
    for (size_t u = 0; u < units; ++u) {
        const Reader reader(row + u * Reader::kBytes);
        __m512i chunks[4];
#pragma GCC unroll 4
        for (size_t c = 0; c < 4; ++c) chunks[c] = reader.codes(c);
        interleave_chunks(chunks);
#pragma GCC unroll 4
        for (size_t c = 0; c < 4; ++c) _mm512_store_si512(&out[u].codes[c], chunks[c]);
        out[u].group_scales = reader.group_scales();
        out[u].offsets = reader.offsets;
    }
}

// The totals of four products' sixteen partial sums: lane r of the result is
// the sum of every lane of a[r].
inline __m128 totals(__m512 a0, __m512 a1, __m512 a2, __m512 a3) {
    // Quarters (128-bit lanes) added pairwise, then each quarter's four floats.
    const __m512 s01 =
        _mm512_add_ps(_mm512_shuffle_f32x4(a0, a1, 0x44), _mm512_shuffle_f32x4(a0, a1, 0xee));
    const __m512 s23 =
        _mm512_add_ps(_mm512_shuffle_f32x4(a2, a3, 0x44), _mm512_shuffle_f32x4(a2, a3, 0xee));
    const __m512 s =
        _mm512_add_ps(_mm512_shuffle_f32x4(s01, s23, 0x88), _mm512_shuffle_f32x4(s01, s23, 0xdd));
    const __m512 pairs = _mm512_add_ps(s, _mm512_permute_ps(s, _MM_SHUFFLE(2, 3, 0, 1)));
    const __m512 all = _mm512_add_ps(pairs, _mm512_permute_ps(pairs, _MM_SHUFFLE(1, 0, 3, 2)));
    return _mm512_castps512_ps128(
        _mm512_permutexvar_ps(_mm512_setr_epi32(0, 4, 8, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0), all));
}

// y for weight rows n .. n + 3 (those before range.last) and activation rows
// m .. m + T − 1, from each product's sixteen partial sums.
template <size_t T>
void store_tile(const RowRange& range, size_t n, size_t m, const __m512 (&sums)[kTileRows][T]) {
    const auto valid = static_cast<__mmask8>((1u << std::min(kTileRows, range.last - n)) - 1);
    const __m128 bias =
        range.bias != nullptr ? _mm_maskz_loadu_ps(valid, range.bias + n) : _mm_setzero_ps();
#pragma GCC unroll 4
    for (size_t t = 0; t < T; ++t) {
        _mm_mask_storeu_ps(range.y + (m + t) * range.ldy + n, valid,
                           _mm_add_ps(bias, totals(sums[0][t], sums[1][t], sums[2][t], sums[3][t])));
    }
}

// The first byte of weight rows n .. n + 3, the last repeated past range.last.
inline std::array<const std::byte*, kTileRows> tile_rows(const RowRange& range, size_t n) {
    std::array<const std::byte*, kTileRows> rows;
    for (size_t r = 0; r < kTileRows; ++r) {
        rows[r] = range.weight + std::min(n + r, range.last - 1) * range.row_bytes;
    }
    return rows;
}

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
void block_unit(const std::byte* weights, const Row& a,
                                                      size_t u, __m512& acc) {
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

// The products of kTileRows staged weight rows (row r's block u at
// staged[r][u]) with activation rows m .. m + T − 1, through their interleaved
// codes: sums[r][t] gets the sixteen partial sums of each product.
template <size_t T>
void staged_tile(const Activations& a, size_t m, const StagedBlock* const (&staged)[kTileRows],
                 __m512 (&sums)[kTileRows][T]) {
    constexpr size_t R = kTileRows;
    Row rows[T];
#pragma GCC unroll 4
    for (size_t t = 0; t < T; ++t) rows[t] = a.row(m + t);
#pragma GCC unroll 16
    for (auto& row : sums) {
#pragma GCC unroll 4
        for (auto& v : row) v = _mm512_setzero_ps();
    }
    const size_t units = a.width() / kBlockRun;
    for (size_t u = 0; u < units; ++u) {
        __m512i dots[R][T];
#pragma GCC unroll 16
        for (auto& row : dots) {
#pragma GCC unroll 4
            for (auto& v : row) v = _mm512_setzero_si512();
        }
#pragma GCC unroll 4
        for (size_t c = 0; c < 4; ++c) {
            __m512i codes[R];
#pragma GCC unroll 4
            for (size_t r = 0; r < R; ++r) codes[r] = _mm512_load_si512(&staged[r][u].codes[c]);
#pragma GCC unroll 4
            for (size_t t = 0; t < T; ++t) {
                const __m512i q = _mm512_loadu_si512(rows[t].interleaved + u * kBlockRun + 64 * c);
#pragma GCC unroll 4
                for (size_t r = 0; r < R; ++r) dots[r][t] = _mm512_dpbusd_epi32(dots[r][t], codes[r], q);
            }
        }
#pragma GCC unroll 4
        for (size_t t = 0; t < T; ++t) {
            const __m512 activation_scale = _mm512_set1_ps(rows[t].scales[u * kBlockRun / kRun]);
            const __m512 group_sums = _mm512_loadu_ps(rows[t].scaled_sums + u * kBlockRun / 16);
#pragma GCC unroll 4
            for (size_t r = 0; r < R; ++r) {
                const __m512 scaled =
                    _mm512_mul_ps(_mm512_cvtepi32_ps(dots[r][t]), staged[r][u].group_scales);
                sums[r][t] = _mm512_fmadd_ps(scaled, activation_scale,
                                             _mm512_fnmadd_ps(staged[r][u].offsets, group_sums,
                                                              sums[r][t]));
            }
        }
    }
}

// Two blocks of 32: lanes 0–7 belong to the first, 8–15 to the second; the
// offsets use lanes 0–3 (the four sixteens).
template <typename Block, int kOffset>
struct PairUnitBase {
    static constexpr size_t kElements = 64, kChunks = 1, kRuns = 2, kBytes = 2 * sizeof(Block);
    const Block* block;
    __m512 scales, offsets;

    explicit PairUnitBase(const std::byte* bytes) : block(reinterpret_cast<const Block*>(bytes)) {
        const float d0 = half(block[0].d), d1 = half(block[1].d);
        scales = _mm512_insertf32x8(_mm512_set1_ps(d0), _mm256_set1_ps(d1), 1);
        const float o0 = kOffset * d0, o1 = kOffset * d1;
        offsets = _mm512_zextps128_ps512(_mm_setr_ps(o0, o0, o1, o1));
    }
    __m512 lane_scales(size_t) const { return scales; }
    static __m512 group_sums(const float* scaled_sums) {
        return _mm512_maskz_loadu_ps(0xf, scaled_sums);
    }
};

// x[j] = low nibble of qs[j], x[j + 16] = its high nibble: per block, qs twice
// (the second shifted), as two 128-bit lanes.
struct Q40Unit : PairUnitBase<BlockQ4_0, 8> {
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

// Signed codes made unsigned by flipping the top bit (q + 128).
struct Q80Unit : PairUnitBase<BlockQ8_0, 128> {
    using PairUnitBase::PairUnitBase;
    __m512i codes(size_t) const {
        const auto qs = [&](size_t b) {
            return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block[b].qs));
        };
        return _mm512_xor_si512(_mm512_inserti64x4(_mm512_castsi256_si512(qs(0)), qs(1), 1),
                                _mm512_set1_epi8(static_cast<char>(0x80)));
    }
};

// Unit u of a unit type's row with an activation row.
template <typename Unit>
void pair_unit(const std::byte* weights, const Row& a,
                                                     size_t u, __m512& acc) {
    constexpr __mmask16 kRunMask = (1u << Unit::kRuns) - 1;
    prefetch_ahead(weights + u * Unit::kBytes, Unit::kBytes);
    const Unit unit(weights + u * Unit::kBytes);
    const __m512 run_scales = _mm512_maskz_loadu_ps(kRunMask, a.scales + u * Unit::kRuns);
    const __m512i q = _mm512_loadu_si512(a.codes + u * Unit::kElements);
    const __m512i dots = _mm512_dpbusd_epi32(_mm512_setzero_si512(), unit.codes(0), q);
    acc = _mm512_fmadd_ps(
        _mm512_cvtepi32_ps(dots), _mm512_mul_ps(unit.lane_scales(0), per_run(run_scales, 0)),
        _mm512_fnmadd_ps(unit.offsets,
                         Unit::group_sums(a.scaled_sums + u * Unit::kElements / 16), acc));
}

// A unit type's row with an activation row.
template <typename Unit>
float pair_row_dot(const std::byte* weights, const Row& a, size_t units) {
    return accumulate_units<pair_unit<Unit>>(weights, a, units);
}

// Weight rows n .. n + 3 (the last repeated past range.last) × activation rows
// m .. m + T − 1.
template <typename Unit, size_t T>
void tile(const RowRange& range, const Activations& a, size_t n, size_t m) {
    constexpr size_t R = kTileRows;
    const size_t units = a.width() / Unit::kElements;
    const auto weights = tile_rows(range, n);
    Row rows[T];
#pragma GCC unroll 4
    for (size_t t = 0; t < T; ++t) rows[t] = a.row(m + t);
    __m512 acc[R][T];
#pragma GCC unroll 16
    for (auto& row : acc) {
#pragma GCC unroll 4
        for (auto& v : row) v = _mm512_setzero_ps();
    }
    constexpr __mmask16 kRunMask = (1u << Unit::kRuns) - 1;
    for (size_t u = 0; u < units; ++u) {
        const Unit unit[R] = {
            Unit(weights[0] + u * Unit::kBytes), Unit(weights[1] + u * Unit::kBytes),
            Unit(weights[2] + u * Unit::kBytes), Unit(weights[3] + u * Unit::kBytes)};
        __m512 run_scales[T];
#pragma GCC unroll 4
        for (size_t t = 0; t < T; ++t) {
            run_scales[t] = _mm512_maskz_loadu_ps(kRunMask, rows[t].scales + u * Unit::kRuns);
        }
#pragma GCC unroll 4
        for (size_t c = 0; c < Unit::kChunks; ++c) {
            __m512i codes[R];
            __m512 lanes[R];
#pragma GCC unroll 4
            for (size_t r = 0; r < R; ++r) {
                codes[r] = unit[r].codes(c);
                lanes[r] = unit[r].lane_scales(c);
            }
#pragma GCC unroll 4
            for (size_t t = 0; t < T; ++t) {
                const __m512i q = _mm512_loadu_si512(rows[t].codes + u * Unit::kElements + 64 * c);
                const __m512 d = per_run(run_scales[t], c);
#pragma GCC unroll 4
                for (size_t r = 0; r < R; ++r) {
                    const __m512i dots = _mm512_dpbusd_epi32(_mm512_setzero_si512(), codes[r], q);
                    acc[r][t] = _mm512_fmadd_ps(_mm512_cvtepi32_ps(dots),
                                                _mm512_mul_ps(lanes[r], d), acc[r][t]);
                }
            }
        }
        constexpr size_t kGroups = Unit::kElements / 16;
#pragma GCC unroll 4
        for (size_t t = 0; t < T; ++t) {
            const __m512 sums = Unit::group_sums(rows[t].scaled_sums + u * kGroups);
#pragma GCC unroll 4
            for (size_t r = 0; r < R; ++r) {
                acc[r][t] = _mm512_fnmadd_ps(unit[r].offsets, sums, acc[r][t]);
            }
        }
    }
    store_tile(range, n, m, acc);
}

// Activation rows met at once by a staged tile of weight rows.
constexpr size_t kStagedTokens = 3;
// Activation rows taken per pass over a thread's weight rows when staging: as
// many as fit in about this many bytes of codes, beside the staged tile in the
// core's cache.
constexpr size_t kStagedActivationBytes = size_t{512} << 10;

// A K block type's rows: fewer than kStagedRows activation rows read each block
// straight from the weights; more unpack each tile of weight rows once per pass
// and meet it with every activation row of the pass.
template <typename Reader>
void block_rows(const RowRange& range, const Activations& a) {
    constexpr size_t R = kTileRows;
    const size_t units = a.width() / kBlockRun;
    if (a.rows() < kStagedRows) {
        // A row at a time, so that each thread reads its weights in one stream.
        for (size_t n = range.first; n < range.last; ++n) {
            const float offset = range.bias != nullptr ? range.bias[n] : 0.0f;
            for (size_t m = 0; m < a.rows(); ++m) {
                range.y[m * range.ldy + n] =
                    offset +
                    block_row_dot<Reader>(range.weight + n * range.row_bytes, a.row(m), units);
            }
        }
        return;
    }
    thread_local std::vector<StagedBlock> staged;  // one tile of rows, reused
    staged.resize(R * units);
    const StagedBlock* const tile[R] = {&staged[0], &staged[units], &staged[2 * units],
                                        &staged[3 * units]};
    const size_t block = std::max(
        kStagedTokens, kStagedActivationBytes / a.width() / kStagedTokens * kStagedTokens);
    for (size_t m0 = 0; m0 < a.rows(); m0 += block) {
        const size_t m1 = std::min(a.rows(), m0 + block);
        for (size_t n = range.first; n < range.last; n += R) {
            const auto weights = tile_rows(range, n);
            for (size_t r = 0; r < R; ++r) stage<Reader>(weights[r], units, &staged[r * units]);
            size_t m = m0;
            for (; m + kStagedTokens <= m1; m += kStagedTokens) {
                __m512 sums[R][kStagedTokens];
                staged_tile<kStagedTokens>(a, m, tile, sums);
                store_tile(range, n, m, sums);
            }
            for (; m < m1; ++m) {
                __m512 sums[R][1];
                staged_tile<1>(a, m, tile, sums);
                store_tile(range, n, m, sums);
            }
        }
    }
}

#pragma GCC pop_options

template <typename Unit>
void rows_in_tiles(const RowRange& range, const Activations& a) {
    if (a.rows() < kStagedRows) {
        // A row at a time, so that each thread reads its weights in one stream.
        const size_t units = a.width() / Unit::kElements;
        for (size_t n = range.first; n < range.last; ++n) {
            const float offset = range.bias != nullptr ? range.bias[n] : 0.0f;
            for (size_t m = 0; m < a.rows(); ++m) {
                range.y[m * range.ldy + n] =
                    offset + pair_row_dot<Unit>(range.weight + n * range.row_bytes, a.row(m), units);
            }
        }
        return;
    }
    const size_t block =
        std::max(kTileTokens, kActivationBlockBytes / a.width() / kTileTokens * kTileTokens);
    for (size_t m0 = 0; m0 < a.rows(); m0 += block) {
        const size_t m1 = std::min(a.rows(), m0 + block);
        for (size_t n = range.first; n < range.last; n += kTileRows) {
            size_t m = m0;
            for (; m + kTileTokens <= m1; m += kTileTokens) {
                tile<Unit, kTileTokens>(range, a, n, m);
            }
            for (; m < m1; ++m) tile<Unit, 1>(range, a, n, m);
        }
    }
}

}  // namespace

RowsKernel vnni_rows_kernel(DType dtype, size_t in) {
    switch (dtype) {
        case DType::Q4_K:
            return block_rows<Q4KReader>;
        case DType::Q6_K:
            return block_rows<Q6KReader>;
        case DType::Q4_0:
            return in % Q40Unit::kElements == 0 ? rows_in_tiles<Q40Unit> : nullptr;
        case DType::Q8_0:
            return in % Q80Unit::kElements == 0 ? rows_in_tiles<Q80Unit> : nullptr;
        default:
            return nullptr;
    }
}

}  // namespace app_lib::ml::quantized
