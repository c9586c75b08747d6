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
#include <cstring>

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

// The eight six-bit scales (bytes 0–7) and eight mins (bytes 8–15) of a Q4_K
// or Q5_K block, from its twelve bytes of them and the four after.
inline __m128i k_scales_and_mins(const uint8_t* twelve) {
    // The twelve bytes as words u0, u1, u2 (the load's fourth word is the
    // codes'): the scales are u0 & 0x3f… and (u2 & 0x0f…) | (u0 >> 6 & 0x03…)
    // << 4, the mins u1 & 0x3f… and (u2 >> 4 & 0x0f…) | (u1 >> 6 & 0x03…) << 4,
    // four bytes at a time.
    const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(twelve));
    const __m128i low = _mm_shuffle_epi32(words, _MM_SHUFFLE(2, 1, 2, 0));   // u0 u2 u1 u2
    const __m128i high = _mm_shuffle_epi32(words, _MM_SHUFFLE(1, 1, 0, 0));  // u0 u0 u1 u1
    const __m128i bottom =
        _mm_and_si128(_mm_srlv_epi32(low, _mm_setr_epi32(0, 0, 0, 4)),
                      _mm_setr_epi32(0x3f3f3f3f, 0x0f0f0f0f, 0x3f3f3f3f, 0x0f0f0f0f));
    const __m128i top =
        _mm_maskz_and_epi32(0b1010, _mm_srli_epi32(high, 2), _mm_set1_epi32(0x30303030));
    return _mm_or_si128(bottom, top);
}

inline __m128i q4k_scales_and_mins(const BlockQ4_K* block) {
    return k_scales_and_mins(block->scales);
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

// Q5_K: Q4_K's nibbles, plus 16 where bit s of qh[l] is set for sub-block s;
// the same six-bit scales and mins.
struct Q5KReader {
    static constexpr size_t kElements = kBlockRun, kGroup = 32, kBytes = sizeof(BlockQ5_K);
    const BlockQ5_K* block;
    __m512 scales;   // lane s < 8: d · scale of sub-block s
    __m512 offsets;  // lane g: dmin · min of the sub-block holding codes 16g..16g + 15

    explicit Q5KReader(const std::byte* bytes) : block(reinterpret_cast<const BlockQ5_K*>(bytes)) {
        const __m512 values =
            _mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(k_scales_and_mins(block->scales)));
        scales = _mm512_mul_ps(values, _mm512_set1_ps(half(block->d)));
        const __m512i min_of_group =
            _mm512_setr_epi32(8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15);
        offsets = _mm512_mul_ps(_mm512_permutexvar_ps(min_of_group, values),
                                _mm512_set1_ps(half(block->dmin)));
    }
    // Sub-blocks 2c and 2c + 1: the low and high nibbles of the same 32 bytes,
    // and bits 2c and 2c + 1 of the 32 bytes of qh.
    __m512i codes(size_t c) const {
        const __m512i both = _mm512_broadcast_i64x4(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block->qs + 32 * c)));
        const __m512i nibbles =
            _mm512_and_si512(_mm512_srlv_epi64(both, _mm512_setr_epi64(0, 0, 0, 0, 4, 4, 4, 4)),
                             _mm512_set1_epi8(0xf));
        const __m512i qh =
            _mm512_broadcast_i64x4(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(block->qh)));
        const __m512i bits =
            _mm512_inserti64x4(_mm512_set1_epi8(static_cast<char>(1u << (2 * c))),
                               _mm256_set1_epi8(static_cast<char>(2u << (2 * c))), 1);
        return _mm512_mask_add_epi8(nibbles, _mm512_test_epi8_mask(qh, bits), nibbles,
                                    _mm512_set1_epi8(16));
    }
    // Lane l of chunk c holds codes 4l..4l + 3: sub-block 2c + l / 8.
    __m512 lane_scales(size_t c) const {
        const __m512i sub_block =
            _mm512_add_epi32(_mm512_set1_epi32(static_cast<int>(2 * c)),
                             _mm512_setr_epi32(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1));
        return _mm512_permutexvar_ps(sub_block, scales);
    }
    __m512 group_scales() const { return scales; }
    __m512 group_offsets() const {
        return _mm512_permutexvar_ps(
            _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 0, 0, 0, 0, 0, 0, 0, 0), offsets);
    }
};

