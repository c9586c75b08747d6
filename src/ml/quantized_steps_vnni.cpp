// The AVX-512 VNNI family's decoder steps (fewer than kStagedRows activation
// rows): each thread streams its weight rows, four short rows or one long row
// at a time, with the fewest instructions per byte; and the activations'
// rounding with AVX-512, with the forms in which the steps meet them.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "ml/quantized_blocks_vnni.h"
#include "platform/parallel.h"

namespace app_lib::ml::quantized {
namespace vnni {
namespace {

QS_VNNI_BEGIN

// A step reads each weight once, so each thread streams its rows from memory
// with the fewest instructions per byte. Short weight rows meet the
// activation row four at a time: their chains of dependent instructions
// interleave, the activations are loaded once for the four, and the four sums
// are folded together at the end. Long rows go one at a time.
//
// The K block types are met a block at a time (Q4_K with its sub-blocks'
// activations in the order its nibbles hold them). Q4_0 is met four blocks (a
// quad) and Q8_0 two (a pair) at a time with the row's step forms: one byte
// permutation gathers the blocks' codes from two overlapping loads, the codes'
// zero point comes in with the accumulator (the activations' share of it,
// counted once per row), and each lane is scaled by its block's weight scale
// times its activation scale. A row's last quad may hold fewer blocks: its
// loads are masked, so that its missing blocks have codes and scales of zero.

// The processor's own prefetching fetches the rows more slowly than a step's
// cores consume them: with every unit, the lines of the same unit in the rows
// of a later four (at least this far on) are asked for, into the second-level
// cache, where they wait without crowding the first level that the rows being
// dotted stream through.
constexpr size_t kPrefetchAhead = 4096;

// The builtin (locality 2: prefetcht1), not _mm_prefetch: GCC drops the latter
// once this is inlined into the flattened loops below.
inline void prefetch_ahead(const std::byte* unit, size_t bytes, size_t ahead) {
    for (size_t at = 0; at < bytes; at += 64) {
        __builtin_prefetch(unit + ahead + at, 0, 2);
    }
}

// Each Steps type gives the Context of one activation row (its unit count and
// the blocks of a last, partial unit, 0 without one) and adds unit u of a
// weight row to acc.
template <typename Reader>
struct BlockSteps {
    struct Context {
        Row a;
        size_t units, rest = 0;
    };
    static Context context(const Activations& a, size_t m) {
        return {a.row(m), a.width() / Reader::kElements};
    }
    template <bool kPart>
    static void step(const std::byte* row, const Context& c, size_t u, size_t ahead, __m512& acc) {
        const std::byte* unit = row + u * Reader::kBytes;
        prefetch_ahead(unit, Reader::kBytes, ahead);
        const Reader block(unit);
        __m512 halves[2] = {_mm512_setzero_ps(), _mm512_setzero_ps()};
#pragma GCC unroll 4
        for (size_t k = 0; k < 4; ++k) {
            const __m512i q = _mm512_loadu_si512(c.a.codes + u * kBlockRun + 64 * k);
            const __m512i dots = _mm512_dpbusd_epi32(_mm512_setzero_si512(), block.codes(k), q);
            halves[k % 2] =
                _mm512_fmadd_ps(_mm512_cvtepi32_ps(dots), block.lane_scales(k), halves[k % 2]);
        }
        const __m512 activation_scale = _mm512_set1_ps(c.a.scales[u * kBlockRun / kRun]);
        const __m512 group_sums = _mm512_loadu_ps(c.a.scaled_sums + u * kBlockRun / 16);
        acc = _mm512_fmadd_ps(_mm512_add_ps(halves[0], halves[1]), activation_scale,
                              _mm512_fnmadd_ps(block.offsets, group_sums, acc));
    }
};

// Q4_K: the pair products of each 64 codes (vpmaddubsw; codes of at most 15
// saturate no pair) meet their sub-blocks' six-bit scales in integers
// (vpdpwssd), so that a block is summed in one register and scaled once; its
// mins meet the activations' sums of each sub-block in integers too.
struct Q4KSteps {
    // Words 0–15 of the pair products of chunk k belong to one sub-block and
    // 16–31 to another: the scales' word indices (the nibbles of chunk k hold
    // sub-blocks 0 and 2, 1 and 3, 4 and 6, 5 and 7).
    static constexpr auto kScaleIndex = [] {
        std::array<std::array<uint16_t, 32>, 4> index{};
        constexpr uint16_t kFirst[4] = {0, 1, 4, 5};
        for (size_t k = 0; k < 4; ++k) {
            for (size_t w = 0; w < 32; ++w) {
                index[k][w] = static_cast<uint16_t>(kFirst[k] + (w < 16 ? 0 : 2));
            }
        }
        return index;
    }();

