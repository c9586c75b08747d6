// Decoder speed on the CPU: GGUF files with random weights of the registry's 3B
// shape and of the 0.5B shape, each holding the mix of block types that the
// reference engine's quantizer writes for a Q4_K_M file (q4_k_m_type), a
// 512-token prompt and 128 tokens generated after it.
//
// Generating a token reads each weight it multiplies once (the embedding table
// only as the tied output) and the key/value cache up to its position:
// bytes_per_token sums them. The bound is the machine's read bandwidth over
// those bytes; the bandwidth is the best of probes taken right before the
// generated tokens, after every 32 of them and right after the last (through
// the kernel pool, with loads as wide as the decoder's), so that a drift of the
// shared machine is never counted as the decoder's speed. The share printed is
// the generated rate × bytes_per_token ÷ that bandwidth.
//
//   bench_decoder [3b|0.5b|all] [--keep FOLDER]
// --keep writes the GGUF files into FOLDER and leaves them there, for the
// reference engine's run (tools/ml/reference_decoder_bench.sh, or both
// alternating with tools/ml/decoder_compare.sh).
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "llm/quantized_qwen2.h"
#include "load_average.h"
#include "ml/cpu_features.h"
#include "ml/gguf.h"
#include "read_bandwidth.h"
#include "support/temp_dir.h"
#include "support/test_decoder.h"

namespace app_lib {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The value and down projections of these layers take more bits in a Q4_K_M
// file: the first and last eighth, and every third one between.
bool more_bits(size_t layer, size_t layers) {
    return layer < layers / 8 || layer >= 7 * layers / 8 || (layer - layers / 8) % 3 == 2;
}

// The type the reference quantizer gives each matrix of a Qwen2 model for
// Q4_K_M: Q4_K, Q6_K for the output (here the tied embedding table) and the
// value and down projections of more_bits layers; a K type whose rows are not
// whole 256-element blocks falls back to Q5_0 (for Q4_K) or Q8_0 (for Q6_K and
// the output).
ml::DType q4_k_m_type(std::string_view name, size_t layer, size_t columns, size_t layers) {
    const bool whole_blocks = columns % 256 == 0;
    if (name == "token_embd.weight" || name == "output.weight") {
        return whole_blocks ? ml::DType::Q6_K : ml::DType::Q8_0;
    }
    const bool wider =
        (name == "attn_v.weight" || name == "ffn_down.weight") && more_bits(layer, layers);
    if (wider) return whole_blocks ? ml::DType::Q6_K : ml::DType::Q8_0;
    return whole_blocks ? ml::DType::Q4_K : ml::DType::Q5_0;
}

test::TestDecoderSpec q4_k_m_file(test::TestDecoderSpec spec) {
    const size_t layers = spec.config.num_hidden_layers;
    spec.matrix_type = [layers](std::string_view name, size_t layer, size_t columns) {
        return q4_k_m_type(name, layer, columns, layers);
    };
    return spec;
}

struct FileBytes {
    double weights_per_token = 0;  // bytes of every matrix a step multiplies, norms and biases
    std::map<std::string, size_t> matrices_of_type;
};

// What a generated token reads of the file, and the mix of its matrices.
Result<FileBytes> file_bytes(const std::filesystem::path& path) {
    auto file = ml::GgufFile::open(path);
    if (!file) return fail(file.error());
    const bool tied = !(*file)->contains("output.weight");
    FileBytes bytes;
    for (const std::string& name : (*file)->names()) {
        auto tensor = (*file)->tensor(name);
        if (!tensor) return fail(tensor.error());
        if (tensor->rank() == 2) ++bytes.matrices_of_type[std::string(dtype_name(tensor->dtype()))];
        if (name == "token_embd.weight" && !tied) continue;  // one row looked up per token
        bytes.weights_per_token += static_cast<double>(tensor->byte_size());
    }
    return bytes;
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
    auto bytes = file_bytes(path);
    auto decoder = llm::QuantizedQwen2Decoder::open(path);
    if (!bytes || !decoder) {
        std::fprintf(stderr, "%s\n", (!bytes ? bytes.error() : decoder.error()).message().c_str());
        return 1;
    }
    std::string mix;
    for (const auto& [type, count] : bytes->matrices_of_type) {
        mix += (mix.empty() ? "" : ", ") + type + " x" + std::to_string(count);
    }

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

    constexpr size_t kGenerated = 128, kProbeEvery = 32;
    double bandwidth = probe.measure_gbs(), generating = 0;
    for (size_t i = 0; i < kGenerated; i += kProbeEvery) {
        start = Clock::now();
        for (size_t k = i; k < i + kProbeEvery; ++k) {
            const uint32_t next = token(random);
            if (auto logits = decoder->forward(std::span(&next, 1), prompt.size() + k); !logits) {
                std::fprintf(stderr, "%s\n", logits.error().message().c_str());
                return 1;
            }
        }
        generating += seconds_since(start);
        bandwidth = std::max(bandwidth, probe.measure_gbs());
    }
    const double generated_rate = static_cast<double>(kGenerated) / generating;
    // The cache read by the step at position p: keys and values of p + 1 positions.
    const ml::Qwen2Config& c = spec.config;
    const double cache_per_position =
        2.0 * c.num_hidden_layers * c.num_key_value_heads * c.head_dim() * sizeof(float);
    const double per_token =
        bytes->weights_per_token +
        cache_per_position * (static_cast<double>(prompt.size()) + (kGenerated + 1) / 2.0);
    const double bound = bandwidth * 1e9 / per_token;
    std::printf(
        "%-5s %s\n      %.3f GB read per token | prompt %.1f tokens/s (512 tokens) | generated "
        "%.1f tokens/s (128 tokens after the prompt) | best read bandwidth %.1f GB/s | bound %.1f "
        "tokens/s | %.0f%% of the bound | load average %.1f\n",
        label, mix.c_str(), per_token / 1e9, prompt_rate, generated_rate, bandwidth, bound,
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
    std::printf("read bandwidth: the kernel pool's threads, %d-bit loads\n",
                bench::ReadBandwidth::load_bits());
    int status = 0;
    if (which == "all" || which == "0.5b") {
        status |= run_shape("0.5b", q4_k_m_file(test::decoder_half_b_shape()), folder, probe);
    }
    if (which == "all" || which == "3b") {
        status |= run_shape("3b", q4_k_m_file(test::decoder_3b_shape()), folder, probe);
    }
    return status;
}
