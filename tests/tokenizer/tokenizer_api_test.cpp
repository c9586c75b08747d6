// Loading errors, vocabulary lookups, settings and batch behaviour of the tokenizer.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "tokenizer/tokenizer.h"

namespace app_lib::tokenizer {
namespace {

using nlohmann::json;

// Exercises the tokenizer's public calls on fixture files and on small specifications built in
// memory. The in-memory ones start from one minimal WordPiece model, change or add a single part,
// and go through from_json as text. Failures are expected as returned errors whose messages are
// checked, including for damaged character maps, huge counts and invalid UTF-8. The remaining
// tests cover lookups, truncation, padding and batches, often by encoding the same text in a
// second way and comparing.
const std::string kDir = std::string(QS_FIXTURES_DIR) + "/tokenizer/";

// For fixtures that are expected to load. It returns a value, so it uses EXPECT_TRUE; ASSERT_TRUE
// works only in functions that return void.
Tokenizer load(const std::string& name) {
    auto tokenizer = Tokenizer::from_file(kDir + name);
    EXPECT_TRUE(tokenizer) << tokenizer.error().message();
    return std::move(*tokenizer);
}

// The smallest valid base for the tests below. It has ids 0 to 2, which is why several expected
// errors speak of 3 ids, and it splits "ab" into "a" and "##b".
json minimal_wordpiece() {
    return {{"model",
             {{"type", "WordPiece"},
              {"unk_token", "[UNK]"},
              {"vocab", {{"[UNK]", 0}, {"a", 1}, {"##b", 2}}}}}};
}

// `expected_error` is a part of the message, not all of it, so an entry can check just the piece
// that names the cause.
struct BrokenFile {
    const char* label;
    std::string text;
    const char* expected_error;
};

// Sets the value at a JSON pointer and returns the whole specification as text. A missing member
// is created and an existing one replaced: "/normalizer" adds a section, while "/model/vocab/a"
// changes the id 1 of "a".
std::string with(const char* pointer, json value) {
    json spec = minimal_wordpiece();
    spec[json::json_pointer(pointer)] = std::move(value);
    return spec.dump();
}

// Only the `cls` id varies; `sep` keeps the valid id 1, so an error can come only from the id
// passed in.
json bert_processing(uint32_t cls_id) {
    return {{"type", "BertProcessing"}, {"cls", {"a", cls_id}}, {"sep", {"a", 1}}};
}

// The template puts "<s>" before the text and defines that token fully, so the id passed in is the
// only part that can be out of range.
json template_processing(uint32_t id) {
    return {{"type", "TemplateProcessing"},
            {"single", {{{"SpecialToken", {{"id", "<s>"}}}}, {{"Sequence", {{"id", "A"}}}}}},
            {"special_tokens", {{"<s>", {{"id", "<s>"}, {"ids", {id}}, {"tokens", {"<s>"}}}}}}};
}

TEST(TokenizerLoading, MalformedFilesFailWithAnErrorNamingTheCause) {
    // Each entry has one defect. The id limits follow from the base model: its 3 tokens allow ids
    // 0 to 2, so pad id 3 is already refused. One added token raises the count to 4, which is the
    // limit named for id 50. The id 4294967295 is the largest 32-bit value, and adding one to it
    // in 32 bits gives 0, so a size computed that way would look small.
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
         with("/pre_tokenizer",
              {{"type", "Split"}, {"pattern", {{"Regex", "(unclosed"}}}, {"behavior", "Isolated"}}),
         "invalid regex '(unclosed'"},
        {"charsmap", with("/normalizer", {{"type", "Precompiled"}, {"precompiled_charsmap", "@@"}}),
         "Precompiled normalizer: invalid base64"},
        {"charsmap layout",
         with("/normalizer", {{"type", "Precompiled"}, {"precompiled_charsmap", "AQAAAA=="}}),
         "precompiled charsmap has an invalid trie size"},
        {"template",
         with("/post_processor",
              {{"type", "TemplateProcessing"}, {"single", {{{"SpecialToken", {{"id", "<s>"}}}}}}}),
         "missing special token '<s>'"},
        {"added token", with("/added_tokens", {{{"content", "x"}}}),
         "added_tokens: missing field `id`"},
        {"bpe merge",
         json{{"model", {{"type", "BPE"}, {"vocab", {{"a", 0}}}, {"merges", {"a b"}}}}}.dump(),
         "BPE model: merge token 'b' is not in the vocabulary"},
        // Numbers are checked for type and range before anything is sized by them.
        {"id that wraps", with("/model/vocab/a", 4294967295u),
         "WordPiece model: field `vocab`: id 4294967295 of token 'a' is beyond the 3 ids"},
        {"id far past the vocabulary", with("/model/vocab/a", 100000000),
         "field `vocab`: id 100000000 of token 'a' is beyond"},
        {"fractional id", with("/model/vocab/a", 1.5), "field `vocab`: invalid id of token 'a'"},
        {"negative multiple",
         with("/padding", {{"strategy", "BatchLongest"}, {"pad_to_multiple_of", -1}}),
         "padding: invalid value for field `pad_to_multiple_of`: -1"},
        {"float added id", with("/added_tokens", {{{"content", "x"}, {"id", 1e30}}}),
         "added_tokens: invalid value for field `id`: 1e+30"},
        {"added id past the vocabulary", with("/added_tokens", {{{"content", "x"}, {"id", 50}}}),
         "added_tokens: id 50 of 'x' is beyond the 4 ids"},
        {"huge fixed padding", with("/padding", {{"strategy", {{"Fixed", 1000000000000}}}}),
         "padding: field `strategy`: 1000000000000 is above the limit"},
        {"pad id", with("/padding", {{"strategy", "BatchLongest"}, {"pad_id", 3}}),
         "padding: field `pad_id`: id 3 is beyond the vocabulary of 3 ids"},
        {"negative max length", with("/truncation", {{"max_length", -5}}),
         "truncation: invalid value for field `max_length`: -5"},
        {"classifier id", with("/post_processor", bert_processing(7)),
         "BertProcessing: field `cls`: id 7 is beyond"},
        {"template id", with("/post_processor", template_processing(4294967295u)),
         "TemplateProcessing: field `ids`: id 4294967295 is beyond"},
        {"strip content", with("/decoder", {{"type", "Strip"}, {"content", ""}, {"start", 1}}),
         "Strip decoder: field `content` is not one character"},
    };
    for (const auto& broken : cases) {
        auto tokenizer = Tokenizer::from_json(broken.text);
        // Stops at the first file that loads by mistake, because there is no error to read from
        // it.
        ASSERT_FALSE(tokenizer) << broken.label;
        EXPECT_NE(tokenizer.error().message().find(broken.expected_error), std::string::npos)
            << broken.label << ": " << tokenizer.error().message();
    }
}

