/*
 * Turns the text of a config.json into a checked set of model sizes, or into an error. Reading a
 * path loads the whole file and hands its text to the parser, which requires a JSON object, fills
 * the struct key by key and then tests the sizes against each other. The first failure ends the
 * work, so a caller gets either a complete configuration or none.
 */
#include "ml/whisper_config.h"

#include <tuple>

#include "lib/json.h"
#include "ml/config_fields.h"
#include "platform/file_io.h"

namespace app_lib::ml {

Result<WhisperConfig> parse_whisper_config(std::string_view json_text) {
    auto parsed = json::parse_strict(json_text);
    if (!parsed) return fail(parsed.error().context("config.json is not valid JSON"));
    const json::Json& object = *parsed;
    if (!object.is_object()) return fail("config.json is not a JSON object");
    WhisperConfig config;
    // Each row pairs a key with the address of its member and whether the key must be present, so
    // the loop writes straight into config. The rows share one tuple type because every target is
    // a size_t; a member of another type would not compile here.
    for (const auto& [key, value, required] : {
             std::tuple{"vocab_size", &config.vocab_size, true},
             std::tuple{"num_mel_bins", &config.num_mel_bins, false},
             std::tuple{"d_model", &config.d_model, true},
             std::tuple{"encoder_layers", &config.encoder_layers, true},
             std::tuple{"encoder_attention_heads", &config.encoder_attention_heads, true},
             std::tuple{"encoder_ffn_dim", &config.encoder_ffn_dim, true},
             std::tuple{"decoder_layers", &config.decoder_layers, true},
             std::tuple{"decoder_attention_heads", &config.decoder_attention_heads, true},
             std::tuple{"decoder_ffn_dim", &config.decoder_ffn_dim, true},
             std::tuple{"max_source_positions", &config.max_source_positions, false},
             std::tuple{"max_target_positions", &config.max_target_positions, false},
         }) {
        if (auto read = read_config_size(object, key, required, *value); !read) {
            return fail(read.error());
        }
    }
    // This has to come before the head check, which divides by both head counts. Layer counts are
    // not tested, so 0 layers pass.
    if (config.vocab_size == 0 || config.num_mel_bins == 0 || config.d_model == 0 ||
        config.encoder_attention_heads == 0 || config.decoder_attention_heads == 0 ||
        config.encoder_ffn_dim == 0 || config.decoder_ffn_dim == 0 ||
        config.max_source_positions == 0 || config.max_target_positions == 0) {
        return fail("config.json gives a size of 0");
    }
    // The width is split evenly among the heads: 384 with 6 heads leaves no remainder and passes,
    // 384 with 5 leaves 4 and fails.
    for (size_t heads : {config.encoder_attention_heads, config.decoder_attention_heads}) {
        if (config.d_model % heads != 0) {
            return fail("d_model {} is not a multiple of {} attention heads", config.d_model,
                        heads);
        }
    }
    return config;
}

Result<WhisperConfig> read_whisper_config(const std::filesystem::path& path) {
    auto text = platform::read_whole_file(path);
    if (!text) return std::unexpected(text.error());
    return parse_whisper_config(*text);
}

}  // namespace app_lib::ml
