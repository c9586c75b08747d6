// BERT encoder and XLM-RoBERTa classifier against reference outputs computed by an
// independent PyTorch implementation (tools/ml/make_encoder_references.py), and
// the loading paths: formats, weight types, refusals.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <span>

#include <nlohmann/json.hpp>

#include "ml/bert.h"
#include "ml/cpu_features.h"
#include "ml/kernels.h"
#include "support/temp_dir.h"
#include "support/test_model.h"

namespace app_lib::ml {
namespace {

// Each model has a subfolder here with its config.json, its weights and the expected.json that
// read_reference parses.
const std::filesystem::path kFixtures = std::filesystem::path(QS_FIXTURES_DIR) / "ml";

// float32 forward passes of two implementations agree to about 1e-6; the margin
// covers the vectorised exp/erf approximations.
constexpr float kTolerance = 2e-4f;

// One batch and its expected results. The token arrays are flat, row after row, so token t of row
// b is at b * seq_len + t. The whole JSON document is kept because the models differ in what they
// provide: "hidden" and "pooled" for the encoder, "logits" for the classifier.
struct Reference {
    size_t batch, seq_len;
    std::vector<uint32_t> token_ids, attention_mask, type_ids;
    nlohmann::json expected;

    EncoderInput input() const { return {batch, seq_len, token_ids, attention_mask, type_ids}; }
};

// A missing or malformed file makes the parser throw, which fails the test. The keys read below
// have to exist, because operator[] on a const JSON object does not check for them.
Reference read_reference(const std::string& model) {
    std::ifstream file(kFixtures / model / "expected.json");
    const auto expected = nlohmann::json::parse(file);
    return {expected["batch"],          expected["seq_len"],  expected["token_ids"],
            expected["attention_mask"], expected["type_ids"], expected};
}

// The size is compared first so that the loop cannot index past either side. A failed ASSERT
// leaves this helper but not the calling test, which carries on, already marked as failed.
void expect_close(const std::vector<float>& actual, const nlohmann::json& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        ASSERT_NEAR(actual[i], expected[i].get<float>(), kTolerance) << "at index " << i;
    }
}

// Real tokens carry the reference's states; padding positions are left as zeros,
// since no work is spent on them.
void expect_close_hidden(const std::vector<float>& actual, const Reference& reference,
                         size_t width) {
    const auto& expected = reference.expected["hidden"];
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        // Dividing by the width turns an index into the flat states into a token index, which is
        // also the index into the mask. With a width of 36, state 325 belongs to token 325 / 36 =
        // 9.
        if (reference.attention_mask[i / width] == 0) {
            ASSERT_EQ(actual[i], 0.0f) << "padding at index " << i;
        } else {
            ASSERT_NEAR(actual[i], expected[i].get<float>(), kTolerance) << "at index " << i;
        }
    }
}

// Reads the configuration, opens the weights and loads either model type. The checks are EXPECTs
// because ASSERT needs a function that returns void. The configuration and the weights are locals
// that end with this call, so the returned model has to work without them.
template <typename Model>
Model load_model(const std::filesystem::path& folder, const std::string& weights_file,
                 EncoderPrecision precision) {
    auto config = read_bert_config(folder / "config.json");
    EXPECT_TRUE(config) << config.error().message();
    auto weights = ModelWeights::open(folder / weights_file);
    EXPECT_TRUE(weights) << weights.error().message();
    // The optional lets the two branches below assign to one variable without first building a
    // placeholder result.
    std::optional<Result<Model>> model;
    // The two load functions take different arguments, as the encoder's also wants a position
    // scheme. The choice must be made at compile time, since the branch not taken would not
    // compile for the other model.
    if constexpr (std::is_same_v<Model, BertEncoder>) {
        model = Model::load(*weights, *config, PositionScheme::Absolute, precision);
    } else {
        model = Model::load(*weights, *config, precision);
    }
    EXPECT_TRUE(*model) << model->error().message();
    // The first dereference opens the optional, the second the Result, and the model is then moved
    // out.
    return std::move(**model);
}

// The root of the mean squared difference over that of the reference.
double relative_error(std::span<const float> actual, std::span<const float> expected) {
    // The sums are doubles so that many small squares are not lost. For expected {3, 4} and actual
    // {3, 5} they come to 1 and 25, which gives sqrt(0.04) = 0.2. The loop follows expected, so
    // actual must be at least as long, and a reference of nothing but zeros has no meaningful
    // ratio.
    double error = 0, size = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        error += (actual[i] - expected[i]) * (actual[i] - expected[i]);
        size += expected[i] * expected[i];
    }
    return std::sqrt(error / size);
}