// A null map is accepted as no map at all, unlike the malformed strings in the table above, which
// fail the load.
TEST(TokenizerLoading, EmptyCharsmapLeavesTextAsItIs) {
    json spec = minimal_wordpiece();
    spec["normalizer"] = {{"type", "Precompiled"}, {"precompiled_charsmap", nullptr}};
    auto tokenizer = Tokenizer::from_json(spec.dump());
    ASSERT_TRUE(tokenizer) << tokenizer.error().message();
    auto encoding = tokenizer->encode("ab", false);
    ASSERT_TRUE(encoding) << encoding.error().message();
    EXPECT_EQ(encoding->tokens, (std::vector<std::string>{"a", "##b"}));
}

TEST(TokenizerLoading, MissingFileFails) {
    auto tokenizer = Tokenizer::from_file(kDir + "no_such_tokenizer.json");
    ASSERT_FALSE(tokenizer);
    // The message must give both the reason and the path, so that a user can tell which file was
    // not found.
    EXPECT_NE(tokenizer.error().message().find("failed to open"), std::string::npos);
    EXPECT_NE(tokenizer.error().message().find("no_such_tokenizer.json"), std::string::npos);
}

// A SentencePiece char map (Darts-clone double array) mapping "A" to `replacement`, stored last
// in the blob without the terminating NUL.
std::string charsmap_mapping_a_to(std::string_view replacement) {
    // The highest index needed is 'A', which is 65, so 66 units are enough. A lookup starts at
    // unit 0, whose offset is 0, and reaches unit 0 ^ 65 = 65 for the letter. That unit's offset
    // of 64 leads to 65 ^ 64 = 1, the value unit.
    std::vector<uint32_t> units(66, 0);
    units[1] = 0x80000000u;                   // value unit: replacement at offset 0
    units['A'] = (64u << 10) | 0x100u | 'A';  // label 'A', leaf, child at 'A' ^ 64 = 1
    std::string blob(4, '\0');
    // The blob opens with the trie's size in bytes, here 66 * 4 = 264, and the replacement text
    // begins right after that many bytes.
    uint32_t trie_bytes = static_cast<uint32_t>(units.size() * 4);
    // Writes the lowest byte first whatever the machine's own byte order: 264 becomes 08 01 00 00.
    // The units below are written the same way.
    for (int i = 0; i < 4; ++i) blob[i] = static_cast<char>(trie_bytes >> (8 * i));
    for (uint32_t unit : units) {
        for (int i = 0; i < 4; ++i) blob.push_back(static_cast<char>(unit >> (8 * i)));
    }
    blob += replacement;
    // Base64 turns every 3 bytes, or a shorter rest, into 4 characters, and EVP_EncodeBlock also
    // writes a final NUL. For a one-byte replacement the blob has 4 + 264 + 1 = 269 bytes, which
    // needs 360 characters and the NUL.
    std::string encoded(4 * ((blob.size() + 2) / 3) + 1, '\0');
    int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                 reinterpret_cast<const unsigned char*>(blob.data()),
                                 static_cast<int>(blob.size()));
    // The returned length leaves out the NUL, so this drops it from the string.
    encoded.resize(static_cast<size_t>(length));
    return encoded;
}