    struct Context {
        Row a;
        Activations::StepRow forms;
        size_t units, rest = 0;
        __m512i scale_index[4] = {
            _mm512_loadu_si512(kScaleIndex[0].data()), _mm512_loadu_si512(kScaleIndex[1].data()),
            _mm512_loadu_si512(kScaleIndex[2].data()), _mm512_loadu_si512(kScaleIndex[3].data())};
    };
    static Context context(const Activations& a, size_t m) {
        return {a.row(m), a.step_row(m), a.width() / kBlockRun};
    }
    template <bool kPart>
    static void step(const std::byte* row, const Context& c, size_t u, size_t ahead, __m512& acc) {
        const std::byte* unit = row + u * sizeof(BlockQ4_K);
        prefetch_ahead(unit, sizeof(BlockQ4_K), ahead);
        const auto* block = reinterpret_cast<const BlockQ4_K*>(unit);
        const __m256i words = _mm256_cvtepu8_epi16(q4k_scales_and_mins(block));  // scales, mins
        const __m512i scales = _mm512_castsi256_si512(words);
        const __m512i packed[2] = {_mm512_loadu_si512(block->qs),
                                   _mm512_loadu_si512(block->qs + 64)};
        const int8_t* codes = c.forms.block_codes + u * kBlockRun;
        __m512i sums = _mm512_setzero_si512();
#pragma GCC unroll 4
        for (size_t k = 0; k < 4; ++k) {
            const __m512i nibbles =
                k % 2 == 0 ? _mm512_and_si512(packed[k / 2], _mm512_set1_epi8(0xf))
                           : _mm512_gf2p8affine_epi64_epi8(
                                 packed[k / 2], _mm512_set1_epi64(0x1020408000000000), 0);
            const __m512i pairs = _mm512_maddubs_epi16(nibbles, _mm512_loadu_si512(codes + 64 * k));
            sums = _mm512_dpwssd_epi32(sums, pairs,
                                       _mm512_permutexvar_epi16(c.scale_index[k], scales));
        }
        // Lanes 4–7: the mins against the sub-blocks' sums (lanes 0–3 meet zeros).
        const __m256i mins = _mm256_madd_epi16(
            words,
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c.forms.block_sums + 16 * u)));
        // d and dmin, times the block's activation scale.
        uint32_t both;
        std::memcpy(&both, &block->d, sizeof both);
        const __m128 factors = _mm_mul_ps(_mm_cvtph_ps(_mm_cvtsi32_si128(static_cast<int>(both))),
                                          _mm_set1_ps(c.a.scales[u * kBlockRun / kRun]));
        const __m512 d = _mm512_broadcastss_ps(factors);
        const __m512 dmin = _mm512_broadcastss_ps(_mm_movehdup_ps(factors));
        acc = _mm512_fmadd_ps(_mm512_cvtepi32_ps(sums), d, acc);
        acc = _mm512_fnmadd_ps(_mm512_zextps256_ps512(_mm256_cvtepi32_ps(mins)), dmin, acc);
    }
};

// Units of kBlocks blocks, loaded as their bytes 0..63 (A) and kSecond..
// kSecond + 63 (B): the permutation over A|B that gathers the codes, and the
// one that gives each of sixteen lanes its block's half-float scale.
template <typename Block, size_t kUnitBlocks>
struct UnitLayout {
    static constexpr size_t kBlocks = kUnitBlocks, kBlockBytes = sizeof(Block);
    static constexpr size_t kBytes = kBlocks * kBlockBytes, kSecond = kBytes - 64;
    static constexpr size_t kCodeBytes = 64 / kBlocks;  // of a block
    static constexpr auto kCodeIndex = [] {
        std::array<uint8_t, 64> index{};
        for (size_t i = 0; i < 64; ++i) {
            const size_t at = i / kCodeBytes * kBlockBytes + offsetof(Block, qs) + i % kCodeBytes;
            index[i] = static_cast<uint8_t>(at < 64 ? at : at - kSecond + 64);
        }
        return index;
    }();
    static constexpr auto kScaleIndex = [] {
        std::array<uint16_t, 32> index{};
        for (size_t l = 0; l < 16; ++l) {
            const size_t at = l / (16 / kBlocks) * kBlockBytes;  // the block's scale
            index[l] = static_cast<uint16_t>(at < 64 ? at / 2 : (at - kSecond) / 2 + 32);
        }
        return index;
    }();

