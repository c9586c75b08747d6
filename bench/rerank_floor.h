// The least time a rerank could take on this processor: its multiply-adds at
// the peaks of the instructions that the kernels chosen here do them with
// (register_ceilings.h), and nothing else (no softmax, GELU, norm or
// rounding). The linear layers run in 8-bit vpdpbusd where the products take
// the VNNI kernels, else in the AVX2 8-bit step; the attention in bfloat16
// vdpbf16ps where the processor has it, else in float FMAs of its widest
// registers. A rerank's share of that peak is the floor over its time.
#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "ml/cpu_features.h"
#include "ml/quantized_matmul.h"
#include "register_ceilings.h"

namespace app_lib::bench {

struct RerankWork {
    double linear = 0, attention = 0;  // multiply-adds
};

// The work of the reranker's encoder (`layers` layers of `hidden` wide, an
// inner layer of `inner`) on pairs of these lengths, as it runs them: every
// token through the layers but the last, which takes keys and values of every
// token and the rest for each pair's first token.
inline RerankWork rerank_work(std::span<const size_t> lengths, size_t layers, size_t hidden,
                              size_t inner) {
    const double h = static_cast<double>(hidden), per_token = 4 * h * h + 2 * h * inner;
    RerankWork work;
    for (size_t length : lengths) {
        const double n = static_cast<double>(length);
        work.linear += (layers - 1) * n * per_token + n * 2 * h * h + (per_token - 2 * h * h);
        work.attention += (layers - 1) * 2 * n * n * h + 2 * n * h;
    }
    return work;
}

// The instructions of the kernels this processor runs.
struct FloorInstructions {
    Instruction linear, attention;
};

// None where the kernels are the scalar ones, which no instruction's peak bounds.
inline std::optional<FloorInstructions> floor_instructions() {
    const ml::CpuFeatures features = ml::cpu_features();
    if (!features.avx2()) return std::nullopt;
    const bool vnni = ml::quantized_kernel_family() == ml::KernelFamily::Avx512;
    return FloorInstructions{
        .linear = vnni ? Instruction::Vpdpbusd : Instruction::Avx2Int8,
        .attention = features.avx512_bf16 ? Instruction::Vdpbf16ps
                     : features.avx512()  ? Instruction::FloatFma
                                          : Instruction::Avx2Fma,
    };
}

inline std::optional<double> floor_seconds(const RerankWork& work, int threads) {
    const auto instructions = floor_instructions();
    if (!instructions) return std::nullopt;
    const double linear = ceiling_per_thread(instructions->linear, threads) * threads;
    const double attention = ceiling_per_thread(instructions->attention, threads) * threads;
    return work.linear / linear + work.attention / attention;
}

}  // namespace app_lib::bench
