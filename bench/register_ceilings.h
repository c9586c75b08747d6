// The peaks that the 8-bit and bfloat16 benchmarks set their figures beside:
// one multiply-add instruction on registers alone, sixteen independent
// accumulators deep, so that the loop runs at the instruction's throughput and
// not its latency (a core that runs 512-bit instructions whole needs that
// many in flight), on as many threads at once as the measured work uses, so
// that the clock is the one the processor keeps with that many busy. Each
// thread is timed by its own processor time, so that a shared machine that
// preempts it does not lower the peak. Without AVX-512, the same on the
// sixteen 256-bit registers: the AVX2 8-bit step (vpmaddubsw's unsigned
// activations times signed weights, and vpmaddwd widening its pairs' sums) on
// eight accumulators, and float FMAs on twelve.
#pragma once

#include <time.h>

#include <cstddef>
#include <thread>
#include <vector>

namespace app_lib::bench {

// `op` on sixteen accumulators (zmm0 … zmm15) from zmm16 and zmm17, which
// hold `bits` in every lane, repeated `n` times: the whole loop in assembly,
// so that no compiler moves a register.
#define QS_ON_SIXTEEN(op)                                                      \
    op " %%zmm17, %%zmm16, %%zmm0\n\t" op " %%zmm17, %%zmm16, %%zmm1\n\t" op   \
       " %%zmm17, %%zmm16, %%zmm2\n\t" op " %%zmm17, %%zmm16, %%zmm3\n\t" op   \
       " %%zmm17, %%zmm16, %%zmm4\n\t" op " %%zmm17, %%zmm16, %%zmm5\n\t" op   \
       " %%zmm17, %%zmm16, %%zmm6\n\t" op " %%zmm17, %%zmm16, %%zmm7\n\t" op   \
       " %%zmm17, %%zmm16, %%zmm8\n\t" op " %%zmm17, %%zmm16, %%zmm9\n\t" op   \
       " %%zmm17, %%zmm16, %%zmm10\n\t" op " %%zmm17, %%zmm16, %%zmm11\n\t" op \
       " %%zmm17, %%zmm16, %%zmm12\n\t" op " %%zmm17, %%zmm16, %%zmm13\n\t" op \
       " %%zmm17, %%zmm16, %%zmm14\n\t" op " %%zmm17, %%zmm16, %%zmm15\n\t"
#define QS_REGISTER_LOOP(op, bits, n) \
    __asm__ volatile("vpbroadcastd %[b], %%zmm16\n\t"                                            \
                     "vpbroadcastd %[b], %%zmm17\n\t"                                            \
                     "1:\n\t" QS_ON_SIXTEEN(op) "dec %[count]\n\t"                              \
                     "jnz 1b"                                                                    \
                     : [count] "+r"(n)                                                           \
                     : [b] "r"(bits)                                                             \
                     : "cc", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7",    \
                       "xmm8", "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15",   \
                       "xmm16", "xmm17")

__attribute__((target("avx512f,avx512vnni"))) inline void vpdpbusd_loop(size_t n) {
    QS_REGISTER_LOOP("vpdpbusd", 0x01010101u, n);
}
__attribute__((target("avx512f,avx512bf16"))) inline void vdpbf16ps_loop(size_t n) {
    QS_REGISTER_LOOP("vdpbf16ps", 0x3f803f80u, n);  // pairs of 1.0
}
__attribute__((target("avx512f"))) inline void vfmadd_loop(size_t n) {
    QS_REGISTER_LOOP("vfmadd231ps", 0x3f800000u, n);  // 1.0
}

// clang-format off
// ymm<reg> with `value` in every 32-bit lane.
#define QS_AVX2_SET(reg, value) \
    "vmovd %[" value "], %%xmm" reg "\n\tvpbroadcastd %%xmm" reg ", %%ymm" reg "\n\t"
// One AVX2 8-bit step into accumulator `acc` through scratch `t`: ymm14's
// unsigned bytes times ymm13's signed ones, pairs widened by ymm15 (ones).
#define QS_AVX2_STEP(acc, t)                              \
    "vpmaddubsw %%ymm13, %%ymm14, %%ymm" t "\n\t"         \
    "vpmaddwd %%ymm15, %%ymm" t ", %%ymm" t "\n\t"        \
    "vpaddd %%ymm" t ", %%ymm" acc ", %%ymm" acc "\n\t"
#define QS_AVX2_FMA(acc) "vfmadd231ps %%ymm13, %%ymm12, %%ymm" acc "\n\t"

__attribute__((target("avx2"))) inline void avx2_int8_loop(size_t n) {
    __asm__ volatile(
        QS_AVX2_SET("13", "b") QS_AVX2_SET("14", "b") QS_AVX2_SET("15", "ones")
        "1:\n\t"
        QS_AVX2_STEP("0", "8") QS_AVX2_STEP("1", "9") QS_AVX2_STEP("2", "10")
        QS_AVX2_STEP("3", "11") QS_AVX2_STEP("4", "8") QS_AVX2_STEP("5", "9")
        QS_AVX2_STEP("6", "10") QS_AVX2_STEP("7", "11")
        "dec %[count]\n\tjnz 1b"
        : [count] "+r"(n)
        : [b] "r"(0x01010101u), [ones] "r"(0x00010001u)
        : "cc", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9",
          "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");
}
__attribute__((target("avx2,fma"))) inline void avx2_fma_loop(size_t n) {
    __asm__ volatile(
        QS_AVX2_SET("12", "b") QS_AVX2_SET("13", "b")
        "1:\n\t"
        QS_AVX2_FMA("0") QS_AVX2_FMA("1") QS_AVX2_FMA("2") QS_AVX2_FMA("3")
        QS_AVX2_FMA("4") QS_AVX2_FMA("5") QS_AVX2_FMA("6") QS_AVX2_FMA("7")
        QS_AVX2_FMA("8") QS_AVX2_FMA("9") QS_AVX2_FMA("10") QS_AVX2_FMA("11")
        "dec %[count]\n\tjnz 1b"
        : [count] "+r"(n)
        : [b] "r"(0x3f800000u)
        : "cc", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9",
          "xmm10", "xmm11", "xmm12", "xmm13");
}
// clang-format on

#undef QS_REGISTER_LOOP
#undef QS_ON_SIXTEEN
#undef QS_AVX2_SET
#undef QS_AVX2_STEP
#undef QS_AVX2_FMA

// Processor time of the calling thread, and of the whole process.
inline double processor_seconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}
inline double thread_seconds() {
    return processor_seconds(CLOCK_THREAD_CPUTIME_ID);
}
inline double process_seconds() {
    return processor_seconds(CLOCK_PROCESS_CPUTIME_ID);
}

// Multiply-adds per second of the calling thread's processor time: `loop`, of
// `macs` multiply-adds a turn, `iterations` times.
inline double register_ceiling(void (*loop)(size_t), double macs, size_t iterations) {
    const double start = thread_seconds();
    loop(iterations);
    return macs * static_cast<double>(iterations) / (thread_seconds() - start);
}

enum class Instruction { Vpdpbusd, Vdpbf16ps, FloatFma, Avx2Int8, Avx2Fma };

// The instruction's multiply-adds per second per thread with `threads`
// threads all running it.
inline double ceiling_per_thread(Instruction instruction, int threads) {
    constexpr size_t kIterations = 50'000'000;
    const auto one = [instruction] {
        switch (instruction) {
            case Instruction::Vpdpbusd:
                return register_ceiling(vpdpbusd_loop, 16 * 64, kIterations);
            case Instruction::Vdpbf16ps:
                return register_ceiling(vdpbf16ps_loop, 16 * 32, kIterations);
            case Instruction::Avx2Int8:
                return register_ceiling(avx2_int8_loop, 8 * 32, kIterations);
            case Instruction::Avx2Fma:
                return register_ceiling(avx2_fma_loop, 12 * 8, kIterations);
            case Instruction::FloatFma:
                break;
        }
        return register_ceiling(vfmadd_loop, 16 * 16, kIterations);
    };
    std::vector<double> rates(static_cast<size_t>(threads));
    std::vector<std::thread> team;
    for (size_t t = 0; t < rates.size(); ++t)
        team.emplace_back([&rates, t, one] { rates[t] = one(); });
    for (auto& thread : team) thread.join();
    double total = 0;
    for (double rate : rates) total += rate;
    return total / threads;
}

}  // namespace app_lib::bench
