/*
 * Checks the records that report indexing progress: their JSON text, the reader that takes it
 * back, and the arithmetic behind rates and times left. Expected payloads are compared as exact
 * text, so key order and number format are part of what is fixed here. Times are passed in as
 * plain values, so no test has to sleep or depends on the speed of the machine. The last tests
 * cover the reporter, which both keeps and sends a record, and the payload of a watcher event.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "indexer/records.h"
#include "support/wire_text.h"

namespace app_lib::indexer {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

// Serves as the writer's expected text, as the reader's input, and as the base that the malformed
// payloads are cut from. A change here must keep the fragments that those cases replace.
constexpr const char* kFullPayload =
    R"({"stage":"extracting","files_found":10,"files_processed":4,"files_total":10,)"
    R"("chunks_created":7,"embeddings_created":6,"current_file":"a.txt","error":null,)"
    R"("files_per_second":2.5,"estimated_remaining_secs":3})";

TEST(IndexingProgress, WritesTheTenKeysInOrder) {
    IndexingProgress progress{.stage = "extracting",
                              .files_found = 10,
                              .files_processed = 4,
                              .files_total = 10,
                              .chunks_created = 7,
                              .embeddings_created = 6,
                              .current_file = "a.txt",
                              .error = std::nullopt,
                              .files_per_second = 2.5f,
                              .estimated_remaining_secs = 3};
    EXPECT_EQ(test::wire_text(progress), kFullPayload);

    // With just the stage set, the counts are written as 0, the two optional texts as null and the
    // rate as 0.0; no key is left out.
    IndexingProgress idle{.stage = "idle"};
    EXPECT_EQ(test::wire_text(idle),
              R"({"stage":"idle","files_found":0,"files_processed":0,"files_total":0,)"
              R"("chunks_created":0,"embeddings_created":0,"current_file":null,"error":null,)"
              R"("files_per_second":0.0,"estimated_remaining_secs":0})");
}

TEST(IndexingProgress, WritesTheRateInShortestFloatFormAndNullWhenNotFinite) {
    // The shortest form is the fewest digits that read back as the same float, so 0.1f gives 0.1
    // and not the digits of its double. A whole rate keeps its ".0", and JSON has no form for NaN
    // or infinity, hence null.
    struct Case {
        float rate;
        const char* text;
    } cases[] = {
        {30.0f / 7.0f, R"("files_per_second":4.285714,)"},
        {0.1f, R"("files_per_second":0.1,)"},
        {3.0f, R"("files_per_second":3.0,)"},
        {std::numeric_limits<float>::quiet_NaN(), R"("files_per_second":null,)"},
        {std::numeric_limits<float>::infinity(), R"("files_per_second":null,)"},
    };
    for (const auto& c : cases) {
        // The searched text includes the key and the comma after the number, so a rate with
        // further digits would not match.
        auto text = test::wire_text(IndexingProgress{.stage = "x", .files_per_second = c.rate});
        EXPECT_NE(text.find(c.text), std::string::npos) << text;
    }
}

TEST(IndexingProgress, ReaderRoundTripsAndAcceptsBothForms) {
    auto object = deserialize_indexing_progress(kFullPayload);
    ASSERT_TRUE(object) << object.error().message();
    EXPECT_EQ(test::wire_text(*object), kFullPayload);

    // The array form goes by position: the numbers 1 to 5 fill the five counts, so
    // embeddings_created is 5. White space around the value is accepted, and so is a whole number
    // for the rate.
    auto array = deserialize_indexing_progress(" \n[\"sweeping\",1,2,3,4,5,null,\"e\",3,0]\t");
    ASSERT_TRUE(array) << array.error().message();
    EXPECT_EQ(array->stage, "sweeping");
    EXPECT_EQ(array->embeddings_created, 5u);
    EXPECT_FALSE(array->current_file);
    EXPECT_EQ(array->error, "e");
    EXPECT_EQ(array->files_per_second, 3.0f);

    // current_file and error may be absent and then read as empty, while unknown keys are skipped,
    // even with nested values.
    auto lean = deserialize_indexing_progress(
        R"({"stage":"s","files_found":1,"files_processed":1,"files_total":1,"chunks_created":0,)"
        R"("embeddings_created":0,"files_per_second":1,"estimated_remaining_secs":0,)"
        R"("extra":{"x":[1,2]},"more":[{}]})");
    ASSERT_TRUE(lean) << lean.error().message();
    EXPECT_FALSE(lean->current_file);
    EXPECT_FALSE(lean->error);
}

TEST(IndexingProgress, ReaderRefusesMalformedPayloads) {
    std::string base = kFullPayload;
    // Replaces the first place where `from` occurs. It has to occur in the payload, since
    // replace() throws when the position is npos.
    auto with = [&](std::string_view from, std::string_view to) {
        std::string text = base;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    // Each case breaks one rule, among them a missing or repeated field, a fraction or a negative
    // number for a count, text after the value, and arrays one element too short or too long. The
    // message is compared in full where one is given.
    struct Case {
        std::string text;
        std::string error;  // empty: any refusal
    } cases[] = {
        {with(R"(,"estimated_remaining_secs":3)", ""), "missing field `estimated_remaining_secs`"},
        {with(R"("files_found":10)", R"("files_found":3.0)"),
         "invalid type: floating point `3.0`, expected u64"},
        {with(R"("files_found":10)", R"("files_found":-1)"),
         "invalid value: integer `-1`, expected u64"},
        {with(R"("stage":"extracting")", R"("stage":null)"),
         "invalid type: null, expected a string"},
        {with(R"("files_per_second":2.5)", R"("files_per_second":"fast")"),
         "invalid type: string \"fast\", expected f32"},
        {with(R"("error":null)", R"("error":null,"stage":"again")"), "duplicate field `stage`"},
        {base + " {}", ""},
        {base + "x", ""},
        {R"(["s",1,2,3,4,5,null,null,1])",
         "invalid length 9, expected struct IndexingProgress with 10 elements"},
        {R"(["s",1,2,3,4,5,null,null,1,0,0])",
         "invalid length 11, expected fewer elements in array"},
        {R"("extracting")",
         "invalid type: string \"extracting\", expected struct IndexingProgress"},
        {std::string(129, '[') + std::string(129, ']'), ""},
    };
    for (const auto& c : cases) {
        auto read = deserialize_indexing_progress(c.text);
        ASSERT_FALSE(read) << c.text;
        if (!c.error.empty()) {
            EXPECT_EQ(read.error().message(), c.error) << c.text;
        }
    }
}

TEST(SweepProgress, RateAndEstimateFromTheStart) {
    // A default time point is enough, as the rate depends on the difference between the two times
    // alone.
    Clock::time_point start{};
    // With 30 of 100 files done in 7 s the rate is 30 / 7, about 4.29, and the 70 left need 16.3
    // s, cut to 16. An elapsed time of 500 microseconds counts as 0.001 s, which gives 25000 files
    // a second. Where more files are processed than the total, the estimate is 0 and does not wrap
    // around.
    struct Case {
        std::uint64_t total, processed;
        Clock::duration elapsed;
        float rate;
        std::uint64_t estimate;
    } cases[] = {
        {100, 0, seconds(3), 0.0f, 0},
        {100, 100, seconds(3), 100.0f / 3.0f, 0},
        {100, 30, seconds(7), 30.0f / 7.0f, 16},
        {1000, 25, seconds(2), 12.5f, 78},
        {100, 25, microseconds(500), 25.0f / 0.001f, 0},
        {100, 120, seconds(1), 120.0f, 0},
    };
    for (const auto& c : cases) {
        auto progress = sweep_progress(c.total, c.processed, "/f", start, start + c.elapsed);
        EXPECT_EQ(progress.stage, "sweeping");
        EXPECT_EQ(progress.files_found, c.total);
        EXPECT_EQ(progress.files_total, c.total);
        EXPECT_EQ(progress.files_processed, c.processed);
        EXPECT_EQ(progress.chunks_created, 0u);
        EXPECT_EQ(progress.current_file, "/f");
        EXPECT_FALSE(progress.error);
        EXPECT_FLOAT_EQ(progress.files_per_second, c.rate) << c.processed;
        EXPECT_EQ(progress.estimated_remaining_secs, c.estimate) << c.processed;
    }
}

TEST(FileTimeWindow, MedianRulesOfExtractingAndEmbeddingRecords) {
    FileTimeWindow window;
    // Four times are too few for an embedding rate, which stays 0; the fifth makes it 1 / 0.25 =
    // 4.
    for (int i = 0; i < 4; ++i) window.add(0.25);
    EXPECT_EQ(window.embedding_rate(), 0.0f);
    window.add(0.25);
    EXPECT_EQ(window.embedding_rate(), 4.0f);

    FileTimeWindow extracting;
    // 20 times whose 11th smallest (index 10) is 0.5 s.
    for (int i = 0; i < 10; ++i) extracting.add(0.1);
    for (int i = 0; i < 9; ++i) extracting.add(0.5);
    EXPECT_EQ(extracting.extracting(200, 100).files_per_second, 0.0f);  // 19 times
    // The twentieth time makes the rate known. The median is 0.5 s, so the rate is 2 files a
    // second and the 100 files left take 50 s.
    extracting.add(0.9);
    auto throughput = extracting.extracting(200, 100);
    EXPECT_EQ(throughput.files_per_second, 2.0f);
    EXPECT_EQ(throughput.estimated_remaining_secs, 50u);
    // With 10 processed of a total of 5 nothing is left; an unsigned subtraction would give a huge
    // number instead.
    EXPECT_EQ(extracting.extracting(5, 10).estimated_remaining_secs, 0u);

    // Only the newest 50 times count.
    for (int i = 0; i < 50; ++i) extracting.add(2.0);
    // Fifty times of 2 s fill the window, so the rate is 1 / 2 = 0.5.
    EXPECT_EQ(extracting.extracting(10, 0).files_per_second, 0.5f);
    FileTimeWindow zero;
    // A median of 0 gives rate 0 instead of a division by zero.
    for (int i = 0; i < 30; ++i) zero.add(0.0);
    EXPECT_EQ(zero.extracting(10, 0).files_per_second, 0.0f);
}

TEST(RunSecondsLeft, IsTheLongerOfReadingAndEmbeddingAndZeroWhileEitherIsUnknown) {
    struct Case {
        std::optional<std::uint64_t> reading;
        double chunks;
        std::optional<double> rate;
        std::uint64_t left;
    };
    // Embedding takes chunks / rate. With 500 chunks at 10 a second that is 50 s, longer than the
    // 0 s of reading; with 50 chunks it is 5 s, so the 100 s of reading win. A rate of 0 counts as
    // unknown, the same as an absent one, and gives 0.
    for (const Case c : {
             Case{std::nullopt, 500, 10.0, 0},  // too few files read to tell
             Case{30, 0, std::nullopt, 30},     // nothing waits for vectors
             Case{30, 100, std::nullopt, 0},    // no batch embedded yet
             Case{0, 500, 10.0, 50},            // the files are read, their chunks are not
             Case{100, 50, 10.0, 100},
             Case{20, 500, 0.0, 0},
         })
        EXPECT_EQ(run_seconds_left(c.reading, c.chunks, c.rate), c.left)
            << c.reading.value_or(99999) << " " << c.chunks;
}

TEST(ReportProgress, KeepsTheNewestRecordAndBroadcastsIt) {
    std::vector<std::string> sent;
    auto last = std::make_shared<LastProgress>();
    // The callback and `last` are separate outlets: the callback sees both records, while `last`
    // holds just the newer one afterwards.
    ProgressReporter reporter{
        [&](const IndexingProgress& p) { sent.push_back(test::wire_text(p)); }, last};
    report_progress(reporter, {.stage = "discovering", .current_file = "/a"});
    report_progress(reporter, {.stage = "complete", .files_found = 9});
    ASSERT_EQ(sent.size(), 2u);
    ASSERT_TRUE(last->get());
    EXPECT_EQ(last->get()->stage, "complete");
    EXPECT_EQ(last->get()->files_found, 9u);
}

TEST(WatcherEvent, WritesThePayload) {
    EXPECT_EQ(
        test::wire_text(WatcherEvent{.event_type = "reindexing", .path = {}, .files_processed = 3}),
        R"({"event_type":"reindexing","path":null,"files_processed":3})");
    // The byte FF can't occur in UTF-8, so the writer puts U+FFFD in its place, the bytes EF BF
    // BD, and the payload stays valid text.
    EXPECT_EQ(test::wire_text(
                  WatcherEvent{.event_type = "reindexed", .path = "/x\xFF", .files_processed = 1}),
              "{\"event_type\":\"reindexed\",\"path\":\"/x\xEF\xBF\xBD\",\"files_processed\":1}");
}

}  // namespace
}  // namespace app_lib::indexer
