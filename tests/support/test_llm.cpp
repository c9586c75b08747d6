/*
 * Builds tiny language models and puts them on a local server, so that tests can download and run
 * them. A script is turned into a chain of token ids, the chain into hand-set weights, and these
 * weights, or random ones, are written once as GGUF and once as safetensors. Both constructors end
 * in serve(), which offers the files under the repository ids of the registry. The tokenizer has
 * to be built before the chain, because the ids of the pieces come from it, and its final size has
 * to be in the spec before the tensors are shaped.
 */
#include "support/test_llm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "hub/model_hub.h"
#include "lib/json.h"
#include "llm/quantized_qwen2.h"
#include "llm/registry.h"
#include "support/published_model_files.h"
#include "tokenizer/byte_level.h"
#include "tokenizer/tokenizer.h"
#include "tokenizer/unicode.h"

namespace app_lib::test {

namespace fs = std::filesystem;

namespace {

// Reads the bytes unchanged; a file that cannot be opened gives an empty string.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

// The tiny tokenizer with each longer piece added as a token of its own.
std::string scripted_tokenizer(const std::vector<std::string>& pieces, size_t& vocab_size) {
    nlohmann::ordered_json tokenizer = qwen_tokenizer();
    // New ids continue right after the base vocabulary, so the ids stay dense: two longer pieces
    // get 416 and 417, and vocab_size ends at 418.
    vocab_size = tiny_llm_spec().config.vocab_size;
    for (const std::string& piece : pieces) {
        // A single byte already has its own token in the base vocabulary and takes no new id.
        if (piece.size() == 1) continue;
        tokenizer["added_tokens"].push_back({{"id", vocab_size++},
                                             {"content", piece},
                                             {"single_word", false},
                                             {"lstrip", false},
                                             {"rstrip", false},
                                             {"normalized", false},
                                             {"special", false}});
    }
    return tokenizer.dump();
}

std::uint32_t piece_id(const tokenizer::Tokenizer& tokenizer, const std::string& piece) {
    std::string symbol = piece;
    if (piece.size() == 1) {
        symbol.clear();
        // The cast keeps bytes above 127 from becoming negative indexes.
        const auto byte = static_cast<unsigned char>(piece[0]);
        tokenizer::unicode::append(symbol, tokenizer::byte_level::byte_code_points()[byte]);
    }
    const auto id = tokenizer.token_to_id(symbol);
    // This check does not stop the test; id 0 stands in so that the constructor can run on to its
    // end.
    EXPECT_TRUE(id) << "no token for piece " << piece;
    return id.value_or(0);
}

// Takes the data to be F32 already: the element count is the byte size divided by 4, so the size
// stays the same.
void fill(NamedTensor& tensor, float value) {
    const size_t count = tensor.data.size() / sizeof(float);
    const std::vector<float> values(count, value);
    tensor.data = encode_floats(ml::DType::F32, values);
}

// Rows lie one after another: with 32 columns, row 2 and column 3 is element 67, at byte 268.
void set(NamedTensor& tensor, size_t row, size_t column, float value) {
    std::memcpy(tensor.data.data() + (row * tensor.shape[1] + column) * sizeof(float), &value,
                sizeof(float));
}

// Zero layers, norms of one, and a chain of one-hot embeddings: token chain[i]
// becomes the unit vector i, whose scores pick chain[i + 1] (the last: EOS).
std::vector<NamedTensor> scripted_tensors(const TestDecoderSpec& spec,
                                          const std::vector<std::uint32_t>& chain) {
    const auto& names = llm::gguf_qwen2_names();
    std::vector<NamedTensor> tensors = random_decoder_tensors(spec);
    for (NamedTensor& tensor : tensors) {
        const bool norm = tensor.name == names.output_norm ||
                          tensor.name.ends_with(names.attn_norm) ||
                          tensor.name.ends_with(names.ffn_norm);
        fill(tensor, norm ? 1.0f : 0.0f);
        const bool embedding = tensor.name == names.token_embedding;
        if (!embedding && tensor.name != names.output) continue;
        // For a chain {5, 9}, embedding row 5 has its one in column 0 and output row 9 has a ten
        // there, so 5 leads to 9. Row 9 has its one in column 1, where the end token's row has the
        // ten. The zero layers add nothing to the embedding on its way to the output, so other
        // tokens score zero.
        for (size_t i = 0; i < chain.size(); ++i) {
            const std::uint32_t next = i + 1 < chain.size() ? chain[i + 1] : kTinyLlmEos;
            if (embedding) {
                set(tensor, chain[i], i, 1.0f);
            } else {
                set(tensor, next, i, 10.0f);
            }
        }
    }
    return tensors;
}

}  // namespace

TestDecoderSpec tiny_llm_spec() {
    TestDecoderSpec spec;
    // The fixture's 394 pieces and the published tokenizer's 22 added tokens.
    spec.config.vocab_size = 394 + qwen_added_tokens().size();
    spec.config.max_position_embeddings = 4096;
    return spec;
}

fs::path tiny_llm_tokenizer() {
    return fs::path(QS_FIXTURES_DIR) / "tokenizer" / "qwen_bpe.json";
}

// Members are built in declaration order, so server_ exists before endpoint_ asks for its address.
// Swapping the two members would break this.
TestLlmHub::TestLlmHub() : endpoint_(hub::kEndpointEnvVar, server_.endpoint()) {
    const TestDecoderSpec spec = tiny_llm_spec();
    serve(spec, random_decoder_tensors(spec), qwen_tokenizer().dump());
}

TestLlmHub::TestLlmHub(const LlmScript& script)
    : endpoint_(hub::kEndpointEnvVar, server_.endpoint()) {
    TestDecoderSpec spec = tiny_llm_spec();
    if (script.context) spec.config.max_position_embeddings = *script.context;
    // The call also writes the enlarged vocabulary size back into the spec, which
    // scripted_tensors() then uses for its row counts.
    const std::string tokenizer_json = scripted_tokenizer(script.pieces, spec.config.vocab_size);
    const auto tokenizer = tokenizer::Tokenizer::from_json(tokenizer_json).value();
    const auto prompt = tokenizer.encode(script.prompt, true).value();
    // The prompt must encode to at least one id, since its last token starts the chain.
    std::vector<std::uint32_t> chain{prompt.ids.back()};
    for (const std::string& piece : script.pieces) chain.push_back(piece_id(tokenizer, piece));
    // Link i of the chain owns hidden column i, so the prompt's last token and the pieces together
    // may number at most hidden_size.
    EXPECT_LE(chain.size(), spec.config.hidden_size);
    // Sorting a copy brings equal ids together and leaves the chain in order. A repeated token
    // would have two ones in its embedding row and so two successors.
    auto sorted = chain;
    std::ranges::sort(sorted);
    EXPECT_EQ(std::ranges::adjacent_find(sorted), sorted.end()) << "the script repeats a token";
    serve(spec, scripted_tensors(spec, chain), tokenizer_json);
}

void TestLlmHub::serve(const TestDecoderSpec& spec, const std::vector<NamedTensor>& tensors,
                       const std::string& tokenizer_json) {
    const fs::path gguf = files_.path() / "decoder.gguf";
    const fs::path folder = files_.path() / "safetensors";
    EXPECT_TRUE(write_decoder_gguf(gguf, spec.config, tensors,
                                   nlohmann::ordered_json::parse(tokenizer_json)));
    EXPECT_TRUE(write_decoder_folder(folder, spec.config,
                                     renamed_to_hub(tensors, spec.config.num_hidden_layers)));
    // An ofstream creates no folders, so this write follows write_decoder_folder().
    write_file(folder / "tokenizer.json", tokenizer_json);

    for (const llm::LlmModelSpec& entry : llm::llm_registry()) {
        const std::string repo(entry.repo_id);
        if (entry.family == llm::ModelFamily::Qwen2) {
            server_.serve_folder(repo, "main", kCommit, folder);
            continue;
        }
        // Entries of other families are single GGUF files whose tokenizer.json comes from a second
        // repository, so both optional names must be set for them.
        server_.serve_file(repo, "main", kCommit, std::string(*entry.gguf_filename),
                           read_file(gguf));
        server_.serve_file(std::string(*entry.tokenizer_repo_id), "main", kCommit, "tokenizer.json",
                           tokenizer_json);
    }
}

// Downloads go to cache_, apart from the served originals in files_.
llm::LlmState TestLlmHub::state(std::string profile) const {
    return llm::new_llm_state(models_dir(), true, std::move(profile));
}

}  // namespace app_lib::test
