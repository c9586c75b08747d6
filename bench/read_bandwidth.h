// The machine's read bandwidth, the bound of a decoder step that reads every
// weight once: a buffer far larger than the caches summed by every thread with
// 256-bit loads (the width of the quantized kernels' own), best of a few passes.
#pragma once

#include <immintrin.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "ml/simd_math.h"

namespace app_lib::bench {

QS_AVX2 inline double read_bandwidth_gbs() {
    using Clock = std::chrono::steady_clock;
    constexpr size_t kBytes = size_t{2} << 30, kWords = kBytes / sizeof(uint64_t);
    const std::unique_ptr<uint64_t, decltype(&std::free)> buffer(
        static_cast<uint64_t*>(std::aligned_alloc(64, kBytes)), &std::free);
    uint64_t* words = buffer.get();
#pragma omp parallel for schedule(static)
    for (size_t i = 0; i < kWords; ++i) words[i] = i;
    double best = 0;
    for (int pass = 0; pass < 5; ++pass) {
        const auto start = Clock::now();
        uint64_t total = 0;
#pragma omp parallel reduction(+ : total)
        {
            __m256i a = _mm256_setzero_si256(), b = a, c = a, d = a;
#pragma omp for schedule(static) nowait
            for (size_t i = 0; i < kWords; i += 16) {
                const auto* at = reinterpret_cast<const __m256i*>(words + i);
                a = _mm256_add_epi64(a, _mm256_load_si256(at));
                b = _mm256_add_epi64(b, _mm256_load_si256(at + 1));
                c = _mm256_add_epi64(c, _mm256_load_si256(at + 2));
                d = _mm256_add_epi64(d, _mm256_load_si256(at + 3));
            }
            const __m256i sum = _mm256_add_epi64(_mm256_add_epi64(a, b), _mm256_add_epi64(c, d));
            total += static_cast<uint64_t>(_mm256_extract_epi64(sum, 0));
        }
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        volatile uint64_t sink = total;
        (void)sink;
        best = std::max(best, static_cast<double>(kBytes) / elapsed / 1e9);
    }
    return best;
}

}  // namespace app_lib::bench
