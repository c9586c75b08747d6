/*
 * Checks the pieces that make a search result out of a file row and a chunk: the snippet cut
 * around the query words, the relevance label, the category factor and the builders for keyword,
 * semantic and name hits. The free functions are tested on plain values. The builders share the
 * HitBuilders fixture, where three files with one chunk apiece stand at the same index in files_
 * and chunks_.
 */
#include <gtest/gtest.h>

#include "search/chunk_texts.h"
#include "search/hit_records.h"

namespace app_lib::search {
namespace {

// With lorem the text takes 6 * count - 1 bytes, so 25 words fill 149 bytes; the snippet tests
// rest on that.
std::string words(std::size_t count, const std::string& word = "lorem") {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += (i ? " " : "") + word;
    return text;
}

TEST(MakeSnippet, WindowsAroundTheTerms) {
    const std::string exact(150, 'a');
    EXPECT_EQ(make_snippet(exact, "a", 150), exact);

    // The only term at byte 10: the window starts at 0 and the rest is cut.
    std::string early = "0123456789target " + std::string(383, 'x');
    ASSERT_EQ(early.size(), 400u);
    const std::string snippet = make_snippet(early, "target", 150);
    EXPECT_TRUE(snippet.starts_with("0123456789target"));
    EXPECT_TRUE(snippet.ends_with("..."));
    // The limit of 150 covers the text alone; the three dots come on top.
    EXPECT_EQ(snippet.size(), 153u);

    // A later window moves to just after the next blank, even at a word's start.
    const std::string late = words(40) + " needle " + words(40);
    // The word needle starts at byte 240, after 239 bytes of lorem and a blank, so a 150-byte
    // window around it is cut on both sides.
    const std::string cut = make_snippet(late, "needle", 150);
    EXPECT_TRUE(cut.starts_with("...")) << cut;
    EXPECT_NE(cut.find("needle"), std::string::npos);
    EXPECT_TRUE(cut.ends_with("...")) << cut;

    // No terms (one-letter words) or no occurrence: the opening bytes.
    const std::string head = make_snippet(words(60), "a b", 150);
    EXPECT_EQ(head, words(25) + "...");  // the first 150 bytes, trimmed
    EXPECT_EQ(make_snippet(words(60), "absent", 150), head);
}

// Each repeated word takes 10 bytes and a blank, so 13 of them end at byte 143, and a plain cut at
// byte 150 would fall inside the fourth letter of the next word. The empty query and the absent
// word take that opening cut; the third query tests a window further on.
TEST(MakeSnippet, CutsOnlyAtCharacterBoundaries) {
    const std::string cyrillic = words(60, "слово") + " ключ " + words(60, "слово");
    for (const char* query : {"ключ", "", "нет"}) {
        const std::string snippet = make_snippet(cyrillic, query, 150);
        std::string body = snippet;
        if (body.starts_with("...")) body.erase(0, 3);
        if (body.ends_with("...")) body.erase(body.size() - 3);
        // Every piece of the body is whole two-byte letters or blanks.
        for (std::size_t i = 0; i < body.size();) {
            const auto byte = static_cast<unsigned char>(body[i]);
            // Bytes of the form 10xxxxxx continue a UTF-8 character, so one found where a letter
            // should begin means the cut split a letter.
            ASSERT_NE(byte & 0xC0, 0x80) << query << " at " << i;
            i += byte < 0x80 ? 1 : 2;
        }
    }
}

TEST(RelevanceLabel, Thresholds) {
    // Both limits are strict: 0.7 of the best is still medium and 0.3 is low. A best score of zero
    // or less gives low, even for a score of 5.0.
    const struct {
        double score, best;
        Relevance label;
    } cases[] = {{0.71, 1.0, Relevance::high},   {0.7, 1.0, Relevance::medium},
                 {0.31, 1.0, Relevance::medium}, {0.3, 1.0, Relevance::low},
                 {5.0, 0.0, Relevance::low},     {1.0, -1.0, Relevance::low}};
    for (const auto& c : cases) EXPECT_EQ(relevance_label(c.score, c.best), c.label) << c.score;
}

TEST(CategoryIntentBoost, FactorsPerCategoryAndIntent) {
    EXPECT_EQ(category_intent_boost("jpg", QueryIntent::visual), 2.0);
    EXPECT_EQ(category_intent_boost("jpg", QueryIntent::code), 0.3);
    EXPECT_EQ(category_intent_boost("mp3", QueryIntent::visual), 1.5);
    EXPECT_EQ(category_intent_boost("pdf", QueryIntent::document), 2.0);
    EXPECT_EQ(category_intent_boost("rs", QueryIntent::document), 0.5);
    EXPECT_EQ(category_intent_boost("rs", QueryIntent::code), 2.0);
    // Upper case is not folded here, so a caller has to lower the extension first to get the
    // factor 2.0.
    EXPECT_EQ(category_intent_boost("PDF", QueryIntent::document), 1.0);
    EXPECT_EQ(category_intent_boost("", QueryIntent::visual), 1.0);
    EXPECT_EQ(category_intent_boost("jpg", QueryIntent::neutral), 1.0);
}

class HitBuilders : public ::testing::Test {
  protected:
    HitBuilders() {
        files_.push_back(file(1, "/logs/Server.LOG", "LOG"));
        files_.push_back(file(2, "/mail/note.eml", "eml"));
        files_.push_back(file(3, "C:\\docs\\note.txt", "txt"));
        chunks_.push_back(chunk(10, 1, "server started on port"));
        chunks_.push_back(chunk(20, 2, words(15)));
        chunks_.push_back(chunk(30, 3, words(15)));
        chunks_[2].source_location = R"({"type":"page","value":3})";
        snapshot_ = SnapshotFiles(std::vector<SnapshotFile>(files_.begin(), files_.end()));
    }
    static db::FileRow file(std::int64_t id, std::string path, std::string extension) {
        db::FileRow row;
        row.id = id;
        // Cut before path is moved from on the next line, after which its content is unspecified.
        row.filename = path.substr(path.find_last_of("/\\") + 1);
        row.path = std::move(path);
        row.extension = std::move(extension);
        row.modified_at = "2024-01-01T00:00:00+00:00";
        row.size_bytes = 42;
        return row;
    }
    static db::ChunkRow chunk(std::int64_t id, std::int64_t file_id, std::string text) {
        db::ChunkRow row;
        row.id = id;
        row.file_id = file_id;
        row.chunk_index = id / 10;
        row.text = std::move(text);
        return row;
    }
    // Rebuilding views_ destroys the RowChunkTexts of the call before, so use a returned pointer
    // only until the next call of view_of or view. The new one is kept in the fixture so that it
    // outlives this function.
    const db::ChunkView* view_of(std::size_t i) {
        views_ = std::make_unique<RowChunkTexts>(chunks_);
        return views_->chunk(i);
    }
    const db::ChunkView& view(std::size_t i) { return *view_of(i); }
    std::vector<db::FileRow> files_;
    std::vector<db::ChunkRow> chunks_;
    SnapshotFiles snapshot_;
    std::unique_ptr<RowChunkTexts> views_;
};

// The log file drops from 2.0 to 0.3 and gets no document factor for LOG, while the txt file
// doubles to 4.0. Its chunk of 15 words is not damped here, as it is for semantic hits.
TEST_F(HitBuilders, KeywordHitLowersLogFilesAndAppliesTheCategory) {
    const SearchResult hit =
        keyword_hit_result(files_[0], view(0), QueryIntent::document, "server", 2.0);
    EXPECT_DOUBLE_EQ(hit.score, 2.0 * 0.15);
    EXPECT_EQ(hit.match_type, MatchType::content);
    EXPECT_EQ(hit.relevance, Relevance::medium);
    EXPECT_EQ(hit.chunk_text, "server started on port");
    EXPECT_EQ(hit.extension, "LOG");
    EXPECT_EQ(hit.matching_chunk_count, 1u);

    const SearchResult text_hit =
        keyword_hit_result(files_[2], view(2), QueryIntent::document, "lorem", 2.0);
    EXPECT_DOUBLE_EQ(text_hit.score, 4.0);
    EXPECT_EQ(text_hit.source_location, chunks_[2].source_location);
}

// Comparing addresses shows that the result points into the snapshot and is no copy. An unknown id
// and a file the filters reject both give null.
TEST_F(HitBuilders, MatchingFilesAreThoseOfTheSnapshotThatPassTheFilters) {
    EXPECT_EQ(matching_file(snapshot_, 1, {}), &snapshot_[0]);
    EXPECT_EQ(matching_file(snapshot_, 99, {}), nullptr);
    SearchFilters only_pdf;
    only_pdf.file_types = {"pdf"};
    EXPECT_EQ(matching_file(snapshot_, 1, only_pdf), nullptr);
}

// Both chunks hold the same 15 words at the same similarity: the mail keeps 0.8, the txt file
// falls to about 0.16. The expected values start from 0.8f because that float is not equal to the
// double 0.8.
TEST_F(HitBuilders, SemanticHitDampsShortChunksExceptMail) {
    const SearchResult mail = semantic_hit_result(files_[1], view(1), "q", {20, 2, 0.8f});
    const SearchResult text = semantic_hit_result(files_[2], view(2), "q", {30, 3, 0.8f});
    EXPECT_DOUBLE_EQ(mail.score, static_cast<double>(0.8f));
    EXPECT_DOUBLE_EQ(text.score, static_cast<double>(0.8f) * 0.2);
    EXPECT_EQ(text.match_type, MatchType::semantic);
}

TEST_F(HitBuilders, NameHitsShowTheExactChunkOrThePath) {
    const NameCandidate candidates[] = {{&snapshot_[1], 2, 60.0}, {&snapshot_[2], 3, 30.0}};
    // Only file 2 has an exact chunk, so file 3 falls back to its path, with chunk index 0 and no
    // location although its own chunk row has one. view_of is called just once here, which keeps
    // the pointer usable below.
    const ChunksById exact = {{2, view_of(1)}};
    std::vector<SearchResult> out;
    name_hit_result(candidates, exact, "lorem", out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].match_type, MatchType::exact);
    EXPECT_EQ(out[0].chunk_index, 2);
    EXPECT_EQ(out[0].relevance, Relevance::high);
    EXPECT_EQ(out[0].score, 60.0);
    EXPECT_EQ(out[1].match_type, MatchType::filename);
    EXPECT_EQ(out[1].chunk_text, "File: C:/docs/note.txt");
    EXPECT_EQ(out[1].chunk_index, 0);
    EXPECT_FALSE(out[1].source_location);
}

}  // namespace
}  // namespace app_lib::search
