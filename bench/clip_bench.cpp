// Image embedder speed on the CPU with random weights of the ViT-B/32 shape:
// one image through the vision tower, and one query through the text tower
// (77 ids and a short query of 12), plus decoding a camera-sized JPEG into the
// 224-pixel input.
//
// Each forward pass reports its best time and its rate of matrix-product work
// (GFLOP/s over the linear layers), beside the sgemm ceiling: the same
// products, one after another, through OpenBLAS (matmul_transposed). The
// vocabulary is cut to 4,096 rows, which changes no product, only the file.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <random>
#include <stdexcept>

#include <vips/vips8>

#include "load_average.h"
#include "ml/clip.h"
#include "ml/cpu_features.h"
#include "ml/kernels.h"
#include "semantic/square_image.h"
#include "sgemm_ceiling.h"
#include "support/clip_model_files.h"
#include "support/temp_dir.h"

namespace app_lib::ml {
namespace {

using Clock = std::chrono::steady_clock;
using bench::flops;
using bench::load_average;
using bench::Product;
using bench::sgemm_seconds;

struct GeneratedClip {
    test::TempDir temp;
    ClipConfig config = [] {
        ClipConfig preset = ClipConfig::vit_b32();
        preset.text.vocab_size = 4096;
        return preset;
    }();
    std::unique_ptr<ClipModel> model;
};

const GeneratedClip& clip() {
    static const auto generated = [] {
        auto clip = std::make_unique<GeneratedClip>();
        const auto path = clip->temp.path() / "model.safetensors";
        if (auto written = test::write_clip_model(path, clip->config); !written) {
            throw std::runtime_error(written.error().message());
        }
        auto weights = ModelWeights::open(path);
        if (!weights) throw std::runtime_error(weights.error().message());
        auto model = ClipModel::load(*weights, clip->config);
        if (!model) throw std::runtime_error(model.error().message());
        clip->model = std::make_unique<ClipModel>(std::move(*model));
        return clip;
    }();
    return *generated;
}

// The linear layers of one tower over `tokens` rows, then its projection of one row.
std::vector<Product> tower_products(const ClipTowerConfig& tower, size_t tokens,
                                    size_t projection) {
    const size_t h = tower.hidden_size, inner = tower.intermediate_size;
    std::vector<Product> products;
    for (size_t i = 0; i < tower.num_layers; ++i) {
        products.insert(
            products.end(),
            {{tokens, h, 3 * h}, {tokens, h, h}, {tokens, h, inner}, {tokens, inner, h}});
    }
    products.push_back({1, h, projection});
    return products;
}

template <typename Run>
void time_passes(benchmark::State& state, const std::vector<Product>& products, Run run) {
    if (!run()) {
        state.SkipWithError("forward pass failed");
        return;
    }
    double best = 1e30;
    for (auto _ : state) {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(run());
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(elapsed);
        best = std::min(best, elapsed);
    }
    const double work = flops(products);
    const double ceiling = work / sgemm_seconds(products);
    state.counters["best_ms"] = best * 1e3;
    state.counters["gflops"] = work / best / 1e9;
    state.counters["sgemm_gflops"] = ceiling / 1e9;
    state.counters["of_ceiling_pct"] = 100 * (work / best) / ceiling;
    state.counters["load_avg"] = load_average();
    state.SetLabel(std::string(cpu_kernel_family()));
}

void BM_ClipImageEmbedding(benchmark::State& state) {
    const GeneratedClip& generated = clip();
    const ClipVisionConfig& vision = generated.config.vision;
    std::vector<float> pixels(vision.channels * vision.image_size * vision.image_size);
    std::mt19937 random(5);
    std::uniform_real_distribution<float> uniform(-2, 2);
    for (float& v : pixels) v = uniform(random);
    auto products = tower_products(vision, vision.tokens(), generated.config.projection_dim);
    products.push_back({vision.tokens() - 1, vision.patch_values(), vision.hidden_size});
    ClipWorkspace workspace;
    std::vector<float> features;
    time_passes(state, products, [&] {
        return generated.model->embed_image(pixels, workspace, features).has_value();
    });
}

void BM_ClipTextEmbedding(benchmark::State& state) {
    const GeneratedClip& generated = clip();
    const size_t length = state.range(0);
    std::vector<uint32_t> ids(length);
    for (size_t i = 0; i < length; ++i) ids[i] = static_cast<uint32_t>(1 + (37 * i) % 4000);
    ids.back() = 4095;  // the end-of-text id, the largest
    const auto products =
        tower_products(generated.config.text, length, generated.config.projection_dim);
    ClipWorkspace workspace;
    std::vector<float> features;
    time_passes(state, products,
                [&] { return generated.model->embed_text(ids, workspace, features).has_value(); });
}

// A 12-megapixel photo decoded, squashed to 224 × 224 and made RGB.
void BM_SquareImageDecode(benchmark::State& state) {
    test::TempDir temp;
    const auto path = temp.path() / "photo.jpg";
    vips_init("quillstone-bench");
    vips::VImage::gaussnoise(4000, 3000)
        .bandjoin({vips::VImage::gaussnoise(4000, 3000), vips::VImage::gaussnoise(4000, 3000)})
        .cast(VIPS_FORMAT_UCHAR)
        .write_to_file(path.c_str());
    for (auto _ : state) {
        auto image = semantic::decode_square_rgb(path, 224);
        if (!image) state.SkipWithError(image.error().message().c_str());
        benchmark::DoNotOptimize(image);
    }
    state.counters["load_avg"] = load_average();
}

BENCHMARK(BM_ClipImageEmbedding)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClipTextEmbedding)
    ->ArgNames({"ids"})
    ->Arg(77)
    ->Arg(12)
    ->Iterations(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SquareImageDecode)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace app_lib::ml

BENCHMARK_MAIN();
