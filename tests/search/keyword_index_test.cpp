#include <gtest/gtest.h>

#include <random>

#include "search/keyword_index.h"
#include "search/keyword_ranking.h"
#include "search/query_terms.h"
#include "support/keyword_term_stats.h"

namespace app_lib::search {
namespace {

std::vector<db::ChunkRow> chunks_of(std::initializer_list<std::string> texts) {
    std::vector<db::ChunkRow> chunks;
    for (const auto& text : texts) {
        db::ChunkRow chunk;
        chunk.text = text;
        chunks.push_back(chunk);
    }
    return chunks;
}

std::uint32_t count_of(const Bm25Index& index, std::size_t doc, std::string_view term) {
    const auto id = index.find(term);
    return id ? index.count_in(doc, *id) : 0;
}

TEST(Bm25Index, DocumentsLengthsAndFrequencies) {
    std::string zz;
    for (int i = 0; i < 300; ++i) zz += "zz ";
    const auto many = chunks_of({"a b", "tax tax Tax return", "tax office snake_case_id", zz});
    const Bm25Index index = bm25_corpus_stats(many, 7);
    EXPECT_EQ(index.doc_count(), 4u);
    EXPECT_EQ(index.generation(), 7u);
    EXPECT_EQ(index.length(0), 2.0);
    Bm25Index::DocumentTerms first;
    index.document_terms(0, first);
    EXPECT_TRUE(first.ids.empty());
    EXPECT_EQ(index.length(2), 3.0);  // words, not terms
    EXPECT_EQ(count_of(index, 1, "tax"), 3u);
    EXPECT_EQ(count_of(index, 2, "snake_case_id"), 1u);
    EXPECT_EQ(count_of(index, 2, "case"), 1u);
    EXPECT_EQ(count_of(index, 3, "zz"), 300u);
    EXPECT_EQ(index.doc_freq(*index.find("tax")), 2u);
    EXPECT_FALSE(index.find("a"));
    EXPECT_DOUBLE_EQ(index.avg_doc_len(), (2.0 + 4 + 3 + 300) / 4);
    // tax return office snake case id snake_case_id zz
    EXPECT_EQ(index.unique_terms(), 8u);

    const std::vector<std::string> terms = {"tax", "zz", "nothing"};
    const TermStats stats = index.term_stats(terms);
    EXPECT_EQ(stats.chunk_count, 4u);
    EXPECT_EQ(stats.document_frequency.at("tax"), 2u);
    EXPECT_FALSE(stats.document_frequency.contains("nothing"));
    EXPECT_EQ(index.count_documents_with_any(terms, 400), 3u);
    EXPECT_EQ(index.count_documents_with_any(terms, 2), 2u);
}

TEST(Bm25Index, EmptyChunkListHasAverageOne) {
    const Bm25Index index = bm25_corpus_stats({}, 3);
    EXPECT_EQ(index.doc_count(), 0u);
    EXPECT_EQ(index.avg_doc_len(), 1.0);
    EXPECT_EQ(index.unique_terms(), 0u);
    EXPECT_EQ(index.generation(), 3u);
}

// Offsets are kept in 32 bits while they fit; past 4 GB they stay whole.
TEST(OffsetArray, ReadsBackWhatItWasGivenInEitherWidth) {
    for (const std::uint64_t last : {std::uint64_t{100}, std::uint64_t{1} << 33}) {
        const IndexArray<std::uint64_t> given{0, 10, 10, 70, last};
        const OffsetArray offsets(given);
        ASSERT_EQ(offsets.size(), given.size());
        for (std::size_t i = 0; i < given.size(); ++i) EXPECT_EQ(offsets[i], given[i]) << last;
        EXPECT_EQ(offsets.back(), last);
        EXPECT_EQ(offsets.memory_bytes(), given.size() * (last > UINT32_MAX ? 8u : 4u));
        for (const auto& [value, at] : std::vector<std::pair<std::uint64_t, std::size_t>>{
                 {0, 0}, {9, 0}, {10, 2}, {69, 2}, {70, 3}, {last - 1, 3}, {last, 4}})
            EXPECT_EQ(offsets.last_at_or_below(value), at) << value << " of " << last;
    }
}

// A corpus with a skewed vocabulary, mixed case, joined words, accents,
// planted phrases and chunks of every length class.
std::vector<db::ChunkRow> generated_corpus(std::size_t count) {
    const std::vector<std::string> vocabulary = {
        "the",    "and",         "invoice",       "invoices",  "Invoice",  "recieved", "received",
        "report", "getUserName", "snake_case_id", "Übergröße", "café",     "naïve",    "alpha",
        "beta",   "gamma",       "delta",         "quarterly", "quartely", "budget",   "budgets",
        "tax",    "taxes",       "résumé",        "Straße",    "data",     "database", "datum",
        "x",      "y",           "İnvoice",       "ınvoice"};
    std::mt19937 rng(7);
    std::vector<db::ChunkRow> chunks;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t words = std::uniform_int_distribution<std::size_t>(3, 90)(rng);
        std::string text;
        for (std::size_t w = 0; w < words; ++w) {
            // Zipf-like: low indices far more often.
            const double u = std::uniform_real_distribution<double>(0, 1)(rng);
            const auto pick = static_cast<std::size_t>(std::pow(u, 3.0) * vocabulary.size());
            text += (w ? (rng() % 7 == 0 ? ", " : " ") : "") + vocabulary[pick];
        }
        if (i % 11 == 0) text += " alpha beta";
        if (i % 17 == 0) text += " Quarterly Budget report";
        // Phrases that end or begin inside a longer term.
        if (i % 13 == 0) text += " snake_case_id delta the naïve";
        db::ChunkRow chunk;
        chunk.id = static_cast<std::int64_t>(i + 1);
        chunk.text = std::move(text);
        chunks.push_back(std::move(chunk));
    }
    return chunks;
}

std::vector<ScoredChunk> ranked(const KeywordQuery& query, const std::vector<db::ChunkRow>& chunks,
                                const Bm25Index* index, std::size_t limit = SIZE_MAX) {
    std::vector<ScoredChunk> out;
    rank_keyword_chunks(query, chunks, index, std::nullopt, [&](const ScoredChunk& chunk) {
        out.push_back(chunk);
        return out.size() < limit;
    });
    return out;
}

// The index's ranking of each query, cut at each limit, is the plain
// tokenizing ranking's front, chunk for chunk and score for score.
void expect_index_ranks_as_tokenizing(const std::vector<db::ChunkRow>& chunks,
                                      const Bm25Index& index,
                                      std::initializer_list<const char*> texts,
                                      std::initializer_list<std::size_t> limits) {
    for (const char* text : texts) {
        const std::vector<std::string> terms = split_terms(text);
        const KeywordQuery query =
            make_keyword_query(terms, index.term_stats(terms), std::string(text), false);
        const auto tokenized = ranked(query, chunks, nullptr);
        for (const std::size_t limit : limits) {
            const auto with_index = ranked(query, chunks, &index, limit);
            ASSERT_EQ(with_index.size(), std::min(limit, tokenized.size())) << text;
            for (std::size_t i = 0; i < with_index.size(); ++i) {
                ASSERT_EQ(with_index[i].position, tokenized[i].position) << text << " at " << i;
                ASSERT_EQ(with_index[i].score, tokenized[i].score) << text << " at " << i;
            }
        }
    }
}

TEST(RankKeywordChunks, IndexAndTokenizingAgreeExactly) {
    const auto chunks = generated_corpus(3000);
    const Bm25Index index = bm25_corpus_stats(chunks, 0);
    for (const char* text : {"the",
                             "invoice",
                             "alpha beta",
                             "Alpha Beta",
                             "quarterly budget report",
                             "taxes",
                             "invo",
                             "recieved budget",
                             "quartely budgets",
                             "übergröße",
                             "CAFÉ naive",
                             "get_user",
                             "snake case",
                             "nothing matches zzz",
                             "the and tax data delta gamma",
                             "datum x y",
                             "İnvoice report",
                             "invoice, report",
                             "(tax) taxes",
                             "case_id delta",
                             "ake_case_id delta",
                             "the na",
                             "quarterly budg"}) {
        const std::vector<std::string> terms = split_terms(text);
        const TermStats from_index = index.term_stats(terms);
        const TermStats from_chunks = test::keyword_term_stats(chunks, terms);
        ASSERT_EQ(from_index.document_frequency, from_chunks.document_frequency) << text;
        ASSERT_EQ(from_index.average_length, from_chunks.average_length);
        for (bool fuzzy : {false, true}) {
            const KeywordQuery query =
                make_keyword_query(terms, from_index, std::string(text), fuzzy);
            const auto with_index = ranked(query, chunks, &index);
            const auto tokenized = ranked(query, chunks, nullptr);
            ASSERT_EQ(with_index.size(), tokenized.size()) << text << " fuzzy " << fuzzy;
            for (std::size_t i = 0; i < with_index.size(); ++i) {
                ASSERT_EQ(with_index[i].position, tokenized[i].position) << text << " at " << i;
                ASSERT_EQ(with_index[i].score, tokenized[i].score) << text << " at " << i;
            }
            // A walk stopped early sees the front of the same list.
            const auto front = ranked(query, chunks, &index, 5);
            ASSERT_EQ(front.size(), std::min<std::size_t>(5, tokenized.size()));
            for (std::size_t i = 0; i < front.size(); ++i) {
                EXPECT_EQ(front[i].position, tokenized[i].position);
            }
        }
    }
}

TEST(RankKeywordChunks, WalksOfEveryDepthStayExact) {
    // Enough chunks that a pass keeps only part of the candidates and the
    // walk stops inside the first pass, in a later one or at the end.
    const auto chunks = generated_corpus(40000);
    const Bm25Index index = bm25_corpus_stats(chunks, 0);
    expect_index_ranks_as_tokenizing(
        chunks, index,
        {"the", "alpha beta", "the and", "quarterly budget report", "the and tax data",
         "delta the naïve", "budget zzz", "tax report"},
        {std::size_t{1}, std::size_t{180}, std::size_t{3000}, SIZE_MAX});
}

TEST(RankKeywordChunks, PhrasesOfARareAndACommonTermStayExact) {
    // The phrase's rare term in a few chunks far apart, its common one in
    // nearly all, one chunk holding the rare term more than 255 times, and
    // the rare term on both sides of the common one.
    std::vector<db::ChunkRow> chunks(40000);
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        std::string& text = chunks[i].text;
        text = i % 5 == 4 ? "other words here" : "the words of chunk " + std::to_string(i % 7);
        if (i % 997 == 3) text += " zephyr the end";
        if (i % 1499 == 5) text += " the zephyr words";
        if (i % 3001 == 7) text += " zephyr alone";
    }
    for (int k = 0; k < 300; ++k) chunks[20000].text += " zephyr";
    chunks[20000].text += " zephyr the";
    const Bm25Index index = bm25_corpus_stats(chunks, 0);
    expect_index_ranks_as_tokenizing(chunks, index,
                                     {"zephyr the", "the zephyr", "zephyr the end", "words zephyr"},
                                     {std::size_t{1}, std::size_t{30}, SIZE_MAX});
}

