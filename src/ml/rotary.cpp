// Rotary position embedding in both pairings: the scalar reference and an AVX2
// version (pairs rotated eight floats at a time).
#include "ml/kernel_table.h"
#include "ml/kernels.h"
#include "ml/simd_math.h"
#include "platform/parallel.h"

namespace app_lib::ml {
namespace {

// The partner of element k within a head and where its table entry lies.
struct Pairing {
    // `first` and `second` are offsets from the start of the head; `table` is a column in the
    // token's row of cosines and sines.
    size_t first, second, table;
};

// With head_dim 8 and k = 1, Interleaved pairs elements 2 and 3 while Halves pairs 1 and 5; both
// use table column 1.
Pairing pairing(RopeLayout layout, size_t head_dim, size_t k) {
    if (layout == RopeLayout::Interleaved) return {2 * k, 2 * k + 1, k};
    return {k, k + head_dim / 2, k};
}

}  // namespace

// Rotates `x` in place. Row t of the tables belongs to token t of this run, so a caller starting
// at a later position passes pointers already moved to that position's row. `stride` is the
// distance in floats between tokens.
void reference::rotary_embedding(float* x, size_t tokens, size_t heads, size_t head_dim,
                                 size_t stride, const float* cos, const float* sin,
                                 RopeLayout layout) {
    const size_t half = head_dim / 2;
    for (size_t t = 0; t < tokens; ++t) {
        for (size_t h = 0; h < heads; ++h) {
            float* head = x + t * stride + h * head_dim;
            for (size_t k = 0; k < half; ++k) {
                const Pairing p = pairing(layout, head_dim, k);
                const float c = cos[t * half + p.table], s = sin[t * half + p.table];
                // Both elements are read before either is written, as the second result needs the
                // old first one. With a = 3, b = 4, c = 0, s = 1 the pair becomes -4 and 3.
                const float a = head[p.first], b = head[p.second];
                head[p.first] = a * c - b * s;
                head[p.second] = a * s + b * c;
            }
        }
    }
}

namespace {

// Handles one head; `cos` and `sin` already point at the token's row, hence the plain index k.
// Fused operations round once, so results may differ from the reference in the last bits.
QS_AVX2 void rotate_head_avx2(float* head, size_t head_dim, const float* cos, const float* sin,
                              RopeLayout layout) {
    const size_t half = head_dim / 2;
    size_t k = 0;
    if (layout == RopeLayout::Halves) {
        // Eight pairs per round, partners `half` apart. With head_dim 24, half is 12: one round
        // covers pairs 0 to 7 and the scalar loop takes 8 to 11.
        for (; k + 8 <= half; k += 8) {
            const __m256 a = _mm256_loadu_ps(head + k), b = _mm256_loadu_ps(head + k + half);
            const __m256 c = _mm256_loadu_ps(cos + k), s = _mm256_loadu_ps(sin + k);
            _mm256_storeu_ps(head + k, _mm256_fmsub_ps(a, c, _mm256_mul_ps(b, s)));
            _mm256_storeu_ps(head + k + half, _mm256_fmadd_ps(a, s, _mm256_mul_ps(b, c)));
        }
    } else {
        // Four pairs fill one register here, so each table value is needed twice, once for each
        // element of its pair.
        const __m256i duplicate = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3);
        for (; k + 4 <= half; k += 4) {
            const __m256 x = _mm256_loadu_ps(head + 2 * k);
            // The cast leaves the upper four lanes undefined; that does no harm because the
            // indices in `duplicate` pick from lanes 0 to 3.
            const __m256 c =
                _mm256_permutevar8x32_ps(_mm256_castps128_ps256(_mm_loadu_ps(cos + k)), duplicate);
            const __m256 s =
                _mm256_permutevar8x32_ps(_mm256_castps128_ps256(_mm_loadu_ps(sin + k)), duplicate);
            // Turns each a, b into b, a, so that the sine product lands in the lane of the partner
            // it is combined with.
            const __m256 swapped = _mm256_permute_ps(x, 0xb1);
            // even lanes a·c − b·s, odd lanes b·c + a·s
            _mm256_storeu_ps(head + 2 * k, _mm256_fmaddsub_ps(x, c, _mm256_mul_ps(swapped, s)));
        }
    }
    // Continues at the k where the vector loop stopped, and does the whole head when it is too
    // short for one round.
    for (; k < half; ++k) {
        const Pairing p = pairing(layout, head_dim, k);
        const float a = head[p.first], b = head[p.second];
        head[p.first] = a * cos[k] - b * sin[k];
        head[p.second] = a * sin[k] + b * cos[k];
    }
}

// Work is split by token. Each token writes its own row of `x` and the tables are only read, so
// the ranges need no locking. Table rows are found from the absolute t, not from the start of the
// range.
void rotary_embedding_avx2(float* x, size_t tokens, size_t heads, size_t head_dim, size_t stride,
                           const float* cos, const float* sin, RopeLayout layout) {
    const size_t half = head_dim / 2;
    const int threads = platform::threads_for(tokens * heads * head_dim * 4);
    platform::parallel_ranges(tokens, threads, [&](size_t first, size_t last) {
        for (size_t t = first; t < last; ++t) {
            for (size_t h = 0; h < heads; ++h) {
                rotate_head_avx2(x + t * stride + h * head_dim, head_dim, cos + t * half,
                                 sin + t * half, layout);
            }
        }
    });
}

struct RotaryKernels {
    void (*rotate)(float*, size_t, size_t, size_t, size_t, const float*, const float*, RopeLayout);
};

// Both candidates must keep the exact signature of `rotate`, since either may be stored in that
// pointer.
RotaryKernels choose_rotary_kernels(const CpuFeatures& features) {
    return {features.avx2() ? rotary_embedding_avx2 : reference::rotary_embedding};
}

}  // namespace

void rotary_embedding(float* x, size_t tokens, size_t heads, size_t head_dim, size_t stride,
                      const float* cos, const float* sin, RopeLayout layout) {
    // The static is built on the first call and reused by later ones.
    static const KernelTable<RotaryKernels> table(choose_rotary_kernels);
    table->rotate(x, tokens, heads, head_dim, stride, cos, sin, layout);
}

}  // namespace app_lib::ml
