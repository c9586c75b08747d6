// Tiny generated language models served by a loopback hub under the registry's
// repository ids, so that the real download, loading and generation code runs:
// a safetensors decoder for "qwen2.5-0.5b" and GGUF decoders for the two
// quantized entries, all in the published layouts (config.json, GGUF metadata,
// the tokenizer's added tokens) with a small Qwen-style byte-level vocabulary.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "llm/llm_state.h"
#include "support/hub_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_decoder.h"

namespace app_lib::test {

// What a scripted decoder writes. Every weight but the embedding table and the
// output matrix is zero, so the next token depends on the last token alone:
// after the last token of `prompt` the decoder writes `pieces` in order, then
// the end-of-sequence token, at any temperature up to about 1. A piece of one
// byte is that byte's own token (multi-byte characters can be split across
// tokens); a longer piece becomes an added token of the tokenizer. Pieces must
// be distinct, and none may be the prompt's last token.
struct LlmScript {
    std::string prompt;
    std::vector<std::string> pieces;
    // The positions the decoder holds, when fewer than tiny_llm_spec()'s: a run
    // that feeds more fails.
    std::optional<std::size_t> context{};
};

// The decoders' shape: the tokenizer's 416 ids and room for long prompts.
TestDecoderSpec tiny_llm_spec();
std::filesystem::path tiny_llm_tokenizer();
inline constexpr std::uint32_t kTinyLlmEos = 396;  // "<|im_end|>"

class TestLlmHub {
  public:
    // Serves decoders with random weights for every registry entry and points
    // the model download client here.
    TestLlmHub();
    explicit TestLlmHub(const LlmScript& script);

    HubServer& server() { return server_; }
    // A state whose models folder lies in this hub's temporary folder.
    llm::LlmState state(std::string profile = "balanced") const;
    std::filesystem::path models_dir() const { return cache_.path() / "models"; }

    inline static const std::string kCommit = std::string(40, 'd');

  private:
    void serve(const TestDecoderSpec& spec, const std::vector<NamedTensor>& tensors,
               const std::string& tokenizer_json);

    TempDir files_, cache_;
    HubServer server_;
    ScopedEnv endpoint_;
};

}  // namespace app_lib::test