// Chunk c of a Q2_K or Q3_K block: the runs 2 (c % 2) and 2 (c % 2) + 1 of half
// c / 2, each 32 codes of two bits from the same 32 bytes of qs.
inline __m512i low_two_bit_codes(const uint8_t* qs, size_t c) {
    const __m512i bytes = _mm512_broadcast_i64x4(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(qs + 32 * (c / 2))));
    const auto first = static_cast<long long>(4 * (c % 2));
    const __m512i shifts =
        _mm512_setr_epi64(first, first, first, first, first + 2, first + 2, first + 2, first + 2);
    return _mm512_and_si512(_mm512_srlv_epi64(bytes, shifts), _mm512_set1_epi8(3));
}

// Lane l of chunk c holds codes 4l..4l + 3: group 4c + l / 4 of sixteen.
inline __m512 sixteens_lane_scales(__m512 scales, size_t c) {
    const __m512i group =
        _mm512_add_epi32(_mm512_set1_epi32(static_cast<int>(4 * c)),
                         _mm512_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3));
    return _mm512_permutexvar_ps(group, scales);
}

struct Q2KReader {
    static constexpr size_t kElements = kBlockRun, kGroup = 16, kBytes = sizeof(BlockQ2_K);
    const BlockQ2_K* block;
    __m512 scales;   // lane g: d · the low nibble of scales[g]
    __m512 offsets;  // lane g: dmin · the high nibble

    explicit Q2KReader(const std::byte* bytes) : block(reinterpret_cast<const BlockQ2_K*>(bytes)) {
        const __m512i raw =
            _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block->scales)));
        scales = _mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_and_si512(raw, _mm512_set1_epi32(0xf))),
                               _mm512_set1_ps(half(block->d)));
        offsets = _mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_srli_epi32(raw, 4)),
                                _mm512_set1_ps(half(block->dmin)));
    }
    __m512i codes(size_t c) const { return low_two_bit_codes(block->qs, c); }
    __m512 lane_scales(size_t c) const { return sixteens_lane_scales(scales, c); }
    __m512 group_scales() const { return scales; }
    __m512 group_offsets() const { return offsets; }
};

struct Q3KReader {
    static constexpr size_t kElements = kBlockRun, kGroup = 16, kBytes = sizeof(BlockQ3_K);
    const BlockQ3_K* block;
    __m512 scales;   // lane g: d · (scale g − 32)
    __m512 offsets;  // 4 · scales (the codes' zero point)

    explicit Q3KReader(const std::byte* bytes) : block(reinterpret_cast<const BlockQ3_K*>(bytes)) {
        // The sixteen six-bit scales as bytes: the nibbles of words 0 and 1
        // joined with the bit pairs of word 2 (q3k_scale), four at a time.
        uint32_t words[3];
        std::memcpy(words, block->scales, sizeof words);
        constexpr uint32_t kNibbles = 0x0f0f0f0f, kPairs = 0x03030303;
        const uint32_t top = words[2];
        const __m128i six_bits = _mm_setr_epi32(
            static_cast<int>((words[0] & kNibbles) | ((top & kPairs) << 4)),
            static_cast<int>((words[1] & kNibbles) | (((top >> 2) & kPairs) << 4)),
            static_cast<int>(((words[0] >> 4) & kNibbles) | (((top >> 4) & kPairs) << 4)),
            static_cast<int>(((words[1] >> 4) & kNibbles) | (((top >> 6) & kPairs) << 4)));
        const __m512i centred =
            _mm512_sub_epi32(_mm512_cvtepu8_epi32(six_bits), _mm512_set1_epi32(32));
        scales = _mm512_mul_ps(_mm512_cvtepi32_ps(centred), _mm512_set1_ps(half(block->d)));
        offsets = _mm512_mul_ps(scales, _mm512_set1_ps(4.0f));
    }
    // The two low bits, and 4 where bit 4 (c / 2) + run of hmask[l] is set.
    __m512i codes(size_t c) const {
        const __m512i low = low_two_bit_codes(block->qs, c);
        const __m512i hmask = _mm512_broadcast_i64x4(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block->hmask)));
        const unsigned run = static_cast<unsigned>(4 * (c / 2) + 2 * (c % 2));
        const __m512i bits = _mm512_inserti64x4(_mm512_set1_epi8(static_cast<char>(1u << run)),
                                                _mm256_set1_epi8(static_cast<char>(2u << run)), 1);
        return _mm512_mask_add_epi8(low, _mm512_test_epi8_mask(hmask, bits), low,
                                    _mm512_set1_epi8(4));
    }
    __m512 lane_scales(size_t c) const { return sixteens_lane_scales(scales, c); }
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

