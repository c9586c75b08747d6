// Integer dot products of weight blocks with 8-bit activations.
//
// An activation run of 32 values a_j = da · qa_j (qa_j in ±127) meets a weight
// run of 32 values w_j = dw · (q_j − offset), so Σ w_j a_j = dw · da · (Σ q_j qa_j
// − offset · Σ qa_j): the products of unsigned weight codes with signed
// activations (what vpmaddubsw multiplies) and the activation sums, kept per 16.
#include "ml/quantized_matmul.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "ml/cpu_features.h"
#include "ml/half.h"
#include "ml/parallel.h"
#include "ml/quant_blocks.h"
#include "ml/simd_math.h"

namespace app_lib::ml {
namespace {

constexpr size_t kRun = 32;

struct ActivationRun {
    float d;
    int32_t sums[2];  // of qs[0..15] and qs[16..31]
    int8_t qs[kRun];
};

void quantize_activations(const float* x, size_t count, ActivationRun* runs) {
    for (size_t r = 0; r < count / kRun; ++r, x += kRun) {
        float amax = 0;
        for (size_t j = 0; j < kRun; ++j) amax = std::max(amax, std::abs(x[j]));
        ActivationRun& run = runs[r];
        run.d = amax / 127.0f;
        const float inverse = amax > 0 ? 127.0f / amax : 0.0f;
        run.sums[0] = run.sums[1] = 0;
        for (size_t j = 0; j < kRun; ++j) {
            run.qs[j] = static_cast<int8_t>(std::nearbyint(x[j] * inverse));
            run.sums[j / 16] += run.qs[j];
        }
    }
}

// ---- scalar reference dots: one weight row with one activation row ---------

float dot_scalar(const BlockQ8_0* w, const ActivationRun* a, size_t blocks) {
    float sum = 0;
    for (size_t b = 0; b < blocks; ++b) {
        int32_t dot = 0;
        for (size_t j = 0; j < kRun; ++j) dot += w[b].qs[j] * a[b].qs[j];
        sum += f16_to_f32(w[b].d) * a[b].d * static_cast<float>(dot);
    }
    return sum;
}

float dot_scalar(const BlockQ4_0* w, const ActivationRun* a, size_t blocks) {
    float sum = 0;
    for (size_t b = 0; b < blocks; ++b) {
        int32_t dot = 0;
        for (size_t j = 0; j < 16; ++j) {
            dot += (w[b].qs[j] & 0xf) * a[b].qs[j] + (w[b].qs[j] >> 4) * a[b].qs[j + 16];
        }
        dot -= 8 * (a[b].sums[0] + a[b].sums[1]);
        sum += f16_to_f32(w[b].d) * a[b].d * static_cast<float>(dot);
    }
    return sum;
}

float dot_scalar(const BlockQ4_K* w, const ActivationRun* a, size_t blocks) {
    float sum = 0;
    for (size_t b = 0; b < blocks; ++b, a += 8) {
        const float d = f16_to_f32(w[b].d), dmin = f16_to_f32(w[b].dmin);
        for (size_t s = 0; s < 8; ++s) {
            uint8_t scale, min;
            k_scale_min(w[b].scales, s, scale, min);
            const uint8_t* q = w[b].qs + 32 * (s / 2);
            const int shift = (s % 2) * 4;
            int32_t dot = 0;
            for (size_t j = 0; j < kRun; ++j) dot += ((q[j] >> shift) & 0xf) * a[s].qs[j];
            sum += a[s].d * (d * scale * static_cast<float>(dot) -
                             dmin * min * static_cast<float>(a[s].sums[0] + a[s].sums[1]));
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

float dot_scalar(const BlockQ6_K* w, const ActivationRun* a, size_t blocks) {
    float sum = 0;
    for (size_t b = 0; b < blocks; ++b, a += 8) {
        const float d = f16_to_f32(w[b].d);
        for (size_t half = 0; half < 2; ++half) {
            const uint8_t* ql = w[b].ql + 64 * half;
            const uint8_t* qh = w[b].qh + 32 * half;
            for (size_t r = 0; r < 4; ++r) {
                const ActivationRun& run = a[4 * half + r];
                int32_t dot = 0;
                for (size_t g = 0; g < 2; ++g) {
                    int32_t group = 0;
                    for (size_t j = 16 * g; j < 16 * g + 16; ++j) {
                        group += q6_code(ql, qh, 32 * r + j) * run.qs[j];
                    }
                    dot += w[b].scales[8 * half + 2 * r + g] * (group - 32 * run.sums[g]);
                }
                sum += d * run.d * static_cast<float>(dot);
            }
        }
    }
    return sum;
}

// ---- AVX2 and AVX-512 VNNI: one body, compiled for each --------------------

namespace avx2 {
#pragma GCC push_options
#pragma GCC target("avx2,fma,f16c")
// The sums of each four codes × activations, as eight 32-bit lanes.
inline __m256i group_sums(__m256i codes, __m256i activations) {
    return _mm256_madd_epi16(_mm256_maddubs_epi16(codes, activations), _mm256_set1_epi16(1));
}
#include "ml/quantized_dots.inc"
#pragma GCC pop_options
}  // namespace avx2

namespace vnni {
#pragma GCC push_options
#pragma GCC target("avx2,fma,f16c,avx512f,avx512vl,avx512vnni")
inline __m256i group_sums(__m256i codes, __m256i activations) {
    return _mm256_dpbusd_epi32(_mm256_setzero_si256(), codes, activations);
}
#include "ml/quantized_dots.inc"
#pragma GCC pop_options
}  // namespace vnni

bool detect_avx512_vnni() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512vnni") && __builtin_cpu_supports("avx512vl");
}

// ---- dispatch -------------------------------------------------------------------

using RowDot = float (*)(const void* weights, const ActivationRun* a, size_t blocks);

template <typename Block>
RowDot row_dot(QuantizedKernels kernels) {
    switch (kernels) {
        case QuantizedKernels::Avx512Vnni:
            return [](const void* w, const ActivationRun* a, size_t blocks) {
                return vnni::dot(static_cast<const Block*>(w), a, blocks);
            };
        case QuantizedKernels::Avx2:
            return [](const void* w, const ActivationRun* a, size_t blocks) {
                return avx2::dot(static_cast<const Block*>(w), a, blocks);
            };
        case QuantizedKernels::Scalar:
            break;
    }
    return [](const void* w, const ActivationRun* a, size_t blocks) {
        return dot_scalar(static_cast<const Block*>(w), a, blocks);
    };
}

RowDot row_dot(DType dtype, QuantizedKernels kernels) {
    switch (dtype) {
        case DType::Q8_0:
            return row_dot<BlockQ8_0>(kernels);
        case DType::Q4_0:
            return row_dot<BlockQ4_0>(kernels);
        case DType::Q4_K:
            return row_dot<BlockQ4_K>(kernels);
        case DType::Q6_K:
            return row_dot<BlockQ6_K>(kernels);
        default:
            return nullptr;
    }
}

}  // namespace

Status matmul_quantized_with(QuantizedKernels kernels, const float* x, size_t rows,
                             const Tensor& weight, const float* bias, float* y) {
    const RowDot dot = row_dot(weight.dtype(), kernels);
    if (dot == nullptr || weight.rank() != 2 || !weight.is_contiguous()) {
        return fail("no quantized product for a {} weight of shape {}", dtype_name(weight.dtype()),
                    shape_text(weight.shape()));
    }
    const size_t out = weight.dim(0), in = weight.dim(1);
    const size_t row_bytes = storage_bytes(weight.dtype(), in);
    const size_t runs = in / kRun, blocks = in / dtype_info(weight.dtype()).block_elements;
    thread_local std::vector<ActivationRun> activations;  // reused across calls
    activations.resize(rows * runs);
    for (size_t m = 0; m < rows; ++m) quantize_activations(x + m * in, in, &activations[m * runs]);
    const ActivationRun* a = activations.data();
    const std::byte* w = weight.data();
#pragma omp parallel for schedule(static) num_threads(threads_for(rows* out* in))
    for (size_t n = 0; n < out; ++n) {
        const float offset = bias != nullptr ? bias[n] : 0.0f;
        for (size_t m = 0; m < rows; ++m) {
            y[m * out + n] = offset + dot(w + n * row_bytes, a + m * runs, blocks);
        }
    }
    return {};
}

QuantizedKernels best_quantized_kernels() {
    static const bool vnni = detect_avx512_vnni();
    if (!cpu_has_avx2_fma()) return QuantizedKernels::Scalar;
    return vnni ? QuantizedKernels::Avx512Vnni : QuantizedKernels::Avx2;
}

bool has_quantized_dot(DType dtype) {
    return row_dot(dtype, QuantizedKernels::Scalar) != nullptr;
}

Status matmul_quantized(const float* x, size_t rows, const Tensor& weight, const float* bias,
                        float* y) {
    return matmul_quantized_with(best_quantized_kernels(), x, rows, weight, bias, y);
}

Status reference::matmul_quantized(const float* x, size_t rows, const Tensor& weight,
                                   const float* bias, float* y) {
    return matmul_quantized_with(QuantizedKernels::Scalar, x, rows, weight, bias, y);
}

}  // namespace app_lib::ml
