// Loading of the image embedder and its two embeddings.
#include "semantic/clip_embedder/clip_embedder.h"

#include <fmt/format.h>

#include "hub/model_hub.h"
#include "lib/log.h"
#include "ml/kernels.h"
#include "ml/model_weights.h"
#include "ml/torch_checkpoint.h"
#include "semantic/embedder/embedder.h"
#include "semantic/square_image.h"

namespace app_lib::semantic::clip_embedder {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLogTarget = "app_lib::semantic::clip_embedder";

// Weights and tokenizer both come through here, so they are taken from the same repository and
// revision.
Result<fs::path> fetch(const hub::ModelHubApi& api, std::string_view file_name) {
    return hub::fetch_model_file(api, kClipRepo, kClipRevision, file_name);
}

// The safetensors file, else the PyTorch checkpoint of the same weights.
Result<fs::path> fetch_weights(const hub::ModelHubApi& api) {
    // Any failure here leads to the checkpoint, and its error is dropped: the caller sees only the
    // second download's error.
    if (auto safetensors = fetch(api, "model.safetensors")) return safetensors;
    auto checkpoint = fetch(api, "pytorch_model.bin");
    if (!checkpoint) return fail(checkpoint.error().context("Failed to download CLIP weights"));
    return checkpoint;
}

// Through the restricted reader: nothing the checkpoint names is ever run.
Result<ml::ModelWeights> open_checkpoint(const fs::path& path) {
    auto source = ml::open_torch_checkpoint(path);
    if (!source) return fail(source.error());
    return ml::ModelWeights(std::move(*source));
}

// The path may name either format, because fetch_weights() returns whichever file it got. The file
// is therefore tried as safetensors first, and when both readers refuse it the checkpoint reader's
// error is the one returned.
Result<ml::ModelWeights> open_weights(const fs::path& path) {
    auto weights = ml::ModelWeights::open(path);
    if (weights) return weights;
    log::console("Safetensors load failed, trying PyTorch format...");
    return open_checkpoint(path);
}

// Runs `embed` under the handle's lock, then scales the features to unit length.
template <typename Embed>
Result<std::vector<float>> embed_locked(const ClipEmbedderHandle& handle, Embed embed) {
    // Held until the function returns, because `embed` works in the embedder's shared `workspace`
    // and `pixels` buffers.
    auto embedder = handle->lock();
    // A poisoned lock ends the call before the model or its buffers are touched.
    if (embedder.poisoned()) return fail(embedder::lock_error());
    std::vector<float> features;
    if (auto done = embed(*embedder, features); !done) return fail(done.error());
    // At unit length the dot product of two embeddings is their cosine similarity, so image and
    // text vectors compare directly.
    ml::l2_normalize(features.data(), 1, features.size());
    return features;
}

// Serves both interfaces from one handle, so image and query embeddings share one loaded model and
// wait for each other on its lock.
class LoadedImageEmbedder final : public ImageEmbedder, public ImageQueryEmbedder {
  public:
    explicit LoadedImageEmbedder(ClipEmbedderHandle handle) : handle_(std::move(handle)) {}

    Result<std::vector<float>> embed_image(const fs::path& image) override {
        return clip_embed_image(handle_, image);
    }
    Result<std::vector<float>> embed_query_text(std::string_view text) override {
        return clip_embed_text(handle_, text);
    }

  private:
    // Shared ownership: the model lives as long as any copy of the handle does.
    ClipEmbedderHandle handle_;
};

}  // namespace

ClipEmbedderHandle make_clip_handle(ClipEmbedder embedder) {
    // The embedder is moved in, so from here on it is reached only through the lock.
    return std::make_shared<PoisonLock<ClipEmbedder>>(std::move(embedder));
}

