// The fixed table of local language models: which repository holds each one,
// how it is run (safetensors or GGUF decoder) and which performance profile
// loads it on demand.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace app_lib::llm {

enum class ModelFamily : std::uint8_t { Qwen2 = 0, Qwen2Quantized = 1 };

// "Qwen2" or "Qwen2Quantized".
std::string_view family_name(ModelFamily family);

struct LlmModelSpec {
    std::string_view id;
    std::string_view display_name;
    std::string_view repo_id;                           // always fetched at revision "main"
    std::optional<std::string_view> tokenizer_repo_id;  // none: `repo_id`
    std::optional<std::string_view> gguf_filename;      // required for Qwen2Quantized
    std::uint32_t size_mb = 0;
    std::uint32_t ram_mb = 0;
    ModelFamily family = ModelFamily::Qwen2;
};

// The model of `llm_load` and `llm_status` when none is named.
inline constexpr std::string_view kDefaultLlmModelId = "qwen2.5-0.5b";

// The three entries, in their fixed order.
std::span<const LlmModelSpec> llm_registry();

// The entry whose id equals `id` exactly (case-sensitive); none otherwise.
const LlmModelSpec* find_llm_model(std::string_view id);

// "balanced" and "max" select a model (exact, case-sensitive); any other name none.
std::optional<std::string_view> model_id_for_profile(std::string_view profile);

}  // namespace app_lib::llm
