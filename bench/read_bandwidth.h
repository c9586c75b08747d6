// The machine's read bandwidth, the bound of a decoder step that reads every
// weight once: a buffer far larger than the caches summed by the kernel pool's
// threads in pieces claimed as they come free (as the decoder's own products
// are, so a preempted thread delays one piece, not the pass), with loads as
// wide as the quantized kernels' (512 bits where the processor has AVX-512,
// else 256), best of a few passes. The buffer is kept, so that a benchmark can
// measure around and between what it times: the bandwidth of a shared machine
// drifts from second to second.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "ml/cpu_features.h"
#include "ml/simd_math.h"
#include "platform/parallel.h"

namespace app_lib::bench {

class ReadBandwidth {
  public:
    ReadBandwidth() : buffer_(static_cast<uint64_t*>(std::aligned_alloc(64, kBytes)), &std::free) {
        uint64_t* words = buffer_.get();
        platform::parallel_for(kPieces, omp_get_max_threads(), [&](size_t piece) {
            for (size_t i = piece * kPieceWords; i < (piece + 1) * kPieceWords; ++i) words[i] = i;
        });
    }

    static int load_bits() { return ml::cpu_features().avx512() ? 512 : 256; }

    // GB/s, the best of five passes.
    double measure_gbs() const {
        using Clock = std::chrono::steady_clock;
        const bool wide = load_bits() == 512;
        double best = 0;
        for (int pass = 0; pass < 5; ++pass) {
            std::atomic<uint64_t> total{0};
            const auto start = Clock::now();
            platform::parallel_for(kPieces, omp_get_max_threads(), [&](size_t piece) {
                const uint64_t* words = buffer_.get() + piece * kPieceWords;
                total.fetch_add(wide ? sum_512(words) : sum_256(words), std::memory_order_relaxed);
            });
            const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
            volatile uint64_t sink = total.load();
            (void)sink;
            best = std::max(best, static_cast<double>(kBytes) / elapsed / 1e9);
        }
        return best;
    }

  private:
    static constexpr size_t kBytes = size_t{2} << 30, kWords = kBytes / sizeof(uint64_t);
    static constexpr size_t kPieces = 1024, kPieceWords = kWords / kPieces;  // 2 MB each

    QS_AVX2 static uint64_t sum_256(const uint64_t* words) {
        __m256i a = _mm256_setzero_si256(), b = a, c = a, d = a;
        for (size_t i = 0; i < kPieceWords; i += 16) {
            const auto* at = reinterpret_cast<const __m256i*>(words + i);
            a = _mm256_add_epi64(a, _mm256_load_si256(at));
            b = _mm256_add_epi64(b, _mm256_load_si256(at + 1));
            c = _mm256_add_epi64(c, _mm256_load_si256(at + 2));
            d = _mm256_add_epi64(d, _mm256_load_si256(at + 3));
        }
        const __m256i sum = _mm256_add_epi64(_mm256_add_epi64(a, b), _mm256_add_epi64(c, d));
        return static_cast<uint64_t>(_mm256_extract_epi64(sum, 0));
    }

    QS_AVX512 static uint64_t sum_512(const uint64_t* words) {
        __m512i a = _mm512_setzero_si512(), b = a;
        for (size_t i = 0; i < kPieceWords; i += 16) {
            const auto* at = reinterpret_cast<const __m512i*>(words + i);
            a = _mm512_add_epi64(a, _mm512_load_si512(at));
            b = _mm512_add_epi64(b, _mm512_load_si512(at + 1));
        }
        return static_cast<uint64_t>(_mm512_reduce_add_epi64(_mm512_add_epi64(a, b)));
    }

    std::unique_ptr<uint64_t, decltype(&std::free)> buffer_;
};

inline double read_bandwidth_gbs() {
    return ReadBandwidth().measure_gbs();
}

}  // namespace app_lib::bench