// Runs a test once per kernel family, with true forcing the scalar one. The switch is not tied to
// the fixture object and would outlast the test, so TearDown sets it back, which also happens
// after a failed ASSERT.
class KernelFamilies : public testing::TestWithParam<bool> {
  protected:
    void SetUp() override { force_scalar_kernels(GetParam()); }
    void TearDown() override { force_scalar_kernels(false); }
};

TEST_P(KernelFamilies, BertHiddenStatesAndPooledEmbeddingsMatchTheReference) {
    const auto encoder = load_model<BertEncoder>(kFixtures / "bert_tiny", "model.safetensors",
                                                 EncoderPrecision::F32);
    const Reference reference = read_reference("bert_tiny");
    EncoderWorkspace workspace;
    std::vector<float> hidden;
    ASSERT_TRUE(encoder.forward(reference.input(), workspace, hidden));
    expect_close_hidden(hidden, reference, encoder.config().hidden_size);

    std::vector<float> pooled(reference.batch * encoder.config().hidden_size);
    // The mask keeps padding out of the mean, leaving one vector of hidden_size values per row.
    // Normalisation has to follow the pooling, because the reference holds the finished
    // embeddings.
    mean_pool_masked(hidden.data(), reference.attention_mask.data(), reference.batch,
                     reference.seq_len, encoder.config().hidden_size, pooled.data());
    l2_normalize(pooled.data(), reference.batch, encoder.config().hidden_size);
    expect_close(pooled, reference.expected["pooled"]);

    // A second pass through the same workspace gives the same result.
    std::vector<float> again;
    // The workspace still holds what the first pass left in it. Input and kernels are unchanged,
    // so the comparison is exact and any leftover that reached the result would show.
    ASSERT_TRUE(encoder.forward(reference.input(), workspace, again));
    EXPECT_EQ(again, hidden);
}

TEST_P(KernelFamilies, XlmRobertaLogitsFromHalfPrecisionWeightsMatchTheReference) {
    const auto classifier = load_model<XlmRobertaClassifier>(
        kFixtures / "xlmr_tiny", "model.safetensors", EncoderPrecision::F32);
    const Reference reference = read_reference("xlmr_tiny");
    EncoderWorkspace workspace;
    std::vector<float> logits;
    ASSERT_TRUE(classifier.forward(reference.input(), workspace, logits));
    EXPECT_EQ(classifier.num_labels(), 1u);
    // With a single label there is one logit per row, and the size check in expect_close fails if
    // the classifier returns any other number.
    expect_close(logits, reference.expected["logits"]);
}

// The 8-bit products (and bfloat16 attention where the processor has it) stay
// within a few per cent of the reference's states, and the pooled embeddings
// point the same way.
TEST_P(KernelFamilies, EightBitProductsStayCloseToTheReference) {
    const auto encoder = load_model<BertEncoder>(kFixtures / "bert_tiny", "model.safetensors",
                                                 EncoderPrecision::Int8);
    const Reference reference = read_reference("bert_tiny");
    EncoderWorkspace workspace;
    std::vector<float> hidden;
    ASSERT_TRUE(encoder.forward(reference.input(), workspace, hidden));
    // Over the real tokens: the padding positions hold zeros here, the
    // reference's states there.
    const size_t width = encoder.config().hidden_size;
    auto expected_hidden = reference.expected["hidden"].get<std::vector<float>>();
    // The reference has states at padding positions too. They are zeroed to match the encoder's
    // output, or they would count as error in the relative measure.
    for (size_t i = 0; i < expected_hidden.size(); ++i) {
        if (reference.attention_mask[i / width] == 0) expected_hidden[i] = 0;
    }
    EXPECT_LT(relative_error(hidden, expected_hidden), 0.03);
    std::vector<float> pooled(reference.batch * width);
    mean_pool_masked(hidden.data(), reference.attention_mask.data(), reference.batch,
                     reference.seq_len, width, pooled.data());
    l2_normalize(pooled.data(), reference.batch, width);
    const auto expected_pooled = reference.expected["pooled"].get<std::vector<float>>();
    for (size_t b = 0; b < reference.batch; ++b) {
        double cosine = 0;
        for (size_t d = 0; d < width; ++d) {
            // Both vectors have length one, so their dot product is the cosine itself. The limit
            // of 0.999 allows an angle of about 2.6 degrees.
            cosine += pooled[b * width + d] * expected_pooled[b * width + d];
        }
        EXPECT_GT(cosine, 0.999) << "row " << b;
    }

    const auto classifier = load_model<XlmRobertaClassifier>(
        kFixtures / "xlmr_tiny", "model.safetensors", EncoderPrecision::Int8);
    const Reference pairs = read_reference("xlmr_tiny");
    std::vector<float> logits;
    // The workspace was last used by the encoder, so this pass also covers reuse by another model
    // with another input shape.
    ASSERT_TRUE(classifier.forward(pairs.input(), workspace, logits));
    const auto expected_logits = pairs.expected["logits"].get<std::vector<float>>();
    for (size_t i = 0; i < logits.size(); ++i) EXPECT_NEAR(logits[i], expected_logits[i], 0.02);
}