TEST(TokenizerDamagedFiles, CharsmapReplacementCutInsideACharacterIsIgnored) {
    // "\xC3" starts a two-byte character, and "\xE2\x82" is the start of a three-byte one. The
    // last case shows that the whole replacement is ignored, not just its cut end: the result is
    // "A" and not "b".
    for (auto [replacement, expected] :
         {std::pair{std::string("a"), "a"}, std::pair{std::string("\xC3"), "A"},
          std::pair{std::string("b\xE2\x82"), "A"}}) {
        json spec = minimal_wordpiece();
        // The letter needs its own token, or a text left unchanged would come out as the unknown
        // token and the test could not tell that "A" was kept.
        spec["model"]["vocab"]["A"] = 3;
        spec["normalizer"] = {{"type", "Precompiled"},
                              {"precompiled_charsmap", charsmap_mapping_a_to(replacement)}};
        auto tokenizer = Tokenizer::from_json(spec.dump());
        ASSERT_TRUE(tokenizer) << tokenizer.error().message();
        auto encoding = tokenizer->encode("A", false);
        ASSERT_TRUE(encoding) << encoding.error().message();
        EXPECT_EQ(encoding->tokens, std::vector<std::string>{expected});
    }
}

TEST(TokenizerDamagedFiles, StripDecoderWithAHugeCountStopsAtTheToken) {
    json spec = minimal_wordpiece();
    // The counts are upper limits on how many "a" are removed at each end. With the largest 64-bit
    // value, any sum with a position would overflow, so stripping has to stop at the token's own
    // length.
    spec["decoder"] = {{"type", "Strip"},
                       {"content", "a"},
                       {"start", std::numeric_limits<uint64_t>::max()},
                       {"stop", std::numeric_limits<uint64_t>::max()}};
    spec["model"]["vocab"]["aaba"] = 3;
    auto tokenizer = Tokenizer::from_json(spec.dump());
    ASSERT_TRUE(tokenizer) << tokenizer.error().message();
    // Token 3 is "aaba", which loses two "a" in front and one behind and leaves "b". Token 1 is
    // "a", which is stripped to nothing and adds nothing to the text.
    std::vector<uint32_t> ids = {3, 1};
    auto decoded = tokenizer->decode(ids, false);
    ASSERT_TRUE(decoded) << decoded.error().message();
    EXPECT_EQ(*decoded, "b");
}

TEST(TokenizerDamagedFiles, PaddingBeyondMemoryFailsTheEncodingInsteadOfThrowing) {
    Tokenizer tokenizer = load("bert_wordpiece.json");
    PaddingParams padding;
    // No container can hold this many elements, so the attempt to pad must fail. The value is set
    // through the API, so the limit applied to padding read from a file does not come into play,
    // and the error appears only when a text is encoded.
    padding.fixed_length = std::numeric_limits<size_t>::max() / 2;
    tokenizer.set_padding(padding);
    auto single = tokenizer.encode("hello world", true);
    ASSERT_FALSE(single);
    EXPECT_NE(single.error().message().find("encoding failed"), std::string::npos);
    // The batch call is checked separately, as it must also return the failure as an error instead
    // of letting an exception out.
    std::vector<std::string> texts = {"hello", "world"};
    auto batch = tokenizer.encode_batch(texts, true);
    ASSERT_FALSE(batch);
    EXPECT_NE(batch.error().message().find("encoding failed"), std::string::npos);
}

// Byte-level offset trimming after a template has joined the pair: each token is trimmed
// against the text it comes from.
TEST(TokenizerDamagedFiles, ByteLevelTrimmingAfterATemplateUsesEachTokensOwnText) {
    std::ifstream file(kDir + "gpt2_bpe.json");
    json spec = json::parse(file);
    // Keeps the fixture's own processor as the first step and adds byte-level trimming after it.
    // The old value is copied into the new list before the assignment replaces it.
    spec["post_processor"] = {
        {"type", "Sequence"},
        {"processors",
         {spec["post_processor"],
          {{"type", "ByteLevel"}, {"trim_offsets", true}, {"add_prefix_space", false}}}}};
    auto tokenizer = Tokenizer::from_json(spec.dump());
    ASSERT_TRUE(tokenizer) << tokenizer.error().message();
    // The runs of spaces give the trimming something to remove. The first text is the single
    // character "a", so trimming these tokens against it would give different offsets.
    const std::string second = "the quarterly   report lists revenue   and costs";
    auto pair = tokenizer->encode_pair("a", second, false);
    // Encoded alone, the text passes through the same processors with no other text to confuse it
    // with, so its offsets are the reference.
    auto alone = tokenizer->encode(second, false);
    ASSERT_TRUE(pair && alone);

    std::vector<Offsets> second_offsets;
    for (size_t i = 0; i < pair->size(); ++i) {
        // Sequence id 1 marks the tokens of the second text; those of the first are left out of
        // the comparison.
        if (pair->sequence_ids[i] == 1) second_offsets.push_back(pair->offsets[i]);
    }
    EXPECT_EQ(second_offsets, alone->offsets);
}

