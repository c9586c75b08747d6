// config.json parsing and checking for the Qwen2 decoder.
#include "ml/qwen2_config.h"

#include "lib/json.h"
#include "ml/config_fields.h"

namespace app_lib::ml {
namespace {

// An absent or null key succeeds and leaves `value` as it was, so the caller's default stands;
// anything else must be a number above zero.
Status read_positive_float(const json::Json& object, const char* key, float& value) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return {};
    // The type test comes first so that a string or an object is refused before get<double> runs
    // on it.
    if (!found->is_number() || !(found->get<double>() > 0)) {
        return fail("{} in config.json is not a positive number", key);
    }
    value = found->get<float>();
    return {};
}

}  // namespace

// The zero tests precede the remainders because a zero head count would make `%` and head_dim()
// divide by zero.
Status check_qwen2_config(const Qwen2Config& c) {
    if (c.num_attention_heads == 0) return fail("the head count is 0");
    if (c.num_key_value_heads == 0) return fail("the key/value head count is 0");
    // Each key/value head serves an equal group of heads: 14 heads over 2 give groups of 7 and
    // pass, while 14 over 4 leave 2 and are refused.
    if (c.num_attention_heads % c.num_key_value_heads != 0) {
        return fail("the key/value head count {} does not divide the head count {}",
                    c.num_key_value_heads, c.num_attention_heads);
    }
    if (c.hidden_size == 0 || c.hidden_size % c.num_attention_heads != 0) {
        return fail("the hidden size {} is not a whole number of {} heads", c.hidden_size,
                    c.num_attention_heads);
    }
    // Rotary embedding turns elements in pairs, so a head of 3 would leave one without a partner.
    // Hidden size 896 over 14 heads gives 64, which passes.
    if (c.head_dim() % 2 != 0) return fail("the head size {} is odd", c.head_dim());
    if (c.max_position_embeddings == 0) return fail("the context length is 0");
    if (c.vocab_size == 0 || c.intermediate_size == 0) {
        return fail("the vocabulary or the feed-forward width is 0");
    }
    return {};
}

Result<Qwen2Config> parse_qwen2_config(std::string_view json_text) {
    auto parsed = json::parse_strict(json_text);
    if (!parsed) return fail(parsed.error().context("config.json is not valid JSON"));
    const json::Json& object = *parsed;
    if (!object.is_object()) return fail("config.json is not a JSON object");

    Qwen2Config config;
    // Each tuple carries a pointer into `config`, so a successful read lands directly in its
    // field; the first failure ends the parse.
    for (const auto& [key, value, required] : {
             std::tuple{"vocab_size", &config.vocab_size, true},
             std::tuple{"hidden_size", &config.hidden_size, true},
             std::tuple{"intermediate_size", &config.intermediate_size, true},
             std::tuple{"num_hidden_layers", &config.num_hidden_layers, true},
             std::tuple{"num_attention_heads", &config.num_attention_heads, true},
             std::tuple{"max_position_embeddings", &config.max_position_embeddings, true},
         }) {
        if (auto read = read_config_size(object, key, required, *value); !read)
            return fail(read.error());
    }
    // Must follow the loop, as the head count is still 0 before it. Setting it ahead of the
    // optional read makes it the default.
    config.num_key_value_heads = config.num_attention_heads;
    if (auto read =
            read_config_size(object, "num_key_value_heads", false, config.num_key_value_heads);
        !read) {
        return fail(read.error());
    }
    if (auto read = read_positive_float(object, "rms_norm_eps", config.rms_norm_eps); !read) {
        return fail(read.error());
    }
    if (auto read = read_positive_float(object, "rope_theta", config.rope_theta); !read) {
        return fail(read.error());
    }
    // Unlike the float fields, a null here is refused, since null is not a boolean.
    if (const auto tie = object.find("tie_word_embeddings"); tie != object.end()) {
        if (!tie->is_boolean()) return fail("tie_word_embeddings in config.json is not a boolean");
        config.tie_word_embeddings = tie->get<bool>();
    }
    // Compares JSON values, so a null or a number also counts as unsupported; dump() can print
    // whichever type was found. An absent key passes.
    if (const auto act = object.find("hidden_act"); act != object.end() && *act != "silu") {
        return fail("hidden_act {} is not supported (silu is)", act->dump());
    }
    // Runs last because it needs the key/value head count with its default already filled in.
    if (auto checked = check_qwen2_config(config); !checked) {
        return fail(checked.error().context("config.json"));
    }
    return config;
}

}  // namespace app_lib::ml