// The classifier's last layer computes the query and all after it for each
// row's first token alone; its logits are the head's on the first tokens of the
// whole encoder. Rows of different lengths, one of a single token, one of
// padding only (the head then reads zeros), in both precisions.
TEST_P(KernelFamilies, ClassifierLogitsMatchTheHeadOnTheWholeLastLayer) {
    test::TempDir temp;
    test::TestModelSpec spec;
    spec.kind = test::TestModelKind::XlmRobertaClassifier;
    spec.hidden_size = 64;
    spec.num_attention_heads = 2;  // heads of 32: the bfloat16 kernel's smallest
    spec.intermediate_size = 128;
    spec.num_labels = 3;
    spec.pad_token_id = 1;
    auto written = test::write_test_model(temp.path(), spec);
    ASSERT_TRUE(written) << written.error().message();
    auto config = read_bert_config(temp.path() / "config.json");
    auto weights = ModelWeights::open(*written);
    ASSERT_TRUE(config && weights);

    // The longest row equals seq_len and has no padding, and the row of length 0 keeps a mask of
    // zeros throughout.
    const std::vector<size_t> lengths = {9, 1, 23, 0, 16};
    const size_t batch = lengths.size(), seq_len = 23, width = spec.hidden_size;
    std::vector<uint32_t> ids(batch * seq_len, spec.pad_token_id), mask(batch * seq_len, 0);
    for (size_t b = 0; b < batch; ++b) {
        for (size_t t = 0; t < lengths[b]; ++t) {
            // The ids run from 2 to 98, so a real token never carries the pad id 1. Row 2, token 5
            // gets 2 + (14 + 15) % 97 = 31.
            ids[b * seq_len + t] = static_cast<uint32_t>(2 + (7 * b + 3 * t) % 97);
            mask[b * seq_len + t] = 1;
        }
    }
    const EncoderInput input{batch, seq_len, ids, mask, {}};

    // The head in floats: tanh(dense · first token) projected.
    const auto head_matrix = [&](const std::string& name, size_t out, size_t in) {
        auto weight = weights->f32(name + ".weight", std::array{out, in});
        auto bias = weights->f32(name + ".bias", std::array{out});
        EXPECT_TRUE(weight && bias);
        return std::pair{std::move(*weight), std::move(*bias)};
    };
    const auto [dense_weight, dense_bias] = head_matrix("classifier.dense", width, width);
    const auto [out_weight, out_bias] = head_matrix("classifier.out_proj", spec.num_labels, width);

    for (EncoderPrecision precision : {EncoderPrecision::F32, EncoderPrecision::Int8}) {
        SCOPED_TRACE(precision == EncoderPrecision::F32 ? "float" : "8-bit");
        auto classifier = XlmRobertaClassifier::load(*weights, *config, precision);
        // The bare encoder has to number positions from the padding id as the classifier does.
        // With absolute positions its hidden states would differ and the logits could not agree.
        auto encoder =
            BertEncoder::load(*weights, *config, PositionScheme::OffsetFromPadding, precision);
        ASSERT_TRUE(classifier && encoder);
        EncoderWorkspace workspace;
        std::vector<float> logits, hidden;
        ASSERT_TRUE(classifier->forward(input, workspace, logits));
        ASSERT_TRUE(encoder->forward(input, workspace, hidden));

        std::vector<float> first(batch * width), dense(batch * width);
        std::vector<float> expected(batch * spec.num_labels);
        for (size_t b = 0; b < batch; ++b) {
            // The first token of row b starts at b * seq_len * width, so row 1 starts at 23 * 64 =
            // 1472. For the row of padding this copies zeros.
            std::copy_n(hidden.begin() + b * seq_len * width, width, first.begin() + b * width);
        }
        // The head is worked out in floats for both precisions, so in the 8-bit round the
        // encoder's states are rounded products but the head's arithmetic here is not.
        reference::matmul_transposed(first.data(), batch, width, dense_weight.f32(), width,
                                     dense_bias.f32(), dense.data());
        for (float& v : dense) v = std::tanh(v);
        reference::matmul_transposed(dense.data(), batch, width, out_weight.f32(), spec.num_labels,
                                     out_bias.f32(), expected.data());
        ASSERT_EQ(logits.size(), expected.size());
        for (size_t i = 0; i < logits.size(); ++i) {
            // The margin is absolute up to a magnitude of 1 and relative above it, so a logit of
            // 40 may be off by 4e-4.
            EXPECT_NEAR(logits[i], expected[i], 1e-5f * std::max(1.0f, std::abs(expected[i])))
                << "row " << i / spec.num_labels;
        }
    }
}

