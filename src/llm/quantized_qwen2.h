// The quantized Qwen2 decoder of the GGUF registry models: its configuration
// from the file's typed metadata, its weights read in place from the mapping
// (matrices stay in their block types), run by the model library's Qwen2 forward
// step.
#pragma once

#include <filesystem>
#include <memory>
#include <span>

#include "lib/error.h"
#include "ml/gguf.h"
#include "ml/qwen2.h"

namespace app_lib::llm {

class QuantizedQwen2Decoder {
  public:
    // Reads "qwen2.attention.head_count", "qwen2.attention.head_count_kv",
    // "qwen2.embedding_length", "qwen2.context_length", "qwen2.block_count" (all
    // u32), "qwen2.attention.layer_norm_rms_epsilon" (f32) and
    // "qwen2.rope.freq_base" (f32, else 10000); the vocabulary and feed-forward
    // widths are the shapes of "token_embd.weight" and the first "ffn_gate".
    // Without "output.weight" the embedding table is the output (tied). Takes
    // the file over; the weights keep its mapping alive.
    static Result<QuantizedQwen2Decoder> load_from_gguf(std::unique_ptr<ml::GgufFile> file);
    static Result<QuantizedQwen2Decoder> open(const std::filesystem::path& path);

    const ml::Qwen2Config& config() const { return model_.config(); }

    // The logits of the token after `token_ids`, the first of which sits at
    // `position`; a step at position 0 starts a new sequence.
    Result<std::span<const float>> forward(std::span<const uint32_t> token_ids, size_t position) {
        return model_.forward(token_ids, position);
    }
    void clear_cache() { model_.clear_cache(); }
    size_t cached_positions() const { return model_.cached_positions(); }

  private:
    explicit QuantizedQwen2Decoder(ml::Qwen2Model model) : model_(std::move(model)) {}

    ml::Qwen2Model model_;
};

// The GGUF names of the decoder's tensors ("blk.0.attn_q.weight", "output.weight").
const ml::Qwen2TensorNames& gguf_qwen2_names();

}  // namespace app_lib::llm
