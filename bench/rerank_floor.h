// The least time a rerank could take on this processor: its multiply-adds at
// the peaks of the instructions that do them (register_ceilings.h), the
// linear layers' in 8-bit vpdpbusd and the attention's in bfloat16
// vdpbf16ps, on `threads` threads, and nothing else (no softmax, GELU, norm
// or rounding). A rerank's share of that peak is the floor over its time.
#pragma once

#include <cstddef>
#include <span>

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

inline double floor_seconds(const RerankWork& work, int threads) {
    const double vnni = ceiling_per_thread(Instruction::Vpdpbusd, threads) * threads;
    const double bf16 = ceiling_per_thread(Instruction::Vdpbf16ps, threads) * threads;
    return work.linear / vnni + work.attention / bf16;
}

}  // namespace app_lib::bench
