// The quantized decoder built from GGUF files: the PyTorch reference through the
// GGUF layout, quantized weights against the same weights expanded, the tied
// output, and the metadata and tensors it refuses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "llm/quantized_qwen2.h"
#include "ml/cpu_features.h"
#include "support/temp_dir.h"
#include "support/test_decoder.h"

namespace app_lib::llm {
namespace {

using ml::GgufType;
using ml::GgufValue;
using testing::HasSubstr;

// Bound for comparisons with the PyTorch logits. The tied-output test compares two runs of this
// decoder with each other and so uses the tighter 1e-6.
constexpr float kTolerance = 2e-4f;

// EXPECT rather than ASSERT, because a fatal assertion returns without a value and does not
// compile in a function that returns a decoder.
QuantizedQwen2Decoder open_decoder(const std::filesystem::path& path) {
    auto decoder = QuantizedQwen2Decoder::open(path);
    EXPECT_TRUE(decoder) << decoder.error().message();
    return std::move(*decoder);
}

// The result owns its values, so a test can keep one decoder's logits past the expression that ran
// forward and compare them with another decoder's.
std::vector<float> copy(std::span<const float> logits) {
    return {logits.begin(), logits.end()};
}

// The PyTorch reference model rewritten as a GGUF file.
class GgufReference : public testing::TestWithParam<bool> {
  protected:
    // The parameter picks the kernels before a test body opens a decoder, so loading and every
    // forward run on the same path. A fatal failure in here keeps the test body from running.
    void SetUp() override {
        ml::force_scalar_kernels(GetParam());
        auto config = test::read_decoder_config(reference_.folder);
        ASSERT_TRUE(config);
        config_ = *config;
        auto tensors = test::read_tensors(reference_.folder / "model.safetensors");
        ASSERT_TRUE(tensors);
        // The safetensors names become GGUF names. The renaming needs the layer count, so the
        // config has to be read first.
        tensors_ = test::renamed_to_gguf(*tensors, config_.num_hidden_layers);
    }
    // Runs after a failed body too, so a scalar case does not leave the switch set for later tests
    // in the process.
    void TearDown() override { ml::force_scalar_kernels(false); }