    // Of a type with fifth bits (four blocks of Q5_0): bytes 0–1 of each block's
    // qh in order, then its bytes 2–3, so that the low and high 64 bits are the
    // fifth bits of the low and of the high nibbles.
    static constexpr auto kHighIndex = [] {
        std::array<uint8_t, 64> index{};
        if constexpr (requires(Block b) { b.qh; }) {
            for (size_t i = 0; i < 16; ++i) {
                const size_t block = i % 8 / 2, byte = i % 2 + 2 * (i / 8);
                const size_t at = block * kBlockBytes + offsetof(Block, qh) + byte;
                index[i] = static_cast<uint8_t>(at < 64 ? at : at - kSecond + 64);
            }
        }
        return index;
    }();

    struct Indices {
        __m512i codes = _mm512_loadu_si512(kCodeIndex.data());
        __m512i scales = _mm512_loadu_si512(kScaleIndex.data());
        __m512i high = _mm512_loadu_si512(kHighIndex.data());
    };

    // Unit u of a row: its codes (one byte each, as stored) and its lanes'
    // weight scales; `blocks` of them when it is a partial one.
    // With `high`, the fifth bits of a type that has them: of the low nibbles in
    // bits 0–63, of the high ones in bits 64–127.
    template <bool kPart>
    static void load(const std::byte* row, size_t u, size_t blocks, size_t ahead,
                     const Indices& index, __m512i& codes, __m512& scales,
                     __m128i* high = nullptr) {
        const std::byte* unit = row + u * kBytes;
        prefetch_ahead(unit, kBytes, ahead);
        __m512i a, b;
        if constexpr (kPart) {
            const size_t bytes = blocks * kBlockBytes;
            a = _mm512_maskz_loadu_epi8(first_bytes(bytes), unit);
            b = _mm512_maskz_loadu_epi8(first_bytes(bytes > kSecond ? bytes - kSecond : 0),
                                        unit + kSecond);
        } else {
            a = _mm512_loadu_si512(unit);
            b = _mm512_loadu_si512(unit + kSecond);
        }
        codes = _mm512_permutex2var_epi8(a, index.codes, b);
        scales =
            _mm512_cvtph_ps(_mm512_castsi512_si256(_mm512_permutex2var_epi16(a, index.scales, b)));
        if (high != nullptr) {
            *high = _mm512_castsi512_si128(_mm512_permutex2var_epi8(a, index.high, b));
        }
    }
};

// acc += the lanes' integer dots × their weight scales × their activation scales.
inline void add_dots(__m512i dots, __m512 weight_scales, const float* activation_scales,
                     __m512& acc) {
    const __m512 scales = _mm512_mul_ps(weight_scales, _mm512_loadu_ps(activation_scales));
    acc = _mm512_fmadd_ps(_mm512_cvtepi32_ps(dots), scales, acc);
}

// Q4_0 and Q5_0: the low nibbles meet the blocks' first sixteen codes, the
// high ones (moved down by an affine byte map) their last sixteen; Q5_0's fifth
// bits add 16 where they are set, and its zero point, twice Q4_0's, comes in
// with the accumulator as twice Q4_0's share.
template <typename Block>
struct QuadSteps {
    static constexpr bool kFifthBits = std::is_same_v<Block, BlockQ5_0>;
    using Layout = UnitLayout<Block, 4>;
    struct Context {
        Activations::StepRow a;
        typename Layout::Indices index;
        size_t units, rest;
    };
    static Context context(const Activations& a, size_t m) {
        const size_t blocks = a.width() / kRun;
        return {a.step_row(m), {}, blocks / 4, blocks % 4};
    }
    template <bool kPart>
    static void step(const std::byte* row, const Context& c, size_t u, size_t ahead, __m512& acc) {
        __m512i packed;
        __m512 weight_scales;
        __m128i fifth;
        Layout::template load<kPart>(row, u, c.rest, ahead, c.index, packed, weight_scales,
                                     kFifthBits ? &fifth : nullptr);
        __m512i low = _mm512_and_si512(packed, _mm512_set1_epi8(0xf));
        __m512i high =
            _mm512_gf2p8affine_epi64_epi8(packed, _mm512_set1_epi64(0x1020408000000000), 0);
        __m512i dots = _mm512_loadu_si512(c.a.quad_zero + 16 * u);
        if constexpr (kFifthBits) {
            const __m512i sixteen = _mm512_set1_epi8(16);
            low = _mm512_mask_add_epi8(low, _cvtu64_mask64(_mm_cvtsi128_si64(fifth)), low, sixteen);
            high = _mm512_mask_add_epi8(high, _cvtu64_mask64(_mm_extract_epi64(fifth, 1)), high,
                                        sixteen);
            dots = _mm512_slli_epi32(dots, 1);
        }
        const int8_t* codes = c.a.quad_codes + 128 * u;
        dots = _mm512_dpbusd_epi32(dots, low, _mm512_loadu_si512(codes));
        dots = _mm512_dpbusd_epi32(dots, high, _mm512_loadu_si512(codes + 64));
        add_dots(dots, weight_scales, c.a.quad_scales + 16 * u, acc);
    }
};

// Q8_0: the signed codes made unsigned (+128). The family takes Q8_0 rows of
// whole pairs only (KernelsByType), so a row has no partial pair.
struct PairSteps {
    using Layout = UnitLayout<BlockQ8_0, 2>;
    struct Context {
        Activations::StepRow a;
        const int8_t* codes;  // natural order
        Layout::Indices index;
        size_t units, rest;
    };
    static Context context(const Activations& a, size_t m) {
        const size_t blocks = a.width() / kRun;
        return {a.step_row(m), a.row(m).codes, {}, blocks / 2, 0};
    }
    template <bool kPart>
    static void step(const std::byte* row, const Context& c, size_t u, size_t ahead, __m512& acc) {
        __m512i signed_codes;
        __m512 weight_scales;
        Layout::load<kPart>(row, u, c.rest, ahead, c.index, signed_codes, weight_scales);
        const __m512i codes =
            _mm512_xor_si512(signed_codes, _mm512_set1_epi8(static_cast<char>(0x80)));
        const __m512i q = _mm512_loadu_si512(c.codes + 64 * u);
        const __m512i dots =
            _mm512_dpbusd_epi32(_mm512_loadu_si512(c.a.pair_zero + 16 * u), codes, q);
        add_dots(dots, weight_scales, c.a.pair_scales + 16 * u, acc);
    }
};

// Q4_1 and Q5_1, two blocks at a time (rows of whole pairs only, as
// Q8_0): each lane is scaled by its block's weight scale times its activation
// scale, and the blocks' offsets meet the sums of their activation codes.
template <typename Block>
struct FiveBitSteps {
    using Unit = FiveBitUnit<Block>;
    struct Context {
        Activations::StepRow a;
        Row natural;
        size_t units, rest;
    };
    static Context context(const Activations& a, size_t m) {
        return {a.step_row(m), a.row(m), a.width() / Unit::kElements, 0};
    }
    template <bool kPart>
    static void step(const std::byte* row, const Context& c, size_t u, size_t ahead, __m512& acc) {
        const std::byte* bytes = row + u * Unit::kBytes;
        prefetch_ahead(bytes, Unit::kBytes, ahead);
        const Unit unit(bytes);
        const __m512i dots = _mm512_dpbusd_epi32(_mm512_setzero_si512(), unit.codes(0),
                                                 _mm512_loadu_si512(c.natural.codes + 64 * u));
        const __m512i block_of_lane =
            _mm512_setr_epi32(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1);
        add_dots(dots, _mm512_permutexvar_ps(block_of_lane, _mm512_zextps128_ps512(unit.scales())),
                 c.a.pair_scales + 16 * u, acc);
        // Lanes 0 and 1: the scaled sums of each block's codes, its two sixteens.
        const __m128 sixteens = _mm_loadu_ps(c.natural.scaled_sums + 4 * u);
        acc = _mm512_fnmadd_ps(_mm512_zextps128_ps512(unit.offsets()),
                               _mm512_zextps128_ps512(_mm_hadd_ps(sixteens, sixteens)), acc);
    }
};

// Lane r: the sum of v[r]'s lanes.
inline __m128 lane_sums(const __m512 (&v)[4]) {
    // Within each 128-bit lane: rows 0 and 1 paired, then rows 2 and 3, then all four.
    const __m512 rows01 =
        _mm512_add_ps(_mm512_unpacklo_ps(v[0], v[1]), _mm512_unpackhi_ps(v[0], v[1]));
    const __m512 rows23 =
        _mm512_add_ps(_mm512_unpacklo_ps(v[2], v[3]), _mm512_unpackhi_ps(v[2], v[3]));
    const __m512 all = _mm512_add_ps(_mm512_shuffle_ps(rows01, rows23, _MM_SHUFFLE(1, 0, 1, 0)),
                                     _mm512_shuffle_ps(rows01, rows23, _MM_SHUFFLE(3, 2, 3, 2)));
    const __m256 halves =
        _mm256_add_ps(_mm512_castps512_ps256(all), _mm512_extractf32x8_ps(all, 1));
    return _mm_add_ps(_mm256_castps256_ps128(halves), _mm256_extractf128_ps(halves, 1));
}

// Rows longer than this are streamed one at a time: four long rows at once
// spread a thread's reads over four places in memory, which it serves more
// slowly than one stream.
constexpr size_t kLongRowBytes = 2048;

// y of weight rows n .. n + kRows − 1 (those before range.last) with
// activation row m, through four accumulators: one per row, or for a single
// row its units in turn.
template <typename Steps, size_t kRows>
__attribute__((flatten)) void dot_rows(const RowRange& range, const typename Steps::Context& c,
                                       size_t n, size_t m) {
    const std::byte* rows[kRows];
    for (size_t r = 0; r < kRows; ++r) {
        rows[r] = range.weight + std::min(n + r, range.last - 1) * range.row_bytes;
    }
    // A single row's own stream kPrefetchAhead bytes on; four rows' same units
    // in a later four, at least that far on.
    const size_t four = 4 * range.row_bytes;
    const size_t ahead = kRows == 1 ? kPrefetchAhead : four * ((kPrefetchAhead + four - 1) / four);
    __m512 acc[4] = {_mm512_setzero_ps(), _mm512_setzero_ps(), _mm512_setzero_ps(),
                     _mm512_setzero_ps()};
    const auto step = [&]<bool kPart>(size_t row, size_t u, __m512& sum) {
        Steps::template step<kPart>(rows[row], c, u, ahead, sum);
    };
    __m128 sums;
    if constexpr (kRows == 4) {
        for (size_t u = 0; u < c.units; ++u) {
#pragma GCC unroll 4
            for (size_t r = 0; r < 4; ++r) step.template operator()<false>(r, u, acc[r]);
        }
        if (c.rest != 0) {
#pragma GCC unroll 4
            for (size_t r = 0; r < 4; ++r) step.template operator()<true>(r, c.units, acc[r]);
        }
        sums = lane_sums(acc);
    } else {
        size_t u = 0;
        for (; u + 4 <= c.units; u += 4) {
#pragma GCC unroll 4
            for (size_t k = 0; k < 4; ++k) step.template operator()<false>(0, u + k, acc[k]);
        }
        // Accumulators named at compile time stay in registers.
#pragma GCC unroll 3
        for (size_t k = 0; k < 3; ++k) {
            if (u + k < c.units) step.template operator()<false>(0, u + k, acc[k]);
        }
        if (c.rest != 0) step.template operator()<true>(0, c.units, acc[3]);
        sums = _mm_set_ss(_mm512_reduce_add_ps(
            _mm512_add_ps(_mm512_add_ps(acc[0], acc[1]), _mm512_add_ps(acc[2], acc[3]))));
    }
    const auto valid = static_cast<__mmask8>((1u << std::min(kRows, range.last - n)) - 1);
    const __m128 bias =
        range.bias != nullptr ? _mm_maskz_loadu_ps(valid, range.bias + n) : _mm_setzero_ps();
    _mm_mask_storeu_ps(range.y + m * range.ldy + n, valid, _mm_add_ps(bias, sums));
}

template <typename Steps>
void step_rows(const RowRange& range, const Activations& a) {
    const bool long_rows = range.row_bytes > kLongRowBytes;
    for (size_t m = 0; m < a.rows(); ++m) {
        const typename Steps::Context c = Steps::context(a, m);
        for (size_t n = range.first; n < range.last; n += long_rows ? 1 : 4) {
            long_rows ? dot_rows<Steps, 1>(range, c, n, m) : dot_rows<Steps, 4>(range, c, n, m);
        }
    }
}

// Lane r: op over the lanes of v[r], for sixteen vectors. Each level halves the
// vectors, pairing rows within 128-bit lanes, then the lanes themselves.
template <typename Op>
inline __m512 reduce_lanes(const __m512 (&v)[16], Op op) {
    __m512 w[8], x[4], y[2];
    for (size_t k = 0; k < 8; ++k) {
        w[k] = op(_mm512_unpacklo_ps(v[2 * k], v[2 * k + 1]),
                  _mm512_unpackhi_ps(v[2 * k], v[2 * k + 1]));
    }
    for (size_t k = 0; k < 4; ++k) {
        x[k] = op(_mm512_shuffle_ps(w[2 * k], w[2 * k + 1], _MM_SHUFFLE(1, 0, 1, 0)),
                  _mm512_shuffle_ps(w[2 * k], w[2 * k + 1], _MM_SHUFFLE(3, 2, 3, 2)));
    }
    for (size_t k = 0; k < 2; ++k) {
        y[k] = op(_mm512_shuffle_f32x4(x[2 * k], x[2 * k + 1], _MM_SHUFFLE(2, 0, 2, 0)),
                  _mm512_shuffle_f32x4(x[2 * k], x[2 * k + 1], _MM_SHUFFLE(3, 1, 3, 1)));
    }
    return op(_mm512_shuffle_f32x4(y[0], y[1], _MM_SHUFFLE(2, 0, 2, 0)),
              _mm512_shuffle_f32x4(y[0], y[1], _MM_SHUFFLE(3, 1, 3, 1)));
}

inline __m512 max_of(__m512 a, __m512 b) {
    return _mm512_max_ps(a, b);
}
// Integer sums carried in float registers, bit for bit.
inline __m512 sum_of(__m512 a, __m512 b) {
    return _mm512_castsi512_ps(_mm512_add_epi32(_mm512_castps_si512(a), _mm512_castps_si512(b)));
}

// Lane l: the largest of lanes l & ~7 .. l | 7, each run of 256 values being
// eight runs of 32.
inline __m512 max_of_eights(__m512 v) {
    v = _mm512_max_ps(v, _mm512_permute_ps(v, _MM_SHUFFLE(2, 3, 0, 1)));
    v = _mm512_max_ps(v, _mm512_permute_ps(v, _MM_SHUFFLE(1, 0, 3, 2)));
    return _mm512_max_ps(v, _mm512_shuffle_f32x4(v, v, _MM_SHUFFLE(2, 3, 0, 1)));
}

// Runs first .. first + count − 1 (count ≤ 16) of 32 values, rounded as
// quantize_run rounds them, under the scale of their run of `run` values.
void quantize_runs(const float* x, size_t first, size_t count, size_t run, float* scales,
                   int8_t* codes, int32_t* sums, float* scaled_sums) {
    const float* at = x + first * kRun;
    const __m512 sign = _mm512_set1_ps(-0.0f);
    __m512 largest[16];
    for (size_t r = 0; r < 16; ++r) {
        largest[r] = r < count
                         ? _mm512_max_ps(_mm512_andnot_ps(sign, _mm512_loadu_ps(at + 32 * r)),
                                         _mm512_andnot_ps(sign, _mm512_loadu_ps(at + 32 * r + 16)))
                         : _mm512_setzero_ps();
    }
    __m512 top = reduce_lanes(largest, max_of);
    if (run == kBlockRun) top = max_of_eights(top);
    const __m512 scale = _mm512_div_ps(top, _mm512_set1_ps(127.0f));
    const __m512 inverse = _mm512_maskz_div_ps(
        _mm512_cmp_ps_mask(top, _mm512_setzero_ps(), _CMP_GT_OQ), _mm512_set1_ps(127.0f), top);
    const auto present = static_cast<__mmask16>((1u << count) - 1);
    _mm512_mask_storeu_ps(scales + first, present, scale);
    __m512 low_sums[16], high_sums[16];
    for (size_t r = 0; r < 16; ++r) {
        if (r >= count) {
            low_sums[r] = high_sums[r] = _mm512_setzero_ps();
            continue;
        }
        const __m512 by = _mm512_permutexvar_ps(_mm512_set1_epi32(static_cast<int>(r)), inverse);
        const __m512i low = _mm512_cvtps_epi32(_mm512_mul_ps(_mm512_loadu_ps(at + 32 * r), by));
        const __m512i high =
            _mm512_cvtps_epi32(_mm512_mul_ps(_mm512_loadu_ps(at + 32 * r + 16), by));
        int8_t* out = codes + (first + r) * kRun;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm512_cvtsepi32_epi8(low));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm512_cvtsepi32_epi8(high));
        low_sums[r] = _mm512_castsi512_ps(low);
        high_sums[r] = _mm512_castsi512_ps(high);
    }
    // Sums of each sixteen codes, in order: run r's first sixteen, then its last.
    const __m512i low = _mm512_castps_si512(reduce_lanes(low_sums, sum_of));
    const __m512i high = _mm512_castps_si512(reduce_lanes(high_sums, sum_of));
    const __m512i first_half =
        _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
    const __m512i second_half = _mm512_add_epi32(first_half, _mm512_set1_epi32(8));
    const __m512i pair_scale = _mm512_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7);
    const __m512i halves[2] = {_mm512_permutex2var_epi32(low, first_half, high),
                               _mm512_permutex2var_epi32(low, second_half, high)};
    for (size_t h = 0; h < 2 && 8 * h < count; ++h) {
        const auto valid =
            static_cast<__mmask16>((1u << (2 * std::min<size_t>(8, count - 8 * h))) - 1);
        const __m512 by = _mm512_permutexvar_ps(
            _mm512_add_epi32(pair_scale, _mm512_set1_epi32(static_cast<int>(8 * h))), scale);
        _mm512_mask_storeu_epi32(sums + 2 * (first + 8 * h), valid, halves[h]);
        _mm512_mask_storeu_ps(scaled_sums + 2 * (first + 8 * h), valid,
                              _mm512_mul_ps(by, _mm512_cvtepi32_ps(halves[h])));
    }
}

}  // namespace
}  // namespace vnni

