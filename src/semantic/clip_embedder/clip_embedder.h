// The image embedder: CLIP ViT-B/32 maps an image file or a short text into one
// 512-value space, so that images are found by text. The loaded ClipEmbedder
// sits behind a poisoning lock in a shared handle; both embeddings take the
// lock for their whole computation and run on the caller's thread. Loading
// runs on the blocking pool and fetches the files through the model download
// client.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "lib/error.h"
#include "lib/poison_lock.h"
#include "ml/clip.h"
#include "ml/device.h"
#include "semantic/media_models.h"
#include "tokenizer/tokenizer.h"

namespace app_lib::semantic::clip_embedder {

inline constexpr std::string_view kClipRepo = "openai/clip-vit-base-patch32";
inline constexpr std::string_view kClipRevision = "refs/pr/15";
inline constexpr std::size_t kClipDimension = 512;
// Token ids past this many are cut from a text (the text tower's positions).
inline constexpr std::size_t kMaxTextIds = 77;

// The channel means and deviations the model was trained with (R, G, B).
inline constexpr float kPixelMean[3] = {0.48145467f, 0.4578275f, 0.40821072f};
inline constexpr float kPixelStd[3] = {0.26862955f, 0.2613026f, 0.2757771f};

struct ClipEmbedder {
    ml::ClipModel model;
    tokenizer::Tokenizer tokenizer;
    ml::Device device;
    // Buffers of a pass, kept between calls (the lock serialises them).
    ml::ClipWorkspace workspace{};
    std::vector<float> pixels{};
};

using ClipEmbedderHandle = std::shared_ptr<PoisonLock<ClipEmbedder>>;
ClipEmbedderHandle make_clip_handle(ClipEmbedder embedder);

// `config` is the ViT-B/32 preset in the program; tests load smaller shapes.
Result<ClipEmbedder> load_clip_model(const std::optional<std::filesystem::path>& models_dir,
                                     bool force_cpu,
                                     const ml::ClipConfig& config = ml::ClipConfig::vit_b32());

// 512 values of unit length, or why not.
Result<std::vector<float>> clip_embed_image(const ClipEmbedderHandle& handle,
                                            const std::filesystem::path& image);
Result<std::vector<float>> clip_embed_text(const ClipEmbedderHandle& handle, std::string_view text);

// The model's input for 8-bit RGB pixels in row order: planar (all red, then
// green, then blue), each (v / 255 − mean) / std of its channel.
void normalize_pixels(std::span<const std::uint8_t> rgb, std::vector<float>& planar);

// The loaded model as the indexing pipeline (images) and the search engine
// (query texts) reach it.
std::shared_ptr<ImageEmbedder> loaded_image_embedder(ClipEmbedderHandle handle);

// The program's loader (the start-up task's and the model commands'): the
// preset loaded into a new handle, as the pipeline and the search take it.
Result<std::shared_ptr<ImageEmbedder>> load_image_embedder(const std::filesystem::path& models_dir,
                                                           bool force_cpu);

}  // namespace app_lib::semantic::clip_embedder
