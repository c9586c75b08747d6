// Loading of the image captioner, its lazy reload and unload, and one caption.
#include "semantic/moondream_captioner/moondream_captioner.h"

#include <fmt/format.h>
#include <utf8proc.h>

#include <algorithm>

#include "hub/model_hub.h"
#include "lib/log.h"
#include "lib/utf8.h"
#include "ml/gguf.h"
#include "semantic/caption_artifacts.h"
#include "semantic/square_image.h"
#include "tokenizer/unicode.h"

namespace app_lib::semantic::moondream_captioner {
namespace {

namespace fs = std::filesystem;

// Captions an image with a vision-language model kept in a shared slot that can be emptied and
// filled again. load_captioner fetches and opens the model, new_captioner_state puts it in the
// slot beside the settings needed to load it again, and LoadedImageCaptioner offers that state
// through the ImageCaptioner interface. Each caption goes through reload_moondream, which locks
// the slot, reloads the model if it was unloaded, and runs caption_image. The raw text then passes
// finish_caption, which cleans it or refuses it.
constexpr std::string_view kLogTarget = "app_lib::semantic::moondream_captioner";
// Counted in code points after trimming, not in bytes, so three accented letters are enough.
constexpr std::size_t kMinCaptionChars = 3;

std::string device_debug_name(const ml::Device& device) {
    return device.is_cuda() ? fmt::format("Cuda(device {})", device.ordinal) : "Cpu";
}

Result<ml::MoondreamModel> open_model(const fs::path& path, const ml::MoondreamConfig& config) {
    auto file = ml::GgufFile::open(path);
    if (!file) return fail(file.error().context("moondream gguf"));
    const ml::ModelWeights weights(std::move(*file));
    auto model = ml::MoondreamModel::load(weights, config);
    if (!model) return fail(model.error().context("moondream model"));
    return model;
}

// The text in double quotes, with quotes, backslashes and control characters escaped.
std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                // The cast matters where char is signed: bytes of multi-byte UTF-8 characters
                // would read as negative, fall below 0x20 and be escaped. They pass through
                // unchanged instead.
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                    out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

// Holds no model directly, only the state with its shared slot, so unloading leaves this object
// usable and the next caption fills the slot again.
class LoadedImageCaptioner final : public ImageCaptioner {
  public:
    explicit LoadedImageCaptioner(CaptionerState state) : state_(std::move(state)) {}

    Result<std::string> caption_image(const fs::path& image) override {
        return reload_moondream(state_, image);
    }
    void unload() override { unload_captioner(state_); }

