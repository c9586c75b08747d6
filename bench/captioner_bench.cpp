// Image captioner speed on the CPU with random weights of Moondream 2's shape,
// quantized to q4_0 like the published file: one image through the vision
// encoder and its projection, the decoder's first run over the opening token,
// the 729 image positions and the prompt, then generated tokens one by one.
//
// The vision encoder's rate of matrix-product work is printed beside the sgemm
// ceiling (the same products through OpenBLAS in F32), the generated tokens
// per second beside the bandwidth bound (every decoder matrix read once per
// token), and captions per second for a caption of 20 tokens.
//
//   bench_captioner [--keep FOLDER]
// --keep writes the GGUF file into FOLDER and leaves it there for later runs.
#include <omp.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "load_average.h"
#include "ml/cpu_features.h"
#include "ml/gguf.h"
#include "ml/kernels.h"
#include "ml/moondream.h"
#include "read_bandwidth.h"
#include "sgemm_ceiling.h"
#include "support/moondream_model_files.h"
#include "support/temp_dir.h"

namespace app_lib {
namespace {

using Clock = std::chrono::steady_clock;
using bench::flops;
using bench::Product;
using bench::sgemm_seconds;
constexpr size_t kPromptTokens = 14, kGenerated = 32, kCaptionTokens = 20;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The vision encoder's products: patch embedding, each block's four, the projection.
std::vector<Product> vision_products(const ml::MoondreamConfig& config) {
    const ml::MoondreamVisionConfig& v = config.vision;
    const size_t t = v.patches(), w = v.width;
    return {{t, v.patch_values(), w, 1},
            {t, w, 3 * w, v.layers},
            {t, w, w, v.layers},
            {t, w, v.intermediate, v.layers},
            {t, v.intermediate, w, v.layers},
            {t, w, v.projection_hidden, 1},
            {t, v.projection_hidden, config.text.width, 1}};
}

// Bytes a generated token reads: every decoder matrix but the token table.
double decoder_bytes(const std::filesystem::path& path) {
    auto file = ml::GgufFile::open(path);
    if (!file) return 0;
    double bytes = 0;
    for (const ml::GgufTensorInfo& info : (*file)->tensor_infos()) {
        if (!info.name.starts_with("text_model.") || info.name.ends_with("wte.weight")) continue;
        size_t count = 1;
        for (size_t d : info.shape) count *= d;
        bytes += static_cast<double>(ml::storage_bytes(info.dtype, count));
    }
    return bytes;
}

int fail_with(const Error& error) {
    std::fprintf(stderr, "%s\n", error.message().c_str());
    return 1;
}

int run(const std::filesystem::path& folder) {
    const ml::MoondreamConfig config = ml::MoondreamConfig::moondream2();
    const auto path = folder / "moondream2-q4_0.gguf";
    if (!std::filesystem::exists(path)) {
        std::printf("writing %s\n", path.c_str());
        test::MoondreamSpec spec;
        spec.config = config;
        spec.matrix_dtype = spec.vocabulary_dtype = ml::DType::Q4_0;
        if (auto written = test::write_moondream_gguf(path, spec); !written) {
            return fail_with(written.error());
        }
    }
    auto weights = ml::ModelWeights::open(path);
    if (!weights) return fail_with(weights.error());
    auto model = ml::MoondreamModel::load(*weights, config);
    if (!model) return fail_with(model.error());

    std::mt19937 random(5);
    std::uniform_real_distribution<float> pixel(-1, 1);
    std::vector<float> pixels(config.vision.channels * config.vision.image_size() *
                              config.vision.image_size());
    for (float& v : pixels) v = pixel(random);
    std::vector<float> image;
    double vision = 1e30;
    for (int pass = 0; pass < 2; ++pass) {
        const auto start = Clock::now();
        if (auto encoded = model->vision().encode(pixels, image); !encoded) {
            return fail_with(encoded.error());
        }
        vision = std::min(vision, seconds_since(start));
    }
    const auto products = vision_products(config);
    const double ceiling = sgemm_seconds(products);
    std::printf(
        "vision encoder %.2f s per image, %.0f GFLOP/s | sgemm ceiling %.2f s, %.0f "
        "GFLOP/s | %.0f%% of the ceiling | load %.1f\n",
        vision, flops(products) / vision / 1e9, ceiling, flops(products) / ceiling / 1e9,
        100.0 * ceiling / vision, bench::load_average());

    std::uniform_int_distribution<uint32_t> token(0, 50000);
    std::vector<uint32_t> prompt(kPromptTokens);
    for (uint32_t& id : prompt) id = token(random);
    const uint32_t start_token[] = {50256};
    auto start = Clock::now();
    if (auto logits = model->start_with_image(start_token, image, prompt); !logits) {
        return fail_with(logits.error());
    }
    const double first_run = seconds_since(start);
    start = Clock::now();
    for (size_t i = 0; i < kGenerated; ++i) {
        if (auto logits = model->text().forward_token(token(random)); !logits) {
            return fail_with(logits.error());
        }
    }
    const double per_token = seconds_since(start) / kGenerated;
    const double bound = bench::read_bandwidth_gbs() * 1e9 / decoder_bytes(path);
    std::printf(
        "decoder first run %.2f s (%zu positions) | generated %.1f tokens/s | bandwidth "
        "bound %.1f tokens/s | %.0f%% of the bound | load %.1f\n",
        first_run, model->text().cached_positions() - kGenerated, 1.0 / per_token, bound,
        100.0 / per_token / bound, bench::load_average());
    const double caption = vision + first_run + kCaptionTokens * per_token;
    std::printf("caption of %zu tokens %.2f s | %.3f captions/s\n", kCaptionTokens, caption,
                1.0 / caption);
    return 0;
}

}  // namespace
}  // namespace app_lib

int main(int argc, char** argv) {
    using namespace app_lib;
    std::optional<std::filesystem::path> keep;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--keep") == 0) keep = argv[i + 1];
    }
    test::TempDir temp;
    const std::filesystem::path folder = keep.value_or(temp.path());
    std::filesystem::create_directories(folder);
    std::printf("kernels %s, %d threads, load %.1f\n", std::string(ml::cpu_kernel_family()).c_str(),
                omp_get_max_threads(), bench::load_average());
    return run(folder);
}
