/*
 * Holds the constant table of language models and the lookups over it. A performance profile maps
 * to an id, and an id maps to a table entry that tells where the files are and which decoder
 * family runs them. Both lookups report an unknown name as an empty result, not as an error.
 */
#include "llm/registry.h"

#include <algorithm>
#include <array>

namespace app_lib::llm {
namespace {

constexpr std::array kRegistry{
    LlmModelSpec{
        .id = "qwen2.5-0.5b",
        .display_name = "Qwen2.5 0.5B Instruct",
        .repo_id = "Qwen/Qwen2.5-0.5B-Instruct",
        .tokenizer_repo_id = std::nullopt,
        .gguf_filename = std::nullopt,
        .size_mb = 990,
        .ram_mb = 1500,
        .family = ModelFamily::Qwen2,
    },
    LlmModelSpec{
        .id = "qwen2.5-3b-q4",
        .display_name = "Qwen2.5 3B Instruct (Q4)",
        .repo_id = "Qwen/Qwen2.5-3B-Instruct-GGUF",
        .tokenizer_repo_id = "Qwen/Qwen2.5-3B-Instruct",
        .gguf_filename = "qwen2.5-3b-instruct-q4_k_m.gguf",
        .size_mb = 2100,
        .ram_mb = 3000,
        .family = ModelFamily::Qwen2Quantized,
    },
    LlmModelSpec{
        .id = "qwen2.5-7b-q4",
        .display_name = "Qwen2.5 7B Instruct (Q4)",
        // A public repository of GGUF conversions of the 7B instruct model that
        // holds the file under this name.
        .repo_id = "bartowski/Qwen2.5-7B-Instruct-GGUF",
        .tokenizer_repo_id = "Qwen/Qwen2.5-7B-Instruct",
        .gguf_filename = "Qwen2.5-7B-Instruct-Q4_K_M.gguf",
        .size_mb = 4700,
        .ram_mb = 6000,
        .family = ModelFamily::Qwen2Quantized,
    },
};

}  // namespace

std::string_view family_name(ModelFamily family) {
    return family == ModelFamily::Qwen2 ? "Qwen2" : "Qwen2Quantized";
}

std::span<const LlmModelSpec> llm_registry() {
    return kRegistry;
}

// The pointer refers to the constant table itself, so it stays valid for the whole program and
// must not be freed.
const LlmModelSpec* find_llm_model(std::string_view id) {
    const auto found = std::ranges::find(kRegistry, id, &LlmModelSpec::id);
    return found == kRegistry.end() ? nullptr : &*found;
}

// The ids returned here are written out separately from the table, so renaming an entry means
// changing both; otherwise find_llm_model returns null for that profile's model.
std::optional<std::string_view> model_id_for_profile(std::string_view profile) {
    if (profile == "balanced") return "qwen2.5-3b-q4";
    if (profile == "max") return "qwen2.5-7b-q4";
    return std::nullopt;
}

}  // namespace app_lib::llm