void Activations::quantize_avx512(const float* x, size_t rows, size_t in, size_t run,
                                  unsigned forms) {
    rows_ = rows;
    in_ = in;
    const size_t runs = rows * in / kRun;
    codes_.resize(rows * in);
    scales_.resize(runs);
    sums_.resize(2 * runs);
    scaled_sums_.resize(2 * runs);
    // Batches of sixteen runs (two whole runs of 256 where those are the runs).
    const size_t batches = (runs + 15) / 16;
    platform::parallel_ranges(
        batches, platform::threads_for(rows * in), [&](size_t begin, size_t end) {
            for (size_t b = begin; b < end; ++b) {
                vnni::quantize_runs(x, 16 * b, std::min<size_t>(16, runs - 16 * b), run,
                                    scales_.data(), codes_.data(), sums_.data(),
                                    scaled_sums_.data());
            }
        });
    // Forms not asked for are emptied, so that no row points into a stale one.
    prepare_run_forms(forms & kQuads, forms & kPairs);
    prepare_block_forms(forms & kBlocks);
}

void Activations::prepare_run_forms(bool with_quads, bool with_pairs) {
    const size_t blocks = in_ / kRun;
    const size_t quads = with_quads ? (in_ + 127) / 128 : 0,
                 pairs = with_pairs ? (in_ + 63) / 64 : 0;
    quad_codes_.resize(rows_ * quads * 128);
    quad_zero_.resize(rows_ * quads * 16);
    quad_scales_.resize(rows_ * quads * 16);
    pair_zero_.resize(rows_ * pairs * 16);
    pair_scales_.resize(rows_ * pairs * 16);
    const __m512i eights = _mm512_set1_epi8(8), by_128 = _mm512_set1_epi8(static_cast<char>(0x80));
    const __m512i zero = _mm512_setzero_si512();
    // Lane l of a quad or pair: its block's scale.
    const __m512i quad_block = _mm512_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3);
    const __m512i pair_block = _mm512_setr_epi32(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1);
    for (size_t m = 0; m < rows_; ++m) {
        const Row natural = row(m);
        for (size_t q = 0, unit = m * quads; q < quads; ++q, ++unit) {
            const size_t at = 128 * q, valid = std::min<size_t>(128, in_ - at);
            const __m512i first =
                _mm512_maskz_loadu_epi8(vnni::first_bytes(valid), natural.codes + at);
            const __m512i second = _mm512_maskz_loadu_epi8(
                vnni::first_bytes(valid > 64 ? valid - 64 : 0), natural.codes + at + 64);
            // 128-bit lanes: block b's first sixteen codes are lane 2b, its last lane 2b + 1.
            const __m512i low = _mm512_shuffle_i64x2(first, second, _MM_SHUFFLE(2, 0, 2, 0));
            const __m512i high = _mm512_shuffle_i64x2(first, second, _MM_SHUFFLE(3, 1, 3, 1));
            _mm512_storeu_si512(&quad_codes_[128 * unit], low);
            _mm512_storeu_si512(&quad_codes_[128 * unit + 64], high);
            const __m512i eight_sums =
                _mm512_dpbusd_epi32(_mm512_dpbusd_epi32(zero, eights, low), eights, high);
            _mm512_storeu_si512(&quad_zero_[16 * unit], _mm512_sub_epi32(zero, eight_sums));
            const auto present =
                static_cast<__mmask16>((1u << std::min<size_t>(4, blocks - 4 * q)) - 1);
            const __m512 scales = _mm512_maskz_loadu_ps(present, natural.scales + 4 * q);
            _mm512_storeu_ps(&quad_scales_[16 * unit], _mm512_permutexvar_ps(quad_block, scales));
        }
        for (size_t p = 0, unit = m * pairs; p < pairs; ++p, ++unit) {
            const size_t at = 64 * p;
            const __m512i codes =
                _mm512_maskz_loadu_epi8(vnni::first_bytes(in_ - at), natural.codes + at);
            _mm512_storeu_si512(&pair_zero_[16 * unit],
                                _mm512_sub_epi32(zero, _mm512_dpbusd_epi32(zero, by_128, codes)));
            const auto present =
                static_cast<__mmask16>((1u << std::min<size_t>(2, blocks - 2 * p)) - 1);
            const __m512 scales = _mm512_maskz_loadu_ps(present, natural.scales + 2 * p);
            _mm512_storeu_ps(&pair_scales_[16 * unit], _mm512_permutexvar_ps(pair_block, scales));
        }
    }
}