// Q4_1, Q5_0 and Q5_1: the nibbles as Q4_0's, with Q5's fifth bits from qh;
// x = d · c − offset, the offset 16 · d for Q5_0 and the negated min for the
// others.
template <typename Block>
struct FiveBitUnit {
    static constexpr size_t kElements = 64, kGroup = 32, kBytes = 2 * sizeof(Block);
    const Block* block;

    explicit FiveBitUnit(const std::byte* bytes) : block(reinterpret_cast<const Block*>(bytes)) {}
    __m512i codes(size_t) const {
        const auto qs = [&](size_t b) {
            return _mm256_broadcastsi128_si256(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(block[b].qs)));
        };
        const __m512i both = _mm512_inserti64x4(_mm512_castsi256_si512(qs(0)), qs(1), 1);
        const __m512i nibbles =
            _mm512_and_si512(_mm512_srlv_epi64(both, _mm512_setr_epi64(0, 0, 4, 4, 0, 0, 4, 4)),
                             _mm512_set1_epi8(0xf));
        if constexpr (requires { block->qh; }) {
            uint32_t high[2];
            std::memcpy(&high[0], block[0].qh, 4);
            std::memcpy(&high[1], block[1].qh, 4);
            const __mmask64 set = _cvtu64_mask64(uint64_t{high[0]} | uint64_t{high[1]} << 32);
            return _mm512_mask_add_epi8(nibbles, set, nibbles, _mm512_set1_epi8(16));
        }
        return nibbles;
    }
    // Lanes 0 and 1: the blocks' scales, and their offsets.
    __m128 scales() const {
        return _mm_cvtph_ps(_mm_insert_epi16(_mm_cvtsi32_si128(block[0].d), block[1].d, 1));
    }
    __m128 offsets() const {
        if constexpr (requires { block->m; }) {
            const __m128 m =
                _mm_cvtph_ps(_mm_insert_epi16(_mm_cvtsi32_si128(block[0].m), block[1].m, 1));
            return _mm_sub_ps(_mm_setzero_ps(), m);
        }
        return _mm_mul_ps(scales(), _mm_set1_ps(16.0f));
    }
    __m512 group_scales() const { return _mm512_zextps128_ps512(scales()); }
    __m512 group_offsets() const { return _mm512_zextps128_ps512(offsets()); }
};

// The first n of 64 bytes (all of them from 64 on).
inline __mmask64 first_bytes(size_t n) {
    return n >= 64 ? ~__mmask64{0} : (__mmask64{1} << n) - 1;
}

// A family's kernels of each type: null for a type (or a width) it does not
// take. The 32-element types are read two blocks at a time, so their rows need
// an even number of blocks.
struct KernelsByType {
    RowsKernel q4_0, q4_1, q5_0, q5_1, q8_0, q2_k, q3_k, q4_k, q5_k, q6_k;

    RowsKernel of(DType dtype, size_t in) const {
        const bool pairs = in % 64 == 0;
        switch (dtype) {
            case DType::Q4_0:
                return pairs ? q4_0 : nullptr;
            case DType::Q4_1:
                return pairs ? q4_1 : nullptr;
            case DType::Q5_0:
                return pairs ? q5_0 : nullptr;
            case DType::Q5_1:
                return pairs ? q5_1 : nullptr;
            case DType::Q8_0:
                return pairs ? q8_0 : nullptr;
            case DType::Q2_K:
                return q2_k;
            case DType::Q3_K:
                return q3_k;
            case DType::Q4_K:
                return q4_k;
            case DType::Q5_K:
                return q5_k;
            case DType::Q6_K:
                return q6_k;
            case DType::F32:
            case DType::F16:
            case DType::BF16:
                break;
        }
        return nullptr;
    }
};

QS_VNNI_END

}  // namespace app_lib::ml::quantized::vnni