Result<ClipEmbedder> load_clip_model(const std::optional<fs::path>& models_dir, bool force_cpu,
                                     const ml::ClipConfig& config) {
    // Chosen once and stored in the returned embedder, so the device named in the messages is the
    // one it records.
    const ml::DeviceChoice choice = ml::select_device(force_cpu);
    const std::string_view device = choice.device.type_name();
    log::console(fmt::format("Loading CLIP model on {}...", device));
    log::info(kLogTarget, fmt::format("Loading CLIP model: {} on {}", kClipRepo, device));

    auto api = hub::build_model_hub_api(models_dir);
    if (!api) return fail(api.error());
    auto weights_path = fetch_weights(*api);
    if (!weights_path) return fail(weights_path.error());
    // Both files are fetched before either is opened, so a failed tokenizer download is reported
    // without first loading the weights.
    auto tokenizer_path = fetch(*api, "tokenizer.json");
    if (!tokenizer_path) {
        return fail(tokenizer_path.error().context("Failed to download CLIP tokenizer"));
    }
    auto weights = open_weights(*weights_path);
    if (!weights) return fail(weights.error());
    // The shapes come from `config` and not from the file, so the two have to agree.
    auto model = ml::ClipModel::load(*weights, config);
    if (!model) return fail(model.error());
    auto tokenizer = tokenizer::Tokenizer::from_file(*tokenizer_path);
    if (!tokenizer) return fail(tokenizer.error().context("Failed to load CLIP tokenizer"));
    log::console(fmt::format("CLIP model loaded! {} dims", config.projection_dim));
    return ClipEmbedder{std::move(*model), std::move(*tokenizer), choice.device};
}

void normalize_pixels(std::span<const std::uint8_t> rgb, std::vector<float>& planar) {
    // Integer division ignores an incomplete last pixel; empty input leaves `planar` empty.
    const size_t pixels = rgb.size() / 3;
    // Resizing also shrinks the vector, so values from an earlier, larger image do not remain at
    // the end.
    planar.resize(3 * pixels);
    for (size_t c = 0; c < 3; ++c) {
        // With 4 pixels the green plane (c = 1) starts at planar[4], and pixel 2 takes its green
        // from rgb[3 * 2 + 1] = rgb[7] and lands in planar[6].
        float* plane = planar.data() + c * pixels;
        for (size_t i = 0; i < pixels; ++i) {
            // A red byte of 255 becomes (1 - 0.48145467) / 0.26862955, about 1.93, and a red byte
            // of 0 about -1.79.
            plane[i] = (static_cast<float>(rgb[3 * i + c]) / 255.0f - kPixelMean[c]) / kPixelStd[c];
        }
    }
}

Result<std::vector<float>> clip_embed_image(const ClipEmbedderHandle& handle,
                                            const fs::path& image) {
    return embed_locked(
        handle, [&](ClipEmbedder& embedder, std::vector<float>& features) -> Status {
            // Read from the loaded model and not from a constant, so that a model loaded with a
            // smaller configuration gets images of its own size.
            const auto side = static_cast<int>(embedder.model.config().vision.image_size);
            auto decoded = decode_square_rgb(image, side);
            if (!decoded) return fail(decoded.error().context("Failed to open image"));
            // Reuses the embedder's buffer from call to call, which is sound only while
            // embed_locked() holds the lock.
            normalize_pixels(decoded->rgb, embedder.pixels);
            return embedder.model.embed_image(embedder.pixels, embedder.workspace, features);
        });
}

Result<std::vector<float>> clip_embed_text(const ClipEmbedderHandle& handle,
                                           std::string_view text) {
    return embed_locked(handle,
                        [&](ClipEmbedder& embedder, std::vector<float>& features) -> Status {
                            auto encoding = embedder.tokenizer.encode(text, true);
                            if (!encoding)
                                return fail(encoding.error().context("CLIP tokenization failed"));
                            std::span<const uint32_t> ids = encoding->ids;
                            // 100 ids are cut to the first 77, while 77 or fewer pass unchanged.
                            // The span only views `encoding`, which has to outlive the call below.
                            if (ids.size() > kMaxTextIds) ids = ids.first(kMaxTextIds);
                            return embedder.model.embed_text(ids, embedder.workspace, features);
                        });
}

std::shared_ptr<ImageEmbedder> loaded_image_embedder(ClipEmbedderHandle handle) {
    return std::make_shared<LoadedImageEmbedder>(std::move(handle));
}

Result<std::shared_ptr<ImageEmbedder>> load_image_embedder(const fs::path& models_dir,
                                                           bool force_cpu) {
    // No configuration is passed, so the ViT-B/32 preset applies.
    auto loaded = load_clip_model(models_dir, force_cpu);
    if (!loaded) return fail(loaded.error());
    return loaded_image_embedder(make_clip_handle(std::move(*loaded)));
}

}  // namespace app_lib::semantic::clip_embedder