void Activations::prepare_block_forms(bool with_blocks) {
    const size_t blocks = with_blocks ? rows_ * in_ / kBlockRun : 0;
    block_codes_.resize(blocks * kBlockRun);
    block_sums_.resize(blocks * 16);
    constexpr size_t kOrder[8] = {0, 2, 1, 3, 4, 6, 5, 7};
    for (size_t b = 0; b < blocks; ++b) {
        const int8_t* from = codes_.data() + b * kBlockRun;
        int8_t* to = block_codes_.data() + b * kBlockRun;
        for (size_t s = 0; s < 8; ++s) {
            _mm256_storeu_si256(
                reinterpret_cast<__m256i*>(to + 32 * s),
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 32 * kOrder[s])));
        }
        // The sums of each sixteen codes, paired into the sub-blocks' sums.
        const __m512i sixteens = _mm512_loadu_si512(sums_.data() + 16 * b);
        const __m512i pairs = _mm512_add_epi32(sixteens, _mm512_srli_epi64(sixteens, 32));
        const __m256i sub_blocks = _mm512_cvtepi64_epi32(pairs);  // each pair's low lane
        const __m128i packed = _mm256_cvtepi32_epi16(sub_blocks);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(&block_sums_[16 * b]),
                            _mm256_inserti128_si256(_mm256_setzero_si256(), packed, 1));
    }
}

QS_VNNI_END

RowsKernel vnni_step_kernel(DType dtype, size_t in) {
    using namespace vnni;
    static constexpr KernelsByType kSteps{
        .q4_0 = step_rows<QuadSteps<BlockQ4_0>>,
        .q4_1 = step_rows<FiveBitSteps<BlockQ4_1>>,
        .q5_0 = step_rows<QuadSteps<BlockQ5_0>>,
        .q5_1 = step_rows<FiveBitSteps<BlockQ5_1>>,
        .q8_0 = step_rows<PairSteps>,
        .q2_k = step_rows<BlockSteps<Q2KReader>>,
        .q3_k = step_rows<BlockSteps<Q3KReader>>,
        .q4_k = step_rows<Q4KSteps>,
        .q5_k = step_rows<BlockSteps<Q5KReader>>,
        .q6_k = step_rows<BlockSteps<Q6KReader>>,
    };
    return kSteps.of(dtype, in);
}

}  // namespace app_lib::ml::quantized
