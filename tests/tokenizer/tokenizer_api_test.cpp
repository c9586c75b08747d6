// Loading errors, vocabulary lookups, settings and batch behaviour of the tokenizer.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "tokenizer/tokenizer.h"

namespace app_lib::tokenizer {
namespace {

using nlohmann::json;

const std::string kDir = std::string(QS_FIXTURES_DIR) + "/tokenizer/";

Tokenizer load(const std::string& name) {
    auto tokenizer = Tokenizer::from_file(kDir + name);
    EXPECT_TRUE(tokenizer) << tokenizer.error().message();
    return std::move(*tokenizer);
}

json minimal_wordpiece() {
    return {{"model",
             {{"type", "WordPiece"},
              {"unk_token", "[UNK]"},
              {"vocab", {{"[UNK]", 0}, {"a", 1}, {"##b", 2}}}}}};
}

struct BrokenFile {
    const char* label;
    std::string text;
    const char* expected_error;
};

std::string with(const char* pointer, json value) {
    json spec = minimal_wordpiece();
    spec[json::json_pointer(pointer)] = std::move(value);
    return spec.dump();
}

TEST(TokenizerLoading, MalformedFilesFailWithAnErrorNamingTheCause) {
    const std::vector<BrokenFile> cases = {
        {"not json", "{\"model\":", "tokenizer.json: "},
        {"no model", "{}", "tokenizer.json: missing field `model`"},
        {"model type", with("/model/type", "Foo"), "tokenizer.json: unknown model type 'Foo'"},
        {"normalizer", with("/normalizer", {{"type", "Foo"}}), "unknown normalizer type 'Foo'"},
        {"nested normalizer",
         with("/normalizer", {{"type", "Sequence"}, {"normalizers", {{{"type", "Bar"}}}}}),
         "unknown normalizer type 'Bar'"},
        {"pre-tokenizer", with("/pre_tokenizer", {{"type", "Foo"}}),
         "unknown pre-tokenizer type 'Foo'"},
        {"post-processor", with("/post_processor", {{"type", "Foo"}}),
         "unknown post-processor type 'Foo'"},
        {"decoder", with("/decoder", {{"type", "Foo"}}), "unknown decoder type 'Foo'"},
        {"vocabulary", with("/model/vocab", json::array()), "WordPiece model: field `vocab`"},
        {"regex",
         with("/pre_tokenizer", {{"type", "Split"},
                                 {"pattern", {{"Regex", "(unclosed"}}},
                                 {"behavior", "Isolated"}}),
         "invalid regex '(unclosed'"},
        {"charsmap", with("/normalizer", {{"type", "Precompiled"}, {"precompiled_charsmap", "@@"}}),
         "Precompiled normalizer: invalid base64"},
        {"template", with("/post_processor", {{"type", "TemplateProcessing"},
                                              {"single", {{{"SpecialToken", {{"id", "<s>"}}}}}}}),
         "missing special token '<s>'"},
        {"added token", with("/added_tokens", {{{"content", "x"}}}),
         "added_tokens: missing field `id`"},
        {"bpe merge",
         json{{"model", {{"type", "BPE"}, {"vocab", {{"a", 0}}}, {"merges", {"a b"}}}}}.dump(),
         "BPE model: merge token 'b' is not in the vocabulary"},
    };
    for (const auto& broken : cases) {
        auto tokenizer = Tokenizer::from_json(broken.text);
        ASSERT_FALSE(tokenizer) << broken.label;
        EXPECT_NE(tokenizer.error().message().find(broken.expected_error), std::string::npos)
            << broken.label << ": " << tokenizer.error().message();
    }
}

TEST(TokenizerLoading, MissingFileFails) {
    auto tokenizer = Tokenizer::from_file(kDir + "no_such_tokenizer.json");
    ASSERT_FALSE(tokenizer);
    EXPECT_NE(tokenizer.error().message().find("cannot open"), std::string::npos);
}

TEST(TokenizerEncoding, RefusesInvalidUtf8) {
    Tokenizer tokenizer = load("qwen_bpe.json");
    auto encoding = tokenizer.encode("abc\xC3(", true);
    ASSERT_FALSE(encoding);
    EXPECT_EQ(encoding.error().message(), "the text is not valid UTF-8");
}

TEST(TokenizerVocabulary, LooksUpAddedAndModelTokens) {
    Tokenizer tokenizer = load("gpt2_bpe.json");
    for (const char* token : {"<|startoftranscript|>", "<|transcribe|>", "<|notimestamps|>",
                              "<|endoftext|>", "a", "Ġthe"}) {
        auto id = tokenizer.token_to_id(token);
        ASSERT_TRUE(id) << token;
        EXPECT_EQ(tokenizer.id_to_token(*id), token);
    }
    EXPECT_FALSE(tokenizer.token_to_id("<|im_end|>"));
    EXPECT_FALSE(tokenizer.id_to_token(1'000'000));
    EXPECT_EQ(tokenizer.vocab_size(true), tokenizer.vocab_size(false) + 6);
}

TEST(TokenizerSettings, TruncationMustLeaveRoomForSpecialTokens) {
    Tokenizer tokenizer = load("xlmr_unigram.json");
    TruncationParams params;
    params.max_length = 1;
    EXPECT_FALSE(tokenizer.set_truncation(params));
    EXPECT_FALSE(tokenizer.truncation());
    params.max_length = 2;
    EXPECT_TRUE(tokenizer.set_truncation(params));
}

TEST(TokenizerSettings, TruncatesFromTheLeftAndPadsToAFixedLength) {
    Tokenizer tokenizer = load("bert_wordpiece.json");
    auto full = tokenizer.encode("search your own files privately", false);
    ASSERT_TRUE(full);
    ASSERT_GT(full->size(), 4u);

    TruncationParams truncation;
    truncation.max_length = 6;
    truncation.direction = Side::left;
    ASSERT_TRUE(tokenizer.set_truncation(truncation));
    PaddingParams padding;
    padding.fixed_length = 9;
    padding.direction = Side::left;
    tokenizer.set_padding(padding);

    auto encoding = tokenizer.encode("search your own files privately", true);
    ASSERT_TRUE(encoding);
    std::vector<uint32_t> expected_ids = {0, 0, 0, *tokenizer.token_to_id("[CLS]")};
    expected_ids.insert(expected_ids.end(), full->ids.end() - 4, full->ids.end());
    expected_ids.push_back(*tokenizer.token_to_id("[SEP]"));
    EXPECT_EQ(encoding->ids, expected_ids);
    EXPECT_EQ(encoding->attention_mask, (std::vector<uint32_t>{0, 0, 0, 1, 1, 1, 1, 1, 1}));
    EXPECT_EQ(encoding->tokens.front(), "[PAD]");
}

TEST(TokenizerBatch, MatchesOneByOneEncodingInInputOrder) {
    Tokenizer tokenizer = load("xlmr_unigram.json");
    std::vector<std::string> texts;
    for (int i = 0; i < 300; ++i) {
        texts.push_back(std::string(static_cast<size_t>(i % 17), 'x') + " Größe " +
                        std::to_string(i) + " 本地搜索");
    }
    auto batch = tokenizer.encode_batch(texts, true);
    ASSERT_TRUE(batch);
    ASSERT_EQ(batch->size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        auto single = tokenizer.encode(texts[i], true);
        ASSERT_TRUE(single);
        EXPECT_EQ((*batch)[i].ids, single->ids) << texts[i];
        EXPECT_EQ((*batch)[i].offsets, single->offsets) << texts[i];
    }
}

TEST(TokenizerBatch, OneBadTextFailsTheBatch) {
    Tokenizer tokenizer = load("qwen_bpe.json");
    std::vector<std::string> texts = {"fine", "broken \xFF", "fine too"};
    auto batch = tokenizer.encode_batch(texts, true);
    ASSERT_FALSE(batch);
    EXPECT_EQ(batch.error().message(), "the text is not valid UTF-8");
}

}  // namespace
}  // namespace app_lib::tokenizer