TEST(RankKeywordChunks, ChunksHoldingOnlyTheCommonTermStayRanked) {
    // A rare term in few chunks and a common one repeated up to eleven times
    // in chunks of every length: past the rare term's chunks the ranking is
    // decided by the common term's counts, so a walk that stops reading its
    // postings too soon loses chunks.
    std::vector<db::ChunkRow> chunks(40000);
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        std::string& text = chunks[i].text;
        for (std::size_t w = 0; w < 20 + (i * 7) % 300; ++w) text += "filler ";
        if (i % 2 == 0) {
            for (std::size_t k = 0; k <= i % 11; ++k) text += " common";
        }
        if (i % 800 == 0) text += " rare common";
    }
    const Bm25Index index = bm25_corpus_stats(chunks, 0);
    expect_index_ranks_as_tokenizing(chunks, index,
                                     {"rare common", "common rare", "rare common absent"},
                                     {std::size_t{1}, std::size_t{180}, std::size_t{3000}});
}

TEST(RankKeywordChunks, PhrasesOfCommonWordsStayExact) {
    // A few words in nearly every chunk, in random order: each pair of them
    // stands side by side in many chunks, the whole phrase in few, so the
    // chunks holding it run out before the walk ends and the rest is ranked
    // with the phrase already settled for the chunks it could lift.
    const std::vector<std::string> words = {"the", "of", "and", "to", "in", "is", "it", "on"};
    std::mt19937 rng(11);
    std::vector<db::ChunkRow> chunks(40000);
    for (db::ChunkRow& chunk : chunks) {
        const std::size_t length = std::uniform_int_distribution<std::size_t>(2, 60)(rng);
        for (std::size_t w = 0; w < length; ++w) {
            chunk.text += (w ? " " : "") + words[std::min(rng() % 8, rng() % 8)];
        }
    }
    const Bm25Index index = bm25_corpus_stats(chunks, 0);
    expect_index_ranks_as_tokenizing(
        chunks, index, {"the of and", "of the", "in it on", "the and to of", "is on"},
        {std::size_t{1}, std::size_t{180}, std::size_t{3000}, SIZE_MAX});
}

