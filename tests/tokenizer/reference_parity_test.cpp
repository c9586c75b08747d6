// Encodings and decodings of the fixture tokenizers compared with those the reference library
// produced for the same files and texts (tools/tokenizer/generate.mjs).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <string>
#include <vector>

#include "tokenizer/tokenizer.h"

namespace app_lib::tokenizer {
namespace {

using nlohmann::json;

// Runs each fixture tokenizer over recorded texts and compares the results with the recorded
// answers. The parameter of a test is a fixture name, from which SetUp loads both the tokenizer
// and its expected JSON. The tests then walk the "singles", "pairs", "truncated_pairs" and
// "padded_batch" lists, mostly through one shared field-by-field comparison. Settings made in one
// test do not reach another, as each has its own tokenizer.
const std::string kDir = std::string(QS_FIXTURES_DIR) + "/tokenizer/";

// A file that is missing or not valid JSON makes parse throw, which GoogleTest reports as a
// failure of the test being set up.
json read_expected(const std::string& name) {
    std::ifstream file(kDir + name + ".expected.json");
    return json::parse(file);
}

// Turns each offset into a two-element list, the shape the expected JSON holds: a token from 2 to
// 5 becomes [2, 5].
std::vector<std::vector<size_t>> offsets_of(const Encoding& encoding) {
    std::vector<std::vector<size_t>> result;
    for (auto o : encoding.offsets) result.push_back({o.start, o.end});
    return result;
}

// Uses EXPECT checks throughout, so one run shows every field that differs. The trace adds the
// label to each of those failures, as the checks themselves do not name the text.
void expect_encoding(const Encoding& actual, const json& expected, const std::string& label) {
    SCOPED_TRACE(label);
    EXPECT_EQ(actual.ids, expected["ids"].get<std::vector<uint32_t>>());
    EXPECT_EQ(actual.tokens, expected["tokens"].get<std::vector<std::string>>());
    EXPECT_EQ(actual.type_ids, expected["type_ids"].get<std::vector<uint32_t>>());
    EXPECT_EQ(actual.attention_mask, expected["attention_mask"].get<std::vector<uint32_t>>());
    EXPECT_EQ(actual.special_tokens_mask,
              expected["special_tokens_mask"].get<std::vector<uint32_t>>());
    EXPECT_EQ(actual.sequence_ids, expected["sequence_ids"].get<std::vector<int32_t>>());
    EXPECT_EQ(offsets_of(actual), expected["offsets"].get<std::vector<std::vector<size_t>>>());
}

// The tokenizer sits in an optional because it exists only once SetUp has loaded it. A fatal
// failure in SetUp keeps the test body from running, so the tests may dereference it without a
// check.
class ReferenceParity : public testing::TestWithParam<std::string> {
  protected:
    void SetUp() override {
        auto loaded = Tokenizer::from_file(kDir + GetParam() + ".json");
        ASSERT_TRUE(loaded) << loaded.error().message();
        tokenizer_.emplace(std::move(*loaded));
        expected_ = read_expected(GetParam());
    }
    std::optional<Tokenizer> tokenizer_;
    json expected_;
};

TEST_P(ReferenceParity, EncodesAndDecodesSingleTexts) {
    for (const auto& single : expected_["singles"]) {
        std::string text = single["text"];
        auto encoding = tokenizer_->encode(text, true);
        ASSERT_TRUE(encoding) << encoding.error().message();
        expect_encoding(*encoding, single, text);

        // Without special tokens only the ids are recorded, so the other fields are not compared
        // here.
        auto plain = tokenizer_->encode(text, false);
        ASSERT_TRUE(plain) << plain.error().message();
        EXPECT_EQ(plain->ids, single["ids_without_special_tokens"].get<std::vector<uint32_t>>())
            << text;

        // Both decodings start from the ids that include special tokens; only the flag that skips
        // those tokens differs.
        auto decoded = tokenizer_->decode(encoding->ids, false);
        auto skipped = tokenizer_->decode(encoding->ids, true);
        ASSERT_TRUE(decoded && skipped);
        EXPECT_EQ(*decoded, single["decoded"].get<std::string>()) << text;
        EXPECT_EQ(*skipped, single["decoded_skipping_special"].get<std::string>()) << text;
    }
}

TEST_P(ReferenceParity, EncodesPairs) {
    for (const auto& pair : expected_["pairs"]) {
        auto encoding = tokenizer_->encode_pair(pair["first"].get<std::string>(),
                                                pair["second"].get<std::string>(), true);
        ASSERT_TRUE(encoding) << encoding.error().message();
        expect_encoding(*encoding, pair, pair["first"].get<std::string>());
    }
}

// The order matters: pairs are encoded with truncation alone, then padding is added. Truncation
// stays set, so the batch at the end is encoded under both settings.
TEST_P(ReferenceParity, TruncatesPairsAndPadsBatches) {
    TruncationParams truncation;
    truncation.max_length = expected_["max_length"].get<size_t>();
    ASSERT_TRUE(tokenizer_->set_truncation(truncation));
    const auto& truncated = expected_["truncated_pairs"];
    for (size_t i = 0; i < truncated.size(); ++i) {
        // The truncated list holds only results; its input texts are in "pairs" at the same index.
        // The two lists must therefore keep the same order.
        const auto& pair = expected_["pairs"][i];
        auto encoding = tokenizer_->encode_pair(pair["first"].get<std::string>(),
                                                pair["second"].get<std::string>(), true);
        ASSERT_TRUE(encoding) << encoding.error().message();
        expect_encoding(*encoding, truncated[i], "truncated " + pair["first"].get<std::string>());
    }

    PaddingParams padding;
    padding.pad_id = expected_["pad_id"].get<uint32_t>();
    padding.pad_token = expected_["pad_token"].get<std::string>();
    tokenizer_->set_padding(padding);
    const auto& padded = expected_["padded_batch"];
    std::vector<std::string> texts;
    // The batch consists of the first texts of "singles", as many as there are padded results. All
    // are encoded in one call, since padding may depend on the other texts of the batch.
    for (size_t i = 0; i < padded.size(); ++i) texts.push_back(expected_["singles"][i]["text"]);
    auto batch = tokenizer_->encode_batch(texts, true);
    ASSERT_TRUE(batch) << batch.error().message();
    ASSERT_EQ(batch->size(), padded.size());
    for (size_t i = 0; i < padded.size(); ++i) {
        expect_encoding((*batch)[i], padded[i], "batch " + texts[i]);
    }
}

TEST_P(ReferenceParity, CountsTheVocabulary) {
    EXPECT_EQ(tokenizer_->vocab_size(), expected_["vocab_size"].get<size_t>());
}

// A name added here needs two files in the fixture directory, the tokenizer as name.json and the
// answers as name.expected.json.
INSTANTIATE_TEST_SUITE_P(Fixtures, ReferenceParity,
                         testing::Values("xlmr_unigram", "bert_wordpiece", "clip_bpe", "qwen_bpe",
                                         "gpt2_bpe", "llama_byte_fallback", "mixed_wordpiece",
                                         "unigram_options", "bpe_ignore_merges", "roberta_bpe",
                                         "split_behaviours"));

}  // namespace
}  // namespace app_lib::tokenizer
