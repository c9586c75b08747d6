// The image captioner: Moondream 2, quantized to q4_0 in one GGUF file, writes
// one short English sentence about an image. The loaded MoondreamCaptioner sits
// in the optional slot of a CaptionerState behind a poisoning lock; a caption
// holds the lock from the lazy reload to the end of generation, so the
// decoder's cache is never shared, and unloading waits for a running caption.
// Loading runs on the blocking pool and fetches both files through the model
// download client.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.h"
#include "lib/poison_lock.h"
#include "ml/device.h"
#include "ml/moondream.h"
#include "semantic/media_models.h"
#include "tokenizer/tokenizer.h"

namespace app_lib::semantic::moondream_captioner {

inline constexpr std::string_view kWeightsRepo = "santiagomed/candle-moondream";
inline constexpr std::string_view kWeightsFile = "model-q4_0.gguf";
// The tokenizer published beside the q4_0 weights, which matches them.
inline constexpr std::string_view kTokenizerRepo = "santiagomed/candle-moondream";
inline constexpr std::string_view kRevision = "main";

// The decoder's beginning-of-text and end-of-text token.
inline constexpr uint32_t kTextToken = 50256;
inline constexpr std::string_view kPrompt =
    "\n\nQuestion: Describe this image in one sentence.\n\nAnswer:";
inline constexpr std::size_t kMaxCaptionTokens = 80;

struct MoondreamCaptioner {
    ml::MoondreamModel model;
    tokenizer::Tokenizer tokenizer;
    ml::Device device;
    std::optional<std::filesystem::path> models_dir;
    bool force_cpu = false;
    // Buffers of a caption, kept between calls (the lock serialises them).
    std::vector<float> pixels{}, image{};
};

using CaptionerSlot = PoisonLock<std::optional<MoondreamCaptioner>>;

struct CaptionerState {
    std::optional<std::filesystem::path> models_dir;
    std::shared_ptr<CaptionerSlot> slot;
    bool force_cpu = false;
    // The shape a reload builds: the preset in the program, smaller in tests.
    ml::MoondreamConfig config;
};

// `config` is the Moondream 2 preset in the program; tests load smaller shapes.
Result<MoondreamCaptioner> load_captioner(
    const std::optional<std::filesystem::path>& models_dir, bool force_cpu,
    const ml::MoondreamConfig& config = ml::MoondreamConfig::moondream2());

CaptionerState new_captioner_state(MoondreamCaptioner captioner);

// The entry point of every caption: loads the captioner into an empty slot
// first, then captions under the slot's lock. Blocking.
Result<std::string> reload_moondream(const CaptionerState& state,
                                     const std::filesystem::path& image);

// Empties the slot (unless its lock is poisoned); waits for a running caption.
void unload_captioner(const CaptionerState& state);

Result<std::string> caption_image(MoondreamCaptioner& captioner,
                                  const std::filesystem::path& image);

// The id of the largest logit (the first of equals).
uint32_t greedy_next_token(std::span<const float> logits);

// The decoded output made a caption: scrubbed of artifact words, trimmed, its
// trailing line breaks, commas and full stops removed, refused as junk when it
// has no letter or digit or fewer than 3 characters, then capitalised.
Result<std::string> finish_caption(std::string_view decoded);

// The model's input for 8-bit RGB pixels in row order: planar (all red, then
// green, then blue), each (v / 255 − 0.5) × 2.
void normalize_pixels(std::span<const std::uint8_t> rgb, std::vector<float>& planar);

// The loaded captioner as the indexing pipeline and the caption backfill reach it.
std::shared_ptr<ImageCaptioner> loaded_image_captioner(CaptionerState state);

// The program's loader (the start-up task's and the model commands'): the
// preset loaded into a new state.
Result<std::shared_ptr<ImageCaptioner>> load_image_captioner(
    const std::filesystem::path& models_dir, bool force_cpu);

}  // namespace app_lib::semantic::moondream_captioner
