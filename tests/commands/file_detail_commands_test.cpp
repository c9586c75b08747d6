// The read-only file commands over real rows.
#include <gtest/gtest.h>

#include "support/command_harness.h"

namespace app_lib::test {
namespace {

// Stores file rows in a real database and checks what the read-only commands answer about their
// chunks, metadata, OCR words and distinct field values. Each test writes its rows through
// `store`, which hands back the id the commands take as `fileId`, and then reads them through
// `call`. Both helpers note a failure with EXPECT and return a fallback, since ASSERT cannot be
// used in a function that returns a value.
class FileDetailCommands : public ::testing::Test {
  protected:
    std::int64_t store(std::string path, std::optional<std::string> metadata,
                       std::vector<db::ChunkRow> chunks = {}) {
        db::FileRow file = make_file(path);
        file.metadata_json = std::move(metadata);
        auto stored = harness.state().db->store_file_with_chunks(file, chunks);
        EXPECT_TRUE(stored) << stored.error().message();
        return stored ? stored->file_id : 0;
    }
    json::OrderedJson call(std::string_view command, const json::Json& payload) {
        auto answer = harness.call(command, payload);
        EXPECT_TRUE(answer) << command << ": " << answer.error().message();
        return answer ? *answer : json::OrderedJson();
    }

    CommandHarness harness;
};

TEST_F(FileDetailCommands, ChunksInOrderWithTheirSourceLocations) {
    db::ChunkRow first = make_chunk(0, "first");
    first.source_location = "Page 1";
    // The chunks are passed in reverse, so "first" in front of the answer cannot come from the
    // order of storing.
    const std::int64_t id = store("/a.pdf", std::nullopt, {make_chunk(1, "second"), first});
    const json::OrderedJson chunks = call("get_file_chunks", {{"fileId", id}});
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0]["text"], "first");
    EXPECT_EQ(chunks[0]["source_location"], "Page 1");
    EXPECT_EQ(chunks[1]["source_location"], nullptr);
    // An unknown id is answered with an empty list, not with an error.
    EXPECT_EQ(call("get_file_chunks", {{"fileId", 999}}), json::OrderedJson::array());
}

TEST_F(FileDetailCommands, MetadataWithoutItsBulkyKeys) {
    struct Case {
        std::optional<std::string> stored;
        json::OrderedJson metadata;
    };
    // Summary, caption and OCR words are dropped while author and pages stay. Missing or
    // unparsable text becomes null, and valid JSON that is no object, such as [1,2], passes
    // through unchanged.
    const Case cases[] = {
        {R"({"summary":"s","ai_caption":"c","ocr_words":[],"author":"Ann","pages":3})",
         {{"author", "Ann"}, {"pages", 3}}},
        {std::nullopt, nullptr},
        {"not json", nullptr},
        {"[1,2]", {1, 2}},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::int64_t id = store("/m" + std::to_string(n++) + ".txt", c.stored);
        const json::OrderedJson answer = call("get_file_metadata", {{"fileId", id}});
        EXPECT_EQ(answer["metadata"], c.metadata) << c.stored.value_or("NULL");
        EXPECT_EQ(answer["indexed_at"], "2026-01-01T00:00:00+00:00");
        EXPECT_TRUE(answer.contains("chunk_count") && answer.contains("size_bytes") &&
                    answer.contains("modified_at"));
    }
    // The whole object is compared, so an unknown file must answer with metadata alone, without
    // indexed_at or the counts.
    EXPECT_EQ(call("get_file_metadata", {{"fileId", 999}}),
              json::OrderedJson({{"metadata", nullptr}}));
}

TEST_F(FileDetailCommands, OcrWordsAsStoredOrAnEmptyList) {
    const std::string words =
        R"([{"text":"Hi","x":0.1,"y":0.2,"width":0.05,"height":0.02,"page":0}])";
    struct Case {
        std::optional<std::string> stored;
        json::OrderedJson answer;
    };
    // A stored null is handed on as null; an empty list stands for a missing key, missing metadata
    // or broken JSON.
    const Case cases[] = {
        {R"({"ocr_words":)" + words + "}", json::OrderedJson::parse(words)},
        {R"({"ocr_words":null})", nullptr},
        {R"({"author":"x"})", json::OrderedJson::array()},
        {std::nullopt, json::OrderedJson::array()},
        {"{broken", json::OrderedJson::array()},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::int64_t id = store("/o" + std::to_string(n++) + ".pdf", c.stored);
        EXPECT_EQ(call("get_ocr_words", {{"fileId", id}}), c.answer) << c.stored.value_or("NULL");
    }
    EXPECT_EQ(call("get_ocr_words", {{"fileId", 999}}), json::OrderedJson::array());
}

TEST_F(FileDetailCommands, DistinctMetadataValuesOfTheFiveFieldsOnly) {
    int n = 0;
    for (const char* metadata :
         {R"({"genre":"jazz"})", R"({"genre":"Jazz"})", R"({"genre":"jazz"})", R"({"genre":""})",
          R"({"genre":7})", R"({"camera":"X100"})"}) {
        store("/g" + std::to_string(n++) + ".mp3", metadata);
    }
    // Six rows give two values: the repeated "jazz" is merged, the empty text and the number 7 are
    // left out, and case counts, with "Jazz" sorting before "jazz".
    EXPECT_EQ(call("get_distinct_metadata_values", {{"field", "genre"}}),
              json::OrderedJson({"Jazz", "jazz"}));
    EXPECT_EQ(call("get_distinct_metadata_values", {{"field", "camera"}}),
              json::OrderedJson({"X100"}));
    // Field names must match exactly: "Genre" finds nothing although genre rows exist, and an
    // unknown name gives an empty list instead of an error.
    for (const char* field : {"Genre", "year", "", "genre') FROM files; --"})
        EXPECT_EQ(call("get_distinct_metadata_values", {{"field", field}}),
                  json::OrderedJson::array())
            << field;
}

}  // namespace
}  // namespace app_lib::test