// The generator turns the flag into the last part of the test name, so a failure shows which
// kernel family it came from.
INSTANTIATE_TEST_SUITE_P(Ml, KernelFamilies, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "scalar" : "optimised"; });

TEST(Encoder, PaddingDoesNotChangeARowsRealTokens) {
    const auto encoder = load_model<BertEncoder>(kFixtures / "bert_tiny", "model.safetensors",
                                                 EncoderPrecision::Int8);
    const Reference reference = read_reference("bert_tiny");
    // Row 1 alone, unpadded (4 real tokens), against its padded form in the batch.
    const std::vector<uint32_t> ids(reference.token_ids.begin() + 9,
                                    reference.token_ids.begin() + 13);
    const std::vector<uint32_t> mask(4, 1), types(4, 0);
    EncoderWorkspace workspace;
    std::vector<float> alone, batched;
    ASSERT_TRUE(encoder.forward({1, 4, ids, mask, types}, workspace, alone));
    ASSERT_TRUE(encoder.forward(reference.input(), workspace, batched));
    const size_t width = encoder.config().hidden_size;
    for (size_t i = 0; i < 4 * width; ++i) {
        // Row 1's states start 9 * width values into the batch. A small margin is allowed because
        // the batch shape differs between the two runs.
        ASSERT_NEAR(alone[i], batched[9 * width + i], 1e-5f);
    }
}

TEST(Encoder, GeneratedModelFolderGivesTheSameStatesFromSafetensorsAndGguf) {
    test::TempDir temp;
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // generator reads it. It is 13 bytes with no newline, the size expected of the copy in the
    // model folder.
    std::ofstream(temp.path() / "tokenizer-source.json") << R"({"model": {}})";
    test::TestModelSpec spec;
    spec.hidden_size = 24;
    spec.num_attention_heads = 2;
    spec.tokenizer_json = temp.path() / "tokenizer-source.json";
    ASSERT_TRUE(test::write_test_model(temp.path() / "st", spec));
    EXPECT_EQ(std::filesystem::file_size(temp.path() / "st" / "tokenizer.json"), 13u);
    // Nothing but the format changes between the two folders. The exact comparison at the end
    // therefore relies on the generator producing the same weights from the same spec.
    spec.format = test::TestModelFormat::Gguf;
    ASSERT_TRUE(test::write_test_model(temp.path() / "gguf", spec));

    const auto from_safetensors =
        load_model<BertEncoder>(temp.path() / "st", "model.safetensors", EncoderPrecision::Int8);
    const auto from_gguf =
        load_model<BertEncoder>(temp.path() / "gguf", "model.gguf", EncoderPrecision::Int8);
    // Two rows of four tokens, the second ending in one padding position.
    const std::vector<uint32_t> ids = {1, 5, 9, 99, 2, 1, 7, 0}, mask = {1, 1, 1, 1, 1, 1, 1, 0};
    EncoderWorkspace workspace;
    std::vector<float> a, b;
    ASSERT_TRUE(from_safetensors.forward({2, 4, ids, mask, {}}, workspace, a));
    ASSERT_TRUE(from_gguf.forward({2, 4, ids, mask, {}}, workspace, b));
    EXPECT_EQ(a, b);
}