TEST(RankKeywordChunks, PhrasesWhoseEdgesBeginOrEndHundredsOfTermsStayExact) {
    // Hundreds of terms end with the phrase's first run or begin with its
    // last, as a common word's identifiers do: too many for the gate to list.
    std::vector<db::ChunkRow> chunks(6000);
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        std::string& text = chunks[i].text;
        text = "minutes " + std::to_string(i % 400) + "_gozu wajo_" + std::to_string(i % 350) +
               " of the day";
        if (i % 7 == 0) text += " gozu wajo";
        if (i % 11 == 0) text += " gozu wajox";
        if (i % 13 == 0) text += " x_gozu wajo_1 end";
    }
    const Bm25Index index = bm25_corpus_stats(chunks, 0);
    expect_index_ranks_as_tokenizing(
        chunks, index,
        {"gozu wajo", "gozu waj", "ozu wajo", "gozu wajo_1", "3_gozu wajo", "wajox gozu"},
        {std::size_t{1}, std::size_t{180}, SIZE_MAX});
}

TEST(RankKeywordChunks, EqualScoresKeepSnapshotOrderAndCancelStopsTheWalk) {
    // Enough postings to score on several threads, with ties across them.
    std::vector<db::ChunkRow> chunks(40000);
    for (auto& chunk : chunks) chunk.text = "same words in every chunk";
    const Bm25Index index = bm25_corpus_stats(chunks, 0);
    for (const char* text : {"words", "words in every"}) {
        const std::vector<std::string> terms = split_terms(text);
        const KeywordQuery tied = make_keyword_query(terms, index.term_stats(terms), text, false);
        const auto all = ranked(tied, chunks, &index);
        ASSERT_EQ(all.size(), chunks.size()) << text;
        for (std::size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i].position, i) << text;
    }
    const std::vector<std::string> terms = split_terms("words");
    const KeywordQuery query = make_keyword_query(terms, index.term_stats(terms), "words", false);

    runtime::CancelFlag cancel;
    cancel.cancel();
    for (const Bm25Index* with : {&index, static_cast<const Bm25Index*>(nullptr)}) {
        std::size_t visited = 0;
        rank_keyword_chunks(query, chunks, with, cancel, [&](const ScoredChunk&) {
            ++visited;
            return true;
        });
        EXPECT_EQ(visited, 0u);
    }
}

}  // namespace
}  // namespace app_lib::search
