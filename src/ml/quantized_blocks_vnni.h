// The block types as the AVX-512 VNNI family of the quantized products reads
// them, shared by its decoder steps (quantized_steps_vnni.cpp) and its tiles of
// rows (quantized_tiles_vnni.cpp). Not for callers outside src/ml/quantized_*.
//
// A reader gives a block's codes as chunks of 64 unsigned codes in the
// activations' order, with the weight's scale of each group of codes (32, or
// 16 for Q6_K) and its offset (a min, or the codes' zero point, times a
// scale), which meets the activations' scaled sums. Q4_K and Q6_K are read a
// block of 256 at a time; Q4_0 and Q8_0 as units of two blocks of 32, so their
// rows need an even block count.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ml/quant_blocks.h"
#include "ml/quantized_kernels.h"
#include "ml/simd_math.h"

// The family's code is compiled for these instructions between the two, and
// runs only after its caller found them.
// clang-format off
#define QS_VNNI_BEGIN _Pragma("GCC push_options") _Pragma("GCC target(\"avx512f,avx512bw,avx512dq,avx512vl,avx512vnni,avx512vbmi,gfni,avx2,fma,f16c\")")
// clang-format on
#define QS_VNNI_END _Pragma("GCC pop_options")

namespace app_lib::ml::quantized::vnni {

QS_VNNI_BEGIN

using Row = Activations::Row;

inline float half(uint16_t bits) {
    return _cvtsh_ss(bits);
}

// ---- K block types: one activation scale per block ----------------------------
//
// The activations meet these in runs of 256 under one scale, so within a block
// each chunk's integer dots (vpdpbusd: sixteen lanes of four codes) need only
// the weight's scale of each lane; the activation scale and the offsets are
// applied once per block. A reader gives, per chunk c of 64 codes in the
// activations' order, the codes; per block, each group's scale (d times the
// scale of the sub-block or group) and offset (the sub-block's min, or the
// codes' zero point, times its scale), which meets the activations' scaled
// sums. Q6_K's step also takes each lane's scale of a chunk from its reader.

// A Q4_K block's eight six-bit scales (bytes 0–7) and eight mins (bytes 8–15).
inline __m128i q4k_scales_and_mins(const BlockQ4_K* block) {
    // The twelve bytes as words u0, u1, u2 (the load's fourth word is the
    // codes'): the scales are u0 & 0x3f… and (u2 & 0x0f…) | (u0 >> 6 & 0x03…)
    // << 4, the mins u1 & 0x3f… and (u2 >> 4 & 0x0f…) | (u1 >> 6 & 0x03…) << 4,
    // four bytes at a time.
    const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block->scales));
    const __m128i low = _mm_shuffle_epi32(words, _MM_SHUFFLE(2, 1, 2, 0));   // u0 u2 u1 u2
    const __m128i high = _mm_shuffle_epi32(words, _MM_SHUFFLE(1, 1, 0, 0));  // u0 u0 u1 u1
    const __m128i bottom =
        _mm_and_si128(_mm_srlv_epi32(low, _mm_setr_epi32(0, 0, 0, 4)),
                      _mm_setr_epi32(0x3f3f3f3f, 0x0f0f0f0f, 0x3f3f3f3f, 0x0f0f0f0f));
    const __m128i top =
        _mm_maskz_and_epi32(0b1010, _mm_srli_epi32(high, 2), _mm_set1_epi32(0x30303030));
    return _mm_or_si128(bottom, top);
}

struct Q4KReader {
    static constexpr size_t kElements = kBlockRun, kGroup = 32, kBytes = sizeof(BlockQ4_K);
    const BlockQ4_K* block;
    __m512 scales;   // lane s < 8: d · scale of sub-block s
    __m512 offsets;  // lane g: dmin · min of the sub-block holding codes 16g..16g + 15

    explicit Q4KReader(const std::byte* bytes) : block(reinterpret_cast<const BlockQ4_K*>(bytes)) {
        const __m512 values = _mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(q4k_scales_and_mins(block)));
        scales = _mm512_mul_ps(values, _mm512_set1_ps(half(block->d)));
        const __m512i min_of_group =
            _mm512_setr_epi32(8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15);
        offsets = _mm512_mul_ps(_mm512_permutexvar_ps(min_of_group, values),
                                _mm512_set1_ps(half(block->dmin)));
    }
    // Sub-blocks 2c and 2c + 1: the low and high nibbles of the same 32 bytes,
    // loaded into both halves and the upper half shifted down four bits.
    __m512i codes(size_t c) const {
        const __m512i both = _mm512_broadcast_i64x4(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block->qs + 32 * c)));
        return _mm512_and_si512(_mm512_srlv_epi64(both, _mm512_setr_epi64(0, 0, 0, 0, 4, 4, 4, 4)),
                                _mm512_set1_epi8(0xf));
    }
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

// The signed codes made unsigned by flipping the top bit (q + 128).
struct Q80Unit : PairUnitBase<BlockQ8_0, 128> {
    using PairUnitBase::PairUnitBase;
    __m512i codes(size_t) const {
        const auto qs = [&](size_t b) {
            return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block[b].qs));
        };
        const __m512i both = _mm512_inserti64x4(_mm512_castsi256_si512(qs(0)), qs(1), 1);
        return _mm512_xor_si512(both, _mm512_set1_epi8(static_cast<char>(0x80)));
    }
};

// The first n of 64 bytes (all of them from 64 on).
inline __mmask64 first_bytes(size_t n) {
    return n >= 64 ? ~__mmask64{0} : (__mmask64{1} << n) - 1;
}

// A family's kernel of a type, from its kernels of each: null for a type (or
// a width) it does not take.
template <RowsKernel kQ4K, RowsKernel kQ6K, RowsKernel kQ40, RowsKernel kQ80>
RowsKernel kernel_of(DType dtype, size_t in) {
    switch (dtype) {
        case DType::Q4_K:
            return kQ4K;
        case DType::Q6_K:
            return kQ6K;
        case DType::Q4_0:
            return in % Q40Unit::kElements == 0 ? kQ40 : nullptr;
        case DType::Q8_0:
            return in % Q80Unit::kElements == 0 ? kQ80 : nullptr;
        default:
            return nullptr;
    }
}

QS_VNNI_END

}  // namespace app_lib::ml::quantized::vnni
