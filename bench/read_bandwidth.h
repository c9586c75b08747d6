// The machine's read bandwidth, the bound of a decoder step that reads every
// weight once: a buffer far larger than the caches summed by every thread with
// loads as wide as the quantized kernels' own (512 bits where the processor
// has AVX-512, else 256), best of a few passes. The buffer is kept, so that a
// benchmark can measure right before and right after what it times: the
// bandwidth of a shared machine drifts from second to second.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "ml/cpu_features.h"
#include "ml/simd_math.h"

namespace app_lib::bench {

class ReadBandwidth {
  public:
    ReadBandwidth() : buffer_(static_cast<uint64_t*>(std::aligned_alloc(64, kBytes)), &std::free) {
        uint64_t* words = buffer_.get();
#pragma omp parallel for schedule(static)
        for (size_t i = 0; i < kWords; ++i) words[i] = i;
    }

    static int load_bits() {
        return ml::cpu_has_avx512() ? 512 : 256;
    }

    // GB/s, the best of five passes.
    double measure_gbs() const {
        using Clock = std::chrono::steady_clock;
        const bool wide = load_bits() == 512;
        double best = 0;
        for (int pass = 0; pass < 5; ++pass) {
            const auto start = Clock::now();
            volatile uint64_t sink = wide ? sum_512() : sum_256();
            (void)sink;
            const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
            best = std::max(best, static_cast<double>(kBytes) / elapsed / 1e9);
        }
        return best;
    }

  private:
    static constexpr size_t kBytes = size_t{2} << 30, kWords = kBytes / sizeof(uint64_t);

    QS_AVX2 uint64_t sum_256() const {
        const uint64_t* words = buffer_.get();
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
        return total;
    }

    QS_AVX512 uint64_t sum_512() const {
        const uint64_t* words = buffer_.get();
        uint64_t total = 0;
#pragma omp parallel reduction(+ : total)
        {
            __m512i a = _mm512_setzero_si512(), b = a;
#pragma omp for schedule(static) nowait
            for (size_t i = 0; i < kWords; i += 16) {
                const auto* at = reinterpret_cast<const __m512i*>(words + i);
                a = _mm512_add_epi64(a, _mm512_load_si512(at));
                b = _mm512_add_epi64(b, _mm512_load_si512(at + 1));
            }
            total += static_cast<uint64_t>(_mm512_reduce_add_epi64(_mm512_add_epi64(a, b)));
        }
        return total;
    }

    std::unique_ptr<uint64_t, decltype(&std::free)> buffer_;
};

inline double read_bandwidth_gbs() {
    return ReadBandwidth().measure_gbs();
}

}  // namespace app_lib::bench