// Float products match across the families; the 8-bit products rounded from
// each stored type stay near the float ones.
TEST(Encoder, RunsOnEveryWeightTypeTheGeneratorWrites) {
    const std::vector<uint32_t> ids = {1, 2, 3, 4, 5, 6}, mask(6, 1);
    for (DType dtype : {DType::F16, DType::BF16, DType::Q4_0, DType::Q4_1, DType::Q5_0, DType::Q5_1,
                        DType::Q8_0, DType::Q4_K, DType::Q5_K, DType::Q6_K}) {
        SCOPED_TRACE(std::string(dtype_name(dtype)));
        test::TempDir temp;
        test::TestModelSpec spec;
        spec.matrix_dtype = dtype;
        spec.format =
            is_quantized(dtype) ? test::TestModelFormat::Gguf : test::TestModelFormat::Safetensors;
        // A K-type block covers 256 elements, so a matrix row of 256 is exactly one block, and the
        // smaller blocks of 32 fit eight times.
        spec.hidden_size = spec.intermediate_size = 256;  // whole K-type blocks
        spec.num_attention_heads = 4;
        auto path = test::write_test_model(temp.path(), spec);
        ASSERT_TRUE(path) << path.error().message();
        const std::string file = path->filename().string();
        const auto encoder = load_model<BertEncoder>(temp.path(), file, EncoderPrecision::F32);

        EncoderWorkspace workspace;
        std::vector<float> optimised, scalar, eight_bit;
        ASSERT_TRUE(encoder.forward({1, 6, ids, mask, {}}, workspace, optimised));
        // The same loaded encoder runs again, so any difference comes from the kernels and not
        // from loading. The switch is set back before the comparisons, where a failed ASSERT would
        // leave the test at once.
        force_scalar_kernels(true);
        ASSERT_TRUE(encoder.forward({1, 6, ids, mask, {}}, workspace, scalar));
        force_scalar_kernels(false);
        for (size_t i = 0; i < optimised.size(); ++i) {
            ASSERT_TRUE(std::isfinite(optimised[i]));
            ASSERT_NEAR(optimised[i], scalar[i], 1e-3f) << "at index " << i;
        }
        // Random weights have no stored reference, so the 8-bit states are measured against the
        // float pass above.
        const auto rounded = load_model<BertEncoder>(temp.path(), file, EncoderPrecision::Int8);
        ASSERT_TRUE(rounded.forward({1, 6, ids, mask, {}}, workspace, eight_bit));
        // The generator's random block scales vary from sub-block to sub-block
        // far more than trained weights do, which one scale per row rounds
        // coarsely (Q6_K's the most, 0.055 with the AVX2 products' 7-bit
        // activations).
        EXPECT_LT(relative_error(eight_bit, optimised), 0.06);
    }
}

TEST(Encoder, RefusesInputsTheModelCannotTake) {
    const auto encoder = load_model<BertEncoder>(kFixtures / "bert_tiny", "model.safetensors",
                                                 EncoderPrecision::Int8);
    const auto classifier = load_model<XlmRobertaClassifier>(
        kFixtures / "xlmr_tiny", "model.safetensors", EncoderPrecision::Int8);
    EncoderWorkspace workspace;
    std::vector<float> out;
    // One token more than the 24 positions of the encoder, the smallest length that must be
    // refused.
    const std::vector<uint32_t> long_ids(25, 5), long_mask(25, 1);
    EXPECT_EQ(encoder.forward({1, 25, long_ids, long_mask, {}}, workspace, out).error().message(),
              "a sequence of 25 tokens is longer than the 24 positions the model accepts");
    // 14 position rows minus the pad id's offset leave 12 tokens.
    const std::vector<uint32_t> ids13(13, 5), mask13(13, 1);
    EXPECT_EQ(classifier.forward({1, 13, ids13, mask13, {}}, workspace, out).error().message(),
              "a sequence of 13 tokens is longer than the 12 positions the model accepts");
    // Both bad values sit just past the end of their range: ids run from 0 to 49 and types from 0
    // to 1.
    const std::vector<uint32_t> bad_id = {2, 50}, mask2 = {1, 1}, bad_type = {0, 2};
    EXPECT_EQ(encoder.forward({1, 2, bad_id, mask2, {}}, workspace, out).error().message(),
              "token id 50 is outside the vocabulary of 50 entries");
    // mask2 doubles as the token ids here. Its ones are valid ids, which leaves the type as the
    // sole reason to refuse.
    EXPECT_EQ(encoder.forward({1, 2, mask2, mask2, bad_type}, workspace, out).error().message(),
              "token type id 2 is outside the model's 2 types");
    // The shape asks for 2 * 2 = 4 entries, but the lists hold two.
    EXPECT_FALSE(encoder.forward({2, 2, mask2, mask2, {}}, workspace, out));
}

