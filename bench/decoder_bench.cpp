// Decoder speed on the CPU: GGUF files with random weights of the registry's 3B
// shape (Q4_K with Q6_K value, down and embedding matrices, like a Q4_K_M file)
// and of the 0.5B shape, a 512-token prompt and 128 generated tokens.
//
// Generating a token reads every weight once, so beside the rates the run prints
// the bound: the machine's read bandwidth, measured with all threads and loads
// as wide as the decoder's own right before and right after the generated
// tokens (their mean is the bandwidth of the bound), over the bytes of the file.
//
//   bench_decoder [3b|0.5b|all] [--keep FOLDER]
// --keep writes the GGUF files into FOLDER and leaves them there, for the
// reference engine's run (tools/ml/reference_decoder_bench.sh).
#include <omp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "llm/quantized_qwen2.h"
#include "load_average.h"
#include "ml/cpu_features.h"
#include "ml/simd_math.h"
#include "read_bandwidth.h"
#include "support/temp_dir.h"
#include "support/test_decoder.h"

namespace app_lib {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

int run_shape(const char* label, const test::TestDecoderSpec& spec,
              const std::filesystem::path& folder, const bench::ReadBandwidth& probe) {
    const auto path = folder / (std::string("decoder-") + label + ".gguf");
    if (!std::filesystem::exists(path)) {
        std::printf("%s: writing %s\n", label, path.c_str());
        if (auto written =
                test::write_decoder_gguf(path, spec.config, test::random_decoder_tensors(spec));
            !written) {
            std::fprintf(stderr, "%s\n", written.error().message().c_str());
            return 1;
        }
    }
    auto decoder = llm::QuantizedQwen2Decoder::open(path);
    if (!decoder) {
        std::fprintf(stderr, "%s\n", decoder.error().message().c_str());
        return 1;
    }
    const double file_gb = static_cast<double>(std::filesystem::file_size(path)) / 1e9;

    std::mt19937 random(5);
    std::uniform_int_distribution<uint32_t> token(
        0, static_cast<uint32_t>(spec.config.vocab_size - 1));
    std::vector<uint32_t> prompt(512);
    for (uint32_t& id : prompt) id = token(random);

    // A short warm-up touches the mapping so the first timed step reads from memory.
    (void)decoder->forward(std::span(prompt).first(8), 0);
    auto start = Clock::now();
    if (auto logits = decoder->forward(prompt, 0); !logits) {
        std::fprintf(stderr, "%s\n", logits.error().message().c_str());
        return 1;
    }
    const double prompt_rate = static_cast<double>(prompt.size()) / seconds_since(start);

    constexpr size_t kGenerated = 128;
    const double bandwidth_before = probe.measure_gbs();
    start = Clock::now();
    for (size_t i = 0; i < kGenerated; ++i) {
        const uint32_t next = token(random);
        if (auto logits = decoder->forward(std::span(&next, 1), prompt.size() + i); !logits) {
            std::fprintf(stderr, "%s\n", logits.error().message().c_str());
            return 1;
        }
    }
    const double generated_rate = static_cast<double>(kGenerated) / seconds_since(start);
    const double bandwidth_after = probe.measure_gbs();
    const double bound = (bandwidth_before + bandwidth_after) / 2 / file_gb;
    std::printf(
        "%-5s file %.2f GB | prompt %.1f tokens/s (512 tokens) | generated %.1f tokens/s "
        "(128 tokens) | read bandwidth %.1f GB/s before, %.1f after | bandwidth bound %.1f "
        "tokens/s | %.0f%% of the bound | load average %.1f\n",
        label, file_gb, prompt_rate, generated_rate, bandwidth_before, bandwidth_after, bound,
        100.0 * generated_rate / bound, bench::load_average());
    return 0;
}

}  // namespace
}  // namespace app_lib

int main(int argc, char** argv) {
    using namespace app_lib;
    std::string which = "all";
    std::optional<std::filesystem::path> keep;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--keep") == 0 && i + 1 < argc) {
            keep = argv[++i];
        } else {
            which = argv[i];
        }
    }
    test::TempDir temp;
    const std::filesystem::path folder = keep.value_or(temp.path());
    std::filesystem::create_directories(folder);
    std::printf("kernels %s, %d threads\n", std::string(ml::cpu_kernel_family()).c_str(),
                omp_get_max_threads());
    const bench::ReadBandwidth probe;
    std::printf("read bandwidth: all threads, %d-bit loads\n", bench::ReadBandwidth::load_bits());
    int status = 0;
    if (which == "all" || which == "0.5b") {
        status |= run_shape("0.5b", test::decoder_half_b_shape(), folder, probe);
    }
    if (which == "all" || which == "3b") {
        status |= run_shape("3b", test::decoder_3b_shape(), folder, probe);
    }
    return status;
}
