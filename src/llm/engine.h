// One loaded language model: the network of its family, its tokenizer and its
// end-of-sequence token, built from a registry entry by `load_llm_engine`. Only
// the engine slot of LlmState owns an engine.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <variant>

#include "lib/error.h"
#include "llm/quantized_qwen2.h"
#include "llm/registry.h"
#include "ml/device.h"
#include "ml/qwen2.h"
#include "tokenizer/tokenizer.h"

namespace app_lib::llm {

struct LlmEngine {
    // Qwen2: safetensors weights; Qwen2Quantized: a GGUF file. Both keep a
    // key/value cache between forward steps.
    std::variant<ml::Qwen2Model, QuantizedQwen2Decoder> model;
    tokenizer::Tokenizer tokenizer;
    ml::Device device;
    const LlmModelSpec* spec = nullptr;  // an entry of llm_registry()
    std::uint32_t eos_token_id = 0;
    std::chrono::steady_clock::time_point last_used;
};

// The local copies of a model's files.
struct LlmFiles {
    std::filesystem::path tokenizer;
    // The GGUF file; or model.safetensors, or the shards' index beside its shards.
    std::filesystem::path weights;
    std::filesystem::path config;  // config.json; safetensors models only
};

// Fetches the entry's files through the model download client into
// `models_dir` (cached files are not fetched again), builds the network on the
// device that `force_cpu` allows, loads the tokenizer and finds the
// end-of-sequence token. Blocking: minutes on a first download. A failed
// download reports what was being fetched ("download GGUF") and its cause.
Result<LlmEngine> load_llm_engine(const LlmModelSpec& spec, const std::filesystem::path& models_dir,
                                  bool force_cpu);
// The two halves of load_llm_engine: the downloads (tokenizer.json first), and
// the build from cached files, which fetches nothing.
Result<LlmFiles> fetch_llm_files(const LlmModelSpec& spec, const std::filesystem::path& models_dir);
Result<LlmEngine> build_llm_engine(const LlmModelSpec& spec, const LlmFiles& files, bool force_cpu);

// The scores of the token after `token_ids`, whose first token sits at
// `position`, one per vocabulary entry; valid until the next step.
Result<std::span<const float>> forward_logits(LlmEngine& engine,
                                              std::span<const std::uint32_t> token_ids,
                                              std::size_t position);
void clear_model_cache(LlmEngine& engine);

// The device as the load log line names it: "Cpu", or "Cuda(…)".
std::string device_label(const ml::Device& device);

}  // namespace app_lib::llm