TEST(TokenizerEncoding, RefusesInvalidUtf8) {
    Tokenizer tokenizer = load("qwen_bpe.json");
    // "\xC3" must be followed by a continuation byte, and "(" is not one. The text is refused as a
    // whole rather than encoded with a substitute character.
    auto encoding = tokenizer.encode("abc\xC3(", true);
    ASSERT_FALSE(encoding);
    EXPECT_EQ(encoding.error().message(), "the text is not valid UTF-8");
}

TEST(TokenizerVocabulary, LooksUpAddedAndModelTokens) {
    Tokenizer tokenizer = load("gpt2_bpe.json");
    // Looks up each token in both directions, so an id that leads back to another token is caught.
    // In "Ġthe" the first character is how GPT-2 vocabularies write a leading space.
    for (const char* token : {"<|startoftranscript|>", "<|transcribe|>", "<|notimestamps|>",
                              "<|endoftext|>", "a", "Ġthe"}) {
        auto id = tokenizer.token_to_id(token);
        ASSERT_TRUE(id) << token;
        EXPECT_EQ(tokenizer.id_to_token(*id), token);
    }
    EXPECT_FALSE(tokenizer.token_to_id("<|im_end|>"));
    EXPECT_FALSE(tokenizer.id_to_token(1'000'000));
    // The flag decides whether added tokens count, and this fixture has six that the model's own
    // vocabulary lacks.
    EXPECT_EQ(tokenizer.vocab_size(true), tokenizer.vocab_size(false) + 6);
}

// This tokenizer puts two special tokens around a single text. A limit of 1 cannot hold them; a
// limit of 2 is accepted, even though it leaves no room for the text itself.
TEST(TokenizerSettings, TruncationMustLeaveRoomForSpecialTokens) {
    Tokenizer tokenizer = load("xlmr_unigram.json");
    TruncationParams params;
    params.max_length = 1;
    EXPECT_FALSE(tokenizer.set_truncation(params));
    // A refused setting is not kept: truncation is still off.
    EXPECT_FALSE(tokenizer.truncation());
    params.max_length = 2;
    EXPECT_TRUE(tokenizer.set_truncation(params));
}

TEST(TokenizerSettings, TruncatesFromTheLeftAndPadsToAFixedLength) {
    Tokenizer tokenizer = load("bert_wordpiece.json");
    // Taken before any setting is changed, so these are all the text's ids. There must be more
    // than four, or the truncation below would have nothing to cut.
    auto full = tokenizer.encode("search your own files privately", false);
    ASSERT_TRUE(full);
    ASSERT_GT(full->size(), 4u);

    TruncationParams truncation;
    // The limit includes special tokens: 6 leaves 4 for the text beside [CLS] and [SEP]. Padding
    // to 9 then adds 3 more.
    truncation.max_length = 6;
    truncation.direction = Side::left;
    ASSERT_TRUE(tokenizer.set_truncation(truncation));
    PaddingParams padding;
    padding.fixed_length = 9;
    padding.direction = Side::left;
    tokenizer.set_padding(padding);

    auto encoding = tokenizer.encode("search your own files privately", true);
    ASSERT_TRUE(encoding);
    // Both sides are set to left, so the padding comes first and the text keeps its last four ids.
    // The order is three pads with id 0, [CLS], the four ids, then [SEP], nine in all.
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
        // Between 0 and 16 leading letters vary the length, and the number makes every text
        // different, so results returned in the wrong order are noticed. The non-ASCII parts take
        // several bytes per character, which also puts the offsets to the test.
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
    // The byte "\xFF" occurs in no valid UTF-8. The bad text stands between two good ones, and the
    // call still returns only the error, with the same message as a single encoding and no partial
    // results.
    std::vector<std::string> texts = {"fine", "broken \xFF", "fine too"};
    auto batch = tokenizer.encode_batch(texts, true);
    ASSERT_FALSE(batch);
    EXPECT_EQ(batch.error().message(), "the text is not valid UTF-8");
}

}  // namespace
}  // namespace app_lib::tokenizer