  private:
    CaptionerState state_;
};

}  // namespace

// Runs both for the first load and for the reload after an unload, so it takes everything it needs
// as arguments. The context added at each step tells which download or file failed.
Result<MoondreamCaptioner> load_captioner(const std::optional<fs::path>& models_dir, bool force_cpu,
                                          const ml::MoondreamConfig& config) {
    if (models_dir) {
        std::error_code ignored;  // a folder that cannot be made fails the download instead
        fs::create_directories(*models_dir, ignored);
    }
    auto api = hub::build_model_hub_api(models_dir);
    if (!api) return fail(api.error());
    auto weights = hub::fetch_model_file(*api, kWeightsRepo, kRevision, kWeightsFile);
    if (!weights) {
        return fail(weights.error().context(
            fmt::format("download moondream q4_0 GGUF ({})", kWeightsRepo)));
    }
    auto tokenizer_path = hub::fetch_model_file(*api, kTokenizerRepo, kRevision, "tokenizer.json");
    if (!tokenizer_path) {
        return fail(tokenizer_path.error().context("download moondream tokenizer.json"));
    }
    auto tokenizer = tokenizer::Tokenizer::from_file(*tokenizer_path);
    if (!tokenizer) return fail(tokenizer.error().context("moondream tokenizer"));
    const ml::DeviceChoice choice = ml::select_device(force_cpu);
    auto model = open_model(*weights, config);
    if (!model) return fail(model.error());
    log::info(kLogTarget, "Moondream (q4_0 GGUF) loaded on " + device_debug_name(choice.device));
    // The folder and the CPU choice are stored with the model so that new_captioner_state can
    // repeat the same load later.
    return MoondreamCaptioner{.model = std::move(*model),
                              .tokenizer = std::move(*tokenizer),
                              .device = choice.device,
                              .models_dir = models_dir,
                              .force_cpu = force_cpu};
}

CaptionerState new_captioner_state(MoondreamCaptioner captioner) {
    // The settings are copied out before the captioner is moved into the slot. They must live
    // outside it, because unloading destroys the captioner along with its own copies, including
    // the model's config.
    CaptionerState state{.models_dir = captioner.models_dir,
                         .slot = nullptr,
                         .force_cpu = captioner.force_cpu,
                         .config = captioner.model.config()};
    state.slot = std::make_shared<CaptionerSlot>(std::move(captioner));
    return state;
}

// The lock is held through both the reload and the caption. Concurrent callers therefore load the
// model only once and take turns with its buffers, and an unload waits until the caption is done.
Result<std::string> reload_moondream(const CaptionerState& state, const fs::path& image) {
    auto slot = state.slot->lock();
    if (slot.poisoned()) return fail("moondream lock poisoned");
    if (!slot->has_value()) {
        // A failed load leaves the slot empty, so the next caption tries again.
        auto loaded = load_captioner(state.models_dir, state.force_cpu, state.config);
        if (!loaded) {
            return fail(loaded.error().context("Moondream lazy reload after unload failed"));
        }
        slot->emplace(std::move(*loaded));
    }
    return caption_image(**slot, image);
}

void unload_captioner(const CaptionerState& state) {
    auto slot = state.slot->lock();
    // Resetting destroys the captioner in place, and every copy of the state sees the empty slot.
    // A poisoned slot is left as it is.
    if (!slot.poisoned()) slot->reset();
}

// Reorders interleaved RGB bytes into three whole colour planes and maps 0..255 to -1..1. Byte 0
// gives -1, 51 gives (0.2 - 0.5) * 2 = -0.6, and 255 gives 1.
void normalize_pixels(std::span<const std::uint8_t> rgb, std::vector<float>& planar) {
    const size_t pixels = rgb.size() / 3;
    planar.resize(3 * pixels);
    for (size_t c = 0; c < 3; ++c) {
        float* plane = planar.data() + c * pixels;
        for (size_t i = 0; i < pixels; ++i) {
            // The green value of the second pixel (c = 1, i = 1) is read from byte 4 and lands at
            // index 1 of the second plane.
            plane[i] = (static_cast<float>(rgb[3 * i + c]) / 255.0f - 0.5f) * 2.0f;
        }
    }
}

// max_element returns the first of equal maxima, so ties go to the lowest id and the same logits
// always give the same token: {0.1, 0.7, 0.7} gives 1. Empty logits give 0.
uint32_t greedy_next_token(std::span<const float> logits) {
    return static_cast<uint32_t>(std::max_element(logits.begin(), logits.end()) - logits.begin());
}

// Needs the captioner to itself, since it overwrites the pixel and image buffers and advances the
// text model token by token; reload_moondream ensures this by holding the slot's lock.
Result<std::string> caption_image(MoondreamCaptioner& captioner, const fs::path& image) {
    ml::MoondreamModel& model = captioner.model;
    // The side comes from the loaded model's config, so the decoded square matches what its vision
    // encoder expects.
    const auto side = static_cast<int>(model.config().vision.image_size());
    auto decoded = decode_square_rgb(image, side);
    if (!decoded) {
        return fail(decoded.error().context("open image: " + utf8::path_to_display(image)));
    }
    normalize_pixels(decoded->rgb, captioner.pixels);
    if (auto encoded = model.vision().encode(captioner.pixels, captioner.image); !encoded) {
        return fail(encoded.error());
    }

    auto prompt = captioner.tokenizer.encode(kPrompt, false);
    if (!prompt) return fail(prompt.error().context("moondream tokenize prompt"));
    // The same token opens the sequence and, when the model produces it, ends the caption in the
    // loop below.
    const uint32_t start[] = {kTextToken};
    auto logits = model.start_with_image(start, captioner.image, prompt->ids);
    if (!logits) return fail(logits.error());
    uint32_t token = greedy_next_token(*logits);
    std::vector<uint32_t> output;
    // The token is tested before it is stored, so the end token never reaches the output. The
    // length cap stops a model that never produces it.
    while (token != kTextToken && output.size() < kMaxCaptionTokens) {
        output.push_back(token);
        // Only the newest token is passed; the model carries the image, the prompt and the earlier
        // tokens from the calls before, so these calls must follow start_with_image in order.
        logits = model.text().forward_token(token);
        if (!logits) return fail(logits.error());
        token = greedy_next_token(*logits);
    }

    auto text = captioner.tokenizer.decode(output, true);
    if (!text) return fail(text.error().context("moondream decode"));
    return finish_caption(*text);
}

Result<std::string> finish_caption(std::string_view decoded) {
    const std::string scrubbed = scrub_caption_artifacts(decoded);
    std::string_view text = utf8::trim_whitespace(scrubbed);
    // Removes a whole run of trailing marks, so "A red car.," becomes "A red car".
    while (!text.empty() && (text.back() == '\n' || text.back() == ',' || text.back() == '.')) {
        text.remove_suffix(1);
    }
    std::size_t chars = 0;
    bool alphanumeric = false;
    for (std::size_t pos = 0; pos < text.size();) {
        utf8proc_int32_t c = 0;
        const utf8proc_ssize_t read =
            utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data()) + pos,
                             static_cast<utf8proc_ssize_t>(text.size() - pos), &c);
        // utf8proc_iterate returns a negative value on malformed UTF-8. Stepping one byte then
        // keeps the loop moving, and that byte counts as one character but never as alphanumeric.
        pos += read > 0 ? static_cast<std::size_t>(read) : 1;
        ++chars;
        alphanumeric = alphanumeric ||
                       (read > 0 && tokenizer::unicode::is_alphanumeric(static_cast<char32_t>(c)));
    }
    // Both tests are needed: "ok" has letters but only 2 characters, while "?!?" has 3 characters
    // and no letter or digit.
    if (!alphanumeric || chars < kMinCaptionChars) {
        // The text is quoted so that line breaks and control characters in a junk caption show as
        // escapes in the error message.
        return fail("moondream produced junk caption ({} chars, alnum={}): {}", chars, alphanumeric,
                    quoted(text));
    }
    return utf8::upper_first(text);
}

// Copies of a CaptionerState point to the same slot, so captioners made from copies share one
// loaded model, and unloading through one empties it for all.
std::shared_ptr<ImageCaptioner> loaded_image_captioner(CaptionerState state) {
    return std::make_shared<LoadedImageCaptioner>(std::move(state));
}

// Loads the model at once rather than on the first caption, so a failed download or an unreadable
// file is reported here.
Result<std::shared_ptr<ImageCaptioner>> load_image_captioner(const fs::path& models_dir,
                                                             bool force_cpu) {
    auto loaded = load_captioner(models_dir, force_cpu);
    if (!loaded) return fail(loaded.error());
    return loaded_image_captioner(new_captioner_state(std::move(*loaded)));
}

}  // namespace app_lib::semantic::moondream_captioner
