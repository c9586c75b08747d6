// config.json parsing for the encoder architectures.
#include "ml/bert_config.h"

#include "lib/json.h"
#include "ml/config_fields.h"
#include "platform/file_io.h"

namespace app_lib::ml {
namespace {

// A missing key gives the same default as BertConfig, but a key that is present must hold a text,
// so an explicit null fails. Names are compared exactly, case included.
Result<HiddenActivation> parse_activation(const json::Json& object) {
    const auto found = object.find("hidden_act");
    if (found == object.end()) return HiddenActivation::GeluErf;
    if (!found->is_string()) return fail("hidden_act in config.json is not a text");
    const auto name = found->get<std::string>();
    if (name == "gelu") return HiddenActivation::GeluErf;
    if (name == "gelu_new" || name == "gelu_pytorch_tanh") return HiddenActivation::GeluTanh;
    if (name == "silu" || name == "swish") return HiddenActivation::Silu;
    return fail("hidden_act \"{}\" is not supported", name);
}

}  // namespace

// Stops at the first failure and returns the config only after every check has passed, so a caller
// never gets a half-filled one.
Result<BertConfig> parse_bert_config(std::string_view json_text) {
    auto parsed = json::parse_strict(json_text);
    if (!parsed) return fail(parsed.error().context("config.json is not valid JSON"));
    const json::Json& object = *parsed;
    if (!object.is_object()) return fail("config.json is not a JSON object");

    BertConfig config;
    size_t pad = 0;
    // Each row pairs a key with the address of the field it fills, so one call serves them all; an
    // absent optional key leaves its field at the default set above.
    for (const auto& [key, value, required] : {
             std::tuple{"vocab_size", &config.vocab_size, true},
             std::tuple{"hidden_size", &config.hidden_size, true},
             std::tuple{"num_hidden_layers", &config.num_hidden_layers, true},
             std::tuple{"num_attention_heads", &config.num_attention_heads, true},
             std::tuple{"intermediate_size", &config.intermediate_size, true},
             std::tuple{"max_position_embeddings", &config.max_position_embeddings, false},
             std::tuple{"type_vocab_size", &config.type_vocab_size, false},
             std::tuple{"pad_token_id", &pad, false},
         }) {
        if (auto read = read_config_size(object, key, required, *value); !read)
            return fail(read.error());
    }
    // Checked before narrowing: 4294967296 would wrap to 0 and pass for a valid id.
    if (pad > UINT32_MAX) return fail("pad_token_id {} is too large", pad);
    config.pad_token_id = static_cast<uint32_t>(pad);

    if (const auto eps = object.find("layer_norm_eps"); eps != object.end()) {
        if (!eps->is_number() || eps->get<double>() <= 0) {
            return fail("layer_norm_eps in config.json is not a positive number");
        }
        config.layer_norm_eps = eps->get<float>();
    }
    auto activation = parse_activation(object);
    if (!activation) return fail(activation.error());
    config.hidden_act = *activation;
    // The key may be absent. Any other value, of whatever JSON type, differs from the text and is
    // refused; dump() can print them all.
    if (const auto type = object.find("position_embedding_type");
        type != object.end() && *type != "absolute") {
        return fail("position_embedding_type {} is not supported", type->dump());
    }
    // Must come before num_labels is read, so that the explicit key wins: three labels here with
    // "num_labels" 2 give 2. An id2label that is not an object is ignored.
    if (const auto labels = object.find("id2label");
        labels != object.end() && labels->is_object()) {
        config.num_labels = labels->size();
    }
    if (auto read = read_config_size(object, "num_labels", false, config.num_labels); !read) {
        return fail(read.error());
    }

    // Runs after both label sources, so an empty id2label with no num_labels is caught here. It
    // also keeps the remainder below from dividing by zero. The pad id is left out, since 0 is a
    // valid token.
    if (config.vocab_size == 0 || config.hidden_size == 0 || config.num_hidden_layers == 0 ||
        config.num_attention_heads == 0 || config.intermediate_size == 0 ||
        config.max_position_embeddings == 0 || config.type_vocab_size == 0 ||
        config.num_labels == 0) {
        return fail("config.json gives a size of 0");
    }
    // head_dim() divides in integers: 768 over 12 heads gives 64, but 770 would also give 64 and
    // leave two columns to no head.
    if (config.hidden_size % config.num_attention_heads != 0) {
        return fail("hidden_size {} is not a multiple of num_attention_heads {}",
                    config.hidden_size, config.num_attention_heads);
    }
    return config;
}

Result<BertConfig> read_bert_config(const std::filesystem::path& path) {
    auto text = platform::read_whole_file(path);
    if (!text) return std::unexpected(text.error());
    return parse_bert_config(*text);
}

}  // namespace app_lib::ml