    const test::DecoderReference reference_ = test::read_decoder_reference();
    ml::Qwen2Config config_;
    std::vector<test::NamedTensor> tensors_;
    test::TempDir temp_;
};

// The same prompt goes through the decoder twice: whole, where the result is compared with the
// reference's last position, and then token by token, where step t must match position t. The
// second pass is right only if the cache carries the earlier tokens.
TEST_P(GgufReference, MatchesTheReferenceForAPromptAndSingleSteps) {
    const auto path = temp_.path() / "model.gguf";
    ASSERT_TRUE(test::write_decoder_gguf(path, config_, tensors_));
    QuantizedQwen2Decoder decoder = open_decoder(path);
    // These values come back out of the file's metadata. 1000 differs from the 10000 used when the
    // rope key is absent, so a key that went unread would show here.
    EXPECT_EQ(decoder.config().rope_theta, 1000.0f);
    EXPECT_EQ(decoder.config().vocab_size, 64u);
    EXPECT_EQ(decoder.config().intermediate_size, 80u);

    const auto& prompt = reference_.prompt;
    test::expect_logits_near(*decoder.forward(prompt, 0), reference_.logits.back(), kTolerance);
    // The second pass starts again at position 0, so the keys and values cached from the whole
    // prompt must go first.
    decoder.clear_cache();
    for (size_t t = 0; t < prompt.size(); ++t) {
        // One token at position t; tokens 0 to t-1 can influence this step only through the cache.
        auto step = decoder.forward(std::span(prompt).subspan(t, 1), t);
        ASSERT_TRUE(step) << step.error().message();
        test::expect_logits_near(*step, reference_.logits[t], kTolerance);
    }
}

// Without "output.weight" the embedding table projects to the vocabulary.
TEST_P(GgufReference, TiedOutputIsTheEmbeddingTable) {
    // Two files that must give the same logits: one stores the embedding values a second time as
    // "output.weight", the other has no such tensor.
    auto untied = tensors_;
    auto tied = tensors_;
    const auto embedding = std::ranges::find(untied, "token_embd.weight", &test::NamedTensor::name);
    // Only the values are replaced; the name and shape of "output.weight" stay, which works
    // because both tables are vocabulary by hidden size.
    std::ranges::find(untied, "output.weight", &test::NamedTensor::name)->data = embedding->data;
    std::erase_if(tied, [](const auto& t) { return t.name == "output.weight"; });
    ASSERT_TRUE(test::write_decoder_gguf(temp_.path() / "untied.gguf", config_, untied));
    ASSERT_TRUE(test::write_decoder_gguf(temp_.path() / "tied.gguf", config_, tied));
    QuantizedQwen2Decoder a = open_decoder(temp_.path() / "untied.gguf");
    QuantizedQwen2Decoder b = open_decoder(temp_.path() / "tied.gguf");
    const auto expected = copy(*a.forward(reference_.prompt, 0));
    test::expect_logits_near(*b.forward(reference_.prompt, 0), expected, 1e-6f);
}

INSTANTIATE_TEST_SUITE_P(KernelPaths, GgufReference, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Scalar" : "Vectorised"; });

// Block-quantized weights against the same weights expanded to F32: the integer
// products round the activations to 8 bits (about 0.5% of a single product, which
// the kernel tests pin down exactly); through two layers of random weights that
// grows to a few percent of the logits, and past 10% at some steps where the K
// block types meet the feed-forward's long-tailed inputs in runs of 256 under
// one scale.
// The root-mean-square difference over the root-mean-square of the expected logits.
void expect_relative_error_below(std::span<const float> actual, std::span<const float> expected,
                                 double limit) {
    // The loop indexes both spans by the length of the first, so a difference in length has to end
    // the check here. As an example of the measure, expected {3, 4} against actual {3, 4.5} gives
    // error 0.25 and norm 25, so sqrt(0.01) = 0.1, which passes a limit of 0.15.
    ASSERT_EQ(actual.size(), expected.size());
    double error = 0, norm = 0;
    for (size_t i = 0; i < actual.size(); ++i) {
        error += (actual[i] - expected[i]) * (actual[i] - expected[i]);
        norm += expected[i] * expected[i];
    }
    // Expected logits that are all zero would make the ratio meaningless. A NaN fails as well,
    // here or in the comparison below, since no ordering with NaN holds.
    ASSERT_GT(norm, 0.0);
    EXPECT_LT(std::sqrt(error / norm), limit);
}

// The parameters are the block type of most matrices, the type shared by the value and down
// projections and the embedding, and whether the scalar kernels are forced.
class QuantizedWeights : public testing::TestWithParam<std::tuple<ml::DType, ml::DType, bool>> {
  protected:
    void SetUp() override { ml::force_scalar_kernels(std::get<2>(GetParam())); }
    void TearDown() override { ml::force_scalar_kernels(false); }
};

TEST_P(QuantizedWeights, MatchTheExpandedWeights) {
    test::TestDecoderSpec spec;
    // Both widths are multiples of 256, so each row divides into whole blocks, also for the K
    // types: a 512-wide row holds two. Four heads of 64 with two key/value heads make the key and
    // value outputs 128 wide.
    spec.config.hidden_size = 256;
    spec.config.intermediate_size = 512;
    spec.config.num_attention_heads = 4;
    spec.config.num_key_value_heads = 2;
    // With a tied output the embedding's block type also takes part in the projection to the
    // vocabulary, not just in the token lookup.
    spec.config.tie_word_embeddings = true;
    spec.matrix_dtype = std::get<0>(GetParam());
    spec.value_down_dtype = std::get<1>(GetParam());
    spec.embedding_dtype = std::get<1>(GetParam());
    // Both files come from this one set of tensors, so the logits can differ only through how the
    // weights are stored and multiplied.
    const auto tensors = test::random_decoder_tensors(spec);
    test::TempDir temp;
    ASSERT_TRUE(test::write_decoder_gguf(temp.path() / "q.gguf", spec.config, tensors));
    ASSERT_TRUE(
        test::write_decoder_gguf(temp.path() / "f.gguf", spec.config, test::dequantized(tensors)));
    QuantizedQwen2Decoder quantized = open_decoder(temp.path() / "q.gguf");
    QuantizedQwen2Decoder expanded = open_decoder(temp.path() / "f.gguf");

    const std::vector<uint32_t> prompt = {5, 90, 17, 17, 42, 3, 64, 8, 71};
    constexpr double kLimit = 0.15;
    expect_relative_error_below(*quantized.forward(prompt, 0), copy(*expanded.forward(prompt, 0)),
                                kLimit);
    // The steps continue both caches after the nine prompt tokens: tokens 11, 18 and 25 at
    // positions 9, 10 and 11. Both decoders must be given the same tokens at the same positions.
    for (size_t t = 0; t < 3; ++t) {
        const uint32_t token = 11 + 7 * static_cast<uint32_t>(t);
        const auto expected = copy(*expanded.forward(std::span(&token, 1), prompt.size() + t));
        expect_relative_error_below(*quantized.forward(std::span(&token, 1), prompt.size() + t),
                                    expected, kLimit);
    }
}

// Three matrix types, two value/down types and two kernel paths give 12 cases. GoogleTest wants
// unique names of letters, digits and underscores, hence the joined type names.
INSTANTIATE_TEST_SUITE_P(
    BlockTypes, QuantizedWeights,
    testing::Combine(testing::Values(ml::DType::Q4_K, ml::DType::Q4_0, ml::DType::Q8_0),
                     testing::Values(ml::DType::Q6_K, ml::DType::Q8_0), testing::Bool()),
    [](const auto& info) {
        return fmt::format("{}_{}_{}", ml::dtype_name(std::get<0>(info.param)),
                           ml::dtype_name(std::get<1>(info.param)),
                           std::get<2>(info.param) ? "Scalar" : "Vectorised");
    });

TEST(QuantizedQwen2Decoder, RefusesBadMetadataAndMissingTensors) {
    test::TestDecoderSpec spec;  // hidden 64, 4 heads, 2 key/value heads, 2 layers
    const auto tensors = test::random_decoder_tensors(spec);
    const auto u32 = [](uint64_t v) { return GgufValue(GgufType::U32, v); };
    // Each case spoils one key of otherwise valid metadata. Types are not converted: 48 stored as
    // a U64 is refused although it would fit a u32. The numbers are chosen to reach one check
    // each: 64 heads on a hidden size of 64 leave a head size of 1, while a hidden size of 32 with
    // 4 heads gives a valid 8 and fails only at the embedding's shape.
    const struct {
        std::string key;
        std::optional<GgufValue> value;  // none: the key is left out
        std::string message;
    } cases[] = {
        {"qwen2.block_count", std::nullopt, "cannot find qwen2.block_count in metadata"},
        {"qwen2.context_length", GgufValue(GgufType::U64, uint64_t{48}), "not a u32 48"},
        {"qwen2.attention.head_count", GgufValue(GgufType::String, std::string("4")),
         "not a u32 \"4\""},
        {"qwen2.attention.layer_norm_rms_epsilon", GgufValue(GgufType::F64, 1e-6),
         "not a f32 1e-06"},
        {"qwen2.attention.head_count", u32(0), "the head count is 0"},
        {"qwen2.attention.head_count_kv", u32(0), "the key/value head count is 0"},
        {"qwen2.attention.head_count_kv", u32(3),
         "the key/value head count 3 does not divide the head count 4"},
        {"qwen2.embedding_length", u32(42), "the hidden size 42 is not a whole number of 4 heads"},
        {"qwen2.attention.head_count", u32(64), "the head size 1 is odd"},
        {"qwen2.embedding_length", u32(32),
         "tensor token_embd.weight has shape [96, 64], expected [96, 32]"},
    };
    test::TempDir temp;
    const auto path = temp.path() / "bad.gguf";
    for (const auto& c : cases) {
        auto metadata = test::decoder_gguf_metadata(spec.config);
        // The key is removed before its replacement is appended, so the file never holds it twice;
        // a case without a value simply leaves it out.
        std::erase_if(metadata, [&](const auto& entry) { return entry.first == c.key; });
        if (c.value) metadata.emplace_back(c.key, *c.value);
        ASSERT_TRUE(test::write_gguf(path, metadata, tensors));
        auto decoder = QuantizedQwen2Decoder::open(path);
        ASSERT_FALSE(decoder) << c.message;
        EXPECT_THAT(decoder.error().message(), HasSubstr(c.message));
    }

    // The metadata is valid here and still promises two layers, so the missing bias in the second
    // one is found only when the tensors are looked up.
    auto missing = tensors;
    std::erase_if(missing, [](const auto& t) { return t.name == "blk.1.attn_v.bias"; });
    ASSERT_TRUE(test::write_decoder_gguf(path, spec.config, missing));
    EXPECT_EQ(QuantizedQwen2Decoder::open(path).error().message(),
              "cannot find tensor info for blk.1.attn_v.bias");
}

// With no layers the prompt passes only through the embedding, the final norm and the output, and
// must still give one row of vocabulary logits for three tokens.
TEST(QuantizedQwen2Decoder, OptionalMetadataAndNoLayers) {
    test::TestDecoderSpec spec;
    spec.config.num_hidden_layers = 0;
    const auto tensors = test::random_decoder_tensors(spec);
    test::TempDir temp;
    const auto path = temp.path() / "m.gguf";
    // The rope base is first left out and then stored as an F64. Unlike the norm epsilon, which is
    // refused with that type, it falls back to 10000 both times, and the 1e6 is ignored.
    for (const std::optional<GgufValue>& base :
         {std::optional<GgufValue>(), std::optional(GgufValue(GgufType::F64, 1e6))}) {
        auto metadata = test::decoder_gguf_metadata(spec.config);
        std::erase_if(metadata,
                      [](const auto& entry) { return entry.first == "qwen2.rope.freq_base"; });
        if (base) metadata.emplace_back("qwen2.rope.freq_base", *base);
        ASSERT_TRUE(test::write_gguf(path, metadata, tensors));
        QuantizedQwen2Decoder decoder = open_decoder(path);
        EXPECT_EQ(decoder.config().rope_theta, 10000.0f);
        const std::vector<uint32_t> prompt = {1, 2, 3};
        auto logits = decoder.forward(prompt, 0);
        ASSERT_TRUE(logits) << logits.error().message();
        EXPECT_EQ(logits->size(), spec.config.vocab_size);
    }
}

}  // namespace
}  // namespace app_lib::llm