TEST(Encoder, RefusesWeightsThatDoNotFitTheConfiguration) {
    auto weights = ModelWeights::open(kFixtures / "bert_tiny" / "model.safetensors");
    ASSERT_TRUE(weights);
    auto config = read_bert_config(kFixtures / "bert_tiny" / "config.json");
    ASSERT_TRUE(config);
    // The configuration changes while the weights stay as they are. Shapes read outputs by inputs,
    // so the first number, 52, is the intermediate size that no longer fits.
    config->intermediate_size = 64;
    EXPECT_EQ(
        BertEncoder::load(*weights, *config).error().message(),
        "tensor encoder.layer.0.intermediate.dense.weight has shape [52, 36], expected [64, 36]");
    // The right size goes back first, otherwise the shape error would hide the missing tensor.
    // Layers count from 0, so asking for three makes layer 2 the first one not found.
    config->intermediate_size = 52;
    config->num_hidden_layers = 3;
    EXPECT_EQ(BertEncoder::load(*weights, *config).error().message(),
              "missing tensor encoder.layer.2.attention.self.query.weight");
    // The configuration is read afresh because the copy above was altered. These weights have no
    // classification head, and the error names its first missing tensor.
    EXPECT_EQ(XlmRobertaClassifier::load(*weights,
                                         *read_bert_config(kFixtures / "bert_tiny" / "config.json"))
                  .error()
                  .message(),
              "missing tensor classifier.dense.weight");
}

// The first configuration leaves out the position count, the type count and the epsilon to show
// their defaults. The label count comes from the three entries of id2label, and the head dimension
// is 8 / 2 = 4.
TEST(BertConfig, ReadsDefaultsAndRefusesBadConfigurations) {
    auto config = parse_bert_config(
        R"({"vocab_size": 10, "hidden_size": 8, "num_hidden_layers": 1,
            "num_attention_heads": 2, "intermediate_size": 16, "hidden_act": "gelu_new",
            "id2label": {"0": "a", "1": "b", "2": "c"}})");
    ASSERT_TRUE(config) << config.error().message();
    EXPECT_EQ(config->max_position_embeddings, 512u);
    EXPECT_EQ(config->type_vocab_size, 2u);
    EXPECT_FLOAT_EQ(config->layer_norm_eps, 1e-12f);
    EXPECT_EQ(config->hidden_act, HiddenActivation::GeluTanh);
    EXPECT_EQ(config->num_labels, 3u);
    EXPECT_EQ(config->head_dim(), 4u);

    // A fragment without braces: each case that uses it adds them together with the keys under
    // test, so the three sizes here are never the cause of the refusal.
    const std::string base = R"("vocab_size": 10, "num_hidden_layers": 1, "intermediate_size": 16)";
    const std::pair<std::string, std::string> cases[] = {
        {"{" + base + R"(, "num_attention_heads": 2})", "config.json has no hidden_size"},
        {"{" + base + R"(, "hidden_size": 9, "num_attention_heads": 2})",
         "hidden_size 9 is not a multiple of num_attention_heads 2"},
        {"{" + base + R"(, "hidden_size": -8, "num_attention_heads": 2})",
         "hidden_size in config.json is not a non-negative integer"},
        {"{" + base + R"(, "hidden_size": 8, "num_attention_heads": 0})",
         "config.json gives a size of 0"},
        {"{" + base + R"(, "hidden_size": 8, "num_attention_heads": 2, "hidden_act": "relu6"})",
         "hidden_act \"relu6\" is not supported"},
        {"{" + base +
             R"(, "hidden_size": 8, "num_attention_heads": 2, "position_embedding_type": "relative_key"})",
         "position_embedding_type \"relative_key\" is not supported"},
        {"[1]", "config.json is not a JSON object"},
    };
    for (const auto& [text, message] : cases) {
        auto parsed = parse_bert_config(text);
        // The ASSERT stops the test if a bad configuration is accepted, since the next line reads
        // an error that would not exist.
        ASSERT_FALSE(parsed) << text;
        EXPECT_EQ(parsed.error().message(), message);
    }
}

}  // namespace
}  // namespace app_lib::ml
