/*
 * Checks that a keyword index grown by merging equals one built at once from the resulting chunks,
 * and that a saved index loads back unchanged or is refused with a telling error. Seeded random
 * chunks are indexed by bm25_corpus_stats; the merge tests pass that index, a set of removed file
 * ids and newly tokenized chunks to merge_keyword_index, and expect_same_index compares the
 * outcome with a second build. Documents stand in the order of their chunk ids, so chunks of new
 * files take ids above the existing ones. The file tests work in a temporary directory and alter
 * the saved bytes to provoke load errors.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <unordered_set>

#include <omp.h>

#include "search/keyword_index.h"
#include "search/keyword_index_build.h"
#include "search/keyword_index_file.h"
#include "search/query_terms.h"
#include "security/blob_crypto.h"
#include "support/db_test_database.h"
#include "support/temp_dir.h"

namespace app_lib::search {
namespace {

// Chunks of `files` files of mixed words (joined, cased, accented, repeated
// past 255), ids ascending from `first_id`.
std::vector<db::ChunkRow> corpus(std::size_t files, std::int64_t first_id, unsigned seed,
                                 std::int64_t first_file = 1) {
    const std::vector<std::string> words = {
        "the",  "and",    "invoice", "Invoice", "getUserName", "snake_case_id", "Übergröße",
        "café", "naïve",  "alpha",   "beta",    "quarterly",   "budget",        "İnvoice",
        "x",    "report", "tax",     "taxes",   "MediaType",   "media",         "type"};
    // A fixed seed gives the same chunks on each run, so a failure can be repeated.
    std::mt19937 rng(seed);
    std::vector<db::ChunkRow> chunks;
    std::int64_t id = first_id;
    for (std::size_t f = 0; f < files; ++f) {
        // One to three chunks per file, so ids reach at most first_id + 3 * files - 1. Callers
        // need that bound to choose a second id range that does not overlap: 400 files from id 1
        // end by 1200, well below 100000.
        const std::size_t count = 1 + rng() % 3;
        for (std::size_t c = 0; c < count; ++c) {
            db::ChunkRow chunk;
            chunk.id = id++;
            chunk.file_id = first_file + static_cast<std::int64_t>(f);
            chunk.chunk_index = static_cast<std::int64_t>(c);
            const std::size_t length = rng() % 80;
            for (std::size_t w = 0; w < length; ++w)
                chunk.text +=
                    (w ? (rng() % 5 == 0 ? ", " : " ") : "") + words[rng() % words.size()];
            if (rng() % 40 == 0)
                for (int k = 0; k < 300; ++k) chunk.text += " tax";
            chunks.push_back(std::move(chunk));
        }
    }
    return chunks;
}

// Every answer the index gives, compared between two indexes.
void expect_same_index(const Bm25Index& a, const Bm25Index& b) {
    // The sizes must agree before the loops below use positions and term ids of `a` to read `b`. A
    // failed ASSERT leaves this helper only; the calling test goes on.
    ASSERT_EQ(a.doc_count(), b.doc_count());
    ASSERT_EQ(a.unique_terms(), b.unique_terms());
    // Compared exactly, not within a tolerance: a merge has to arrive at the very same double as a
    // build.
    EXPECT_EQ(a.avg_doc_len(), b.avg_doc_len());
    EXPECT_EQ(a.generation(), b.generation());
    for (Bm25Index::TermId id = 0; id < a.unique_terms(); ++id) {
        // The same id must name the same term in both indexes, so a merge has to number its terms
        // as a build does, not merely hold the same set.
        ASSERT_EQ(a.term(id), b.term(id));
        ASSERT_EQ(a.doc_freq(id), b.doc_freq(id)) << a.term(id);
        EXPECT_EQ(a.term_size(id), b.term_size(id));
        Bm25Index::PostingCursor x(a, id), y(b, id);
        // Stops at the end of the shorter list; the check after the loop then catches postings
        // left over in the other.
        for (; !x.done() && !y.done(); x.next(), y.next()) {
            ASSERT_EQ(x.doc(), y.doc()) << a.term(id);
            ASSERT_EQ(x.count(), y.count()) << a.term(id);
        }
        EXPECT_TRUE(x.done() && y.done()) << a.term(id);
    }
    Bm25Index::DocumentTerms x, y;
    // The cursors above read from term to documents; this reads the other direction, from document
    // to terms, which must agree as well.
    for (std::size_t doc = 0; doc < a.doc_count(); ++doc) {
        ASSERT_EQ(a.chunk_id(doc), b.chunk_id(doc));
        ASSERT_EQ(a.file_id(doc), b.file_id(doc));
        ASSERT_EQ(a.length(doc), b.length(doc));
        a.document_terms(doc, x);
        b.document_terms(doc, y);
        ASSERT_EQ(x.ids, y.ids) << doc;
        ASSERT_EQ(x.counts, y.counts) << doc;
        ASSERT_EQ(x.whole_runs, y.whole_runs) << doc;
    }
    // The pair filters, through every bit.
    for (std::uint64_t bits = 0; bits < 2048; ++bits) {
        // The low 11 bits hold `bits`, the next 11 hold bits * 7 mod 2048. As 7 is odd, each half
        // takes every value from 0 to 2047 once. For bits = 300 the upper half is 2100 - 2048 =
        // 52.
        const std::uint64_t pair = bits | (bits * 7 % 2048) << 11;
        // Fresh zeroed bitmaps for each pair, since the call adds documents to what the bitmap
        // already holds.
        std::vector<std::uint64_t> in_a(a.doc_bitmap_words()), in_b(b.doc_bitmap_words());
        a.add_documents_holding_adjacent(pair, in_a);
        b.add_documents_holding_adjacent(pair, in_b);
        ASSERT_EQ(in_a, in_b) << bits;
    }
    // Accepts every term, so the ending alone decides; the limit of 1000 is far above the number
    // of terms here with such endings.
    const auto any = [](std::string_view) { return true; };
    for (const char* part : {"ice", "ta", "e", "name"})
        EXPECT_EQ(a.terms_ending_with(part, 1000, any), b.terms_ending_with(part, 1000, any));
}

// Takes a copy, so the caller's list keeps its order. Ids must be unique, because std::sort does
// not keep the order of equal ones.
std::vector<db::ChunkRow> sorted(std::vector<db::ChunkRow> chunks) {
    std::sort(chunks.begin(), chunks.end(),
              [](const db::ChunkRow& x, const db::ChunkRow& y) { return x.id < y.id; });
    return chunks;
}

TEST(KeywordIndexMerge, AMergedIndexIsTheIndexABuildOfTheResultGives) {
    std::vector<db::ChunkRow> base_chunks = corpus(400, 1, 3);
    // Terms no new chunk holds, in one block of postings and in several:
    // held by the first documents only, and by the first to the last.
    for (std::size_t i = 0; i < 300; ++i)
        base_chunks[i].text += i < 3 ? " earlyword" : " earlyblock";
    for (std::size_t i = 0; i < base_chunks.size(); i += 3) base_chunks[i].text += " everywhere";
    base_chunks.front().text += " firstandlast";
    base_chunks.back().text += " firstandlast";
    // Built with generation 7 while the merge below is given 9, so a merge that kept the base's
    // generation would fail the comparison.
    const Bm25Index base = bm25_corpus_stats(base_chunks, 7);

    // Files go from the first on, or only late ones (the documents before
    // them keep their places), or none; new ones come (later ids), and one
    // file's chunks come back under their own ids, as text rewritten in place does.
    for (const std::int64_t first_gone : {1, 300, 401}) {
        SCOPED_TRACE(first_gone);
        std::unordered_set<std::int64_t> removed;
        // Every ninth file: 1, 10, ... 397 in the first round, 300, 309, ... 399 in the second.
        // Starting at 401 the loop adds nothing.
        for (std::int64_t file = first_gone; file <= 400; file += 9) removed.insert(file);
        std::vector<db::ChunkRow> added = corpus(60, 100000, 5, 1000);
        std::vector<db::ChunkRow> batch;
        // Copies each chunk, because its text is replaced and the later rounds need base_chunks
        // unchanged.
        for (db::ChunkRow chunk : base_chunks) {
            // This file is itself in `removed`: for first_gone = 1 it is file 10. Its old chunks
            // therefore leave the base while the batch brings the same ids back. For 401 it would
            // be file 410, which does not exist, so the batch holds new files only.
            if (chunk.file_id != first_gone + 9) continue;
            chunk.text = "rewritten words in place with snake_case_id";
            batch.push_back(std::move(chunk));
        }
        // Rewritten chunks go first, which keeps the batch in ascending id order.
        batch.insert(batch.end(), added.begin(), added.end());

        std::vector<db::ChunkRow> expected;
        for (const db::ChunkRow& chunk : base_chunks)
            if (!removed.contains(chunk.file_id)) expected.push_back(chunk);
        expected.insert(expected.end(), batch.begin(), batch.end());
        // The rewritten chunks were appended after the kept ones, but their ids belong between
        // them, so the list is sorted before the build.
        expected = sorted(std::move(expected));

        const Bm25Index merged = merge_keyword_index(base, removed, tokenize_chunks(batch), 9);
        expect_same_index(merged, bm25_corpus_stats(expected, 9));
        // New chunks have the highest ids and so take the last places; the first of them comes
        // right after the documents that were kept or rewritten.
        EXPECT_EQ(merged.position_of(added.front().id), expected.size() - added.size());
        // The first chunk belongs to file 1, which is removed only in the round that starts at 1;
        // its id must then have no position.
        EXPECT_EQ(merged.position_of(base_chunks.front().id).has_value(), first_gone > 1);
    }
}

TEST(KeywordIndexMerge, ABuildInBatchesIsOneBuild) {
    const std::vector<db::ChunkRow> chunks = corpus(700, 1, 11);
    Bm25Index grown = bm25_corpus_stats({}, 4);
    // Cuts by chunk count and not by file, so a file's chunks may be split between two batches.
    // The last batch holds whatever remains.
    for (std::size_t at = 0; at < chunks.size(); at += 333) {
        const std::span<const db::ChunkRow> part(chunks.data() + at,
                                                 std::min<std::size_t>(333, chunks.size() - at));
        grown = merge_keyword_index(grown, {}, tokenize_chunks(part), 4);
    }
    expect_same_index(grown, bm25_corpus_stats(chunks, 4));
}

// Large enough that each step of a merge is cut into pieces on several
// threads; on one thread, the same index comes out.
TEST(KeywordIndexMerge, ThreadsChangeNothingInAMerge) {
    std::vector<db::ChunkRow> base_chunks = corpus(6000, 1, 13);
    for (std::size_t i = 0; i < base_chunks.size(); ++i)
        base_chunks[i].text += " n" + std::to_string(i % 4999);
    std::unordered_set<std::int64_t> removed;
    for (std::int64_t file = 2000; file <= 6000; file += 7) removed.insert(file);
    // Ids and file numbers lie beyond those of the base, which has at most 18000 chunks and 6000
    // files.
    const std::vector<db::ChunkRow> added = corpus(3000, 1'000'000, 17, 7000);
    // Builds the base and tokenizes inside the lambda too, so those steps also run under the
    // thread count set for the call.
    const auto merge = [&] {
        return merge_keyword_index(bm25_corpus_stats(base_chunks, 1), removed,
                                   tokenize_chunks(added), 2);
    };

    const Bm25Index on_many = merge();
    // Remembered and put back after the second merge, as the setting would otherwise stay at one
    // thread for later tests in this process.
    const int threads = omp_get_max_threads();
    omp_set_num_threads(1);
    const Bm25Index on_one = merge();
    omp_set_num_threads(threads);
    expect_same_index(on_many, on_one);
}

TEST(KeywordIndexMerge, RemovingEveryFileLeavesAnEmptyIndex) {
    const std::vector<db::ChunkRow> chunks = corpus(20, 1, 2);
    std::unordered_set<std::int64_t> every;
    for (const db::ChunkRow& chunk : chunks) every.insert(chunk.file_id);
    const Bm25Index emptied = merge_keyword_index(
        bm25_corpus_stats(chunks, 1), every, tokenize_chunks(std::span<const db::ChunkRow>{}), 2);
    EXPECT_EQ(emptied.doc_count(), 0u);
    EXPECT_EQ(emptied.unique_terms(), 0u);
    // With no documents the average length is defined as 1, not 0 divided by 0.
    EXPECT_EQ(emptied.avg_doc_len(), 1.0);
    EXPECT_EQ(emptied.doc_bitmap_words(), 0u);
}

TEST(KeywordIndexMerge, LongPostingListsSkipAheadAndStayExact) {
    // "tax" in every chunk and hundreds of times in some: several blocks.
    std::vector<db::ChunkRow> chunks(3000);
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        // Ids ascend with i, so a document's position in the index equals i, and the expected
        // counts below can be worked out from the position.
        chunks[i].id = static_cast<std::int64_t>(i + 1);
        chunks[i].file_id = static_cast<std::int64_t>(i / 3 + 1);
        chunks[i].text = i % 7 == 0 ? "tax tax report" : "tax";
        if (i % 500 == 0)
            for (int k = 0; k < 400; ++k) chunks[i].text += " tax";
    }
    const Bm25Index index = bm25_corpus_stats(chunks, 0);
    const Bm25Index::TermId tax = *index.find("tax");
    const Bm25Index::TermId report = *index.find("report");
    EXPECT_EQ(index.doc_freq(tax), 3000u);
    Bm25Index::PostingCursor all(index, tax);
    for (std::uint32_t doc = 0; doc < 3000; ++doc, all.next()) {
        ASSERT_EQ(all.doc(), doc);
        // Document 7 counts 2, document 500 counts 1 + 400 = 401, and document 0, a multiple of
        // both, counts 402.
        ASSERT_EQ(all.count(), (doc % 7 == 0 ? 2u : 1u) + (doc % 500 == 0 ? 400u : 0u));
    }
    EXPECT_TRUE(all.done());
    // A range, and counts asked for out of order of blocks.
    Bm25Index::PostingCursor range(index, report, 1000, 2000);
    EXPECT_EQ(range.doc(), 1001u);  // the first multiple of 7 in the range
    // 1500 is no multiple of 7, so the count is 0 and the cursor rests on the next posting, 1505 =
    // 7 * 215.
    EXPECT_EQ(range.count_at(1500), 0u);
    EXPECT_EQ(range.doc(), 1505u);
    EXPECT_EQ(range.count_at(1995), 1u);
    // The next multiple of 7 after 1995 is 2002, outside the range, so this call also finishes the
    // cursor.
    EXPECT_EQ(range.count_at(1999), 0u);
    EXPECT_TRUE(range.done());
    Bm25Index::PostingCursor far(index, tax);
    EXPECT_EQ(far.count_at(2500), 401u);  // 2500 is no multiple of 7
    EXPECT_EQ(far.count_at(2999), 1u);
    EXPECT_EQ(far.count_at(5000), 0u);
    EXPECT_TRUE(far.done());
}

TEST(KeywordIndexFile, AnIndexComesBackAsItWasWritten) {
    test::TempDir dir;
    const auto path = dir.path() / "keyword_index.bin";
    const Bm25Index index = bm25_corpus_stats(corpus(300, 1, 8), 42);
    ASSERT_TRUE(save_keyword_index(index, "db-one", path, test::test_key()));
    auto loaded = load_keyword_index(path, test::test_key());
    ASSERT_TRUE(loaded) << loaded.error().message();
    EXPECT_EQ(loaded->identity, "db-one");
    expect_same_index(loaded->index, index);

    // An empty index too.
    ASSERT_TRUE(save_keyword_index(bm25_corpus_stats({}, 3), "db-two", path, test::test_key()));
    auto empty = load_keyword_index(path, test::test_key());
    ASSERT_TRUE(empty) << empty.error().message();
    EXPECT_EQ(empty->index.doc_count(), 0u);
    EXPECT_EQ(empty->index.generation(), 3u);
}

TEST(KeywordIndexFile, AnotherKeyADamagedOrAForeignFileIsRefusedWithItsCause) {
    test::TempDir dir;
    const auto path = dir.path() / "keyword_index.bin";
    ASSERT_TRUE(
        save_keyword_index(bm25_corpus_stats(corpus(50, 1, 1), 1), "db", path, test::test_key()));
    // An intact copy of the file, from which the altered variants are made, since `write`
    // overwrites the file itself.
    const std::string bytes = [&] {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    const auto write = [&](std::string_view content) {
        // The temporary stream closes at the end of the statement, so the bytes are written out
        // before the next load.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    };
    const auto error_of = [&](const security::IndexKey& key) {
        auto loaded = load_keyword_index(path, key);
        EXPECT_FALSE(loaded);
        // If a load wrongly succeeds, the empty string contains none of the expected messages, so
        // the caller's check fails too.
        return loaded ? std::string() : loaded.error().message();
    };

    EXPECT_NE(error_of(test::other_test_key()).find("tag mismatch"), std::string::npos);
    std::string flipped = bytes;
    flipped[flipped.size() / 2] ^= 1;
    write(flipped);
    EXPECT_NE(error_of(test::test_key()).find("tag mismatch"), std::string::npos);
    write(bytes.substr(0, bytes.size() - 100));
    EXPECT_NE(error_of(test::test_key()).find("damaged keyword index file"), std::string::npos);
    write("QSE1 a vector file, not an index");
    EXPECT_NE(error_of(test::test_key()).find("not a keyword index file"), std::string::npos);
    // A file an earlier version wrote: its parts are laid out otherwise, so
    // it is refused (and built again) rather than read.
    {
        // The sealed header starts at byte 9, after five leading bytes and a 32-bit size of the
        // sealed header.
        constexpr std::size_t kHeaderAt = 5 + sizeof(std::uint32_t);
        std::uint32_t header_size = 0;
        // Copied with memcpy because byte 5 is not aligned for a 32-bit read.
        std::memcpy(&header_size, bytes.data() + 5, sizeof header_size);
        const auto* sealed = reinterpret_cast<const std::uint8_t*>(bytes.data() + kHeaderAt);
        auto header = security::decrypt_bytes(test::test_key(), {sealed, header_size});
        ASSERT_TRUE(header);
        const std::uint32_t earlier = 3;
        std::memcpy(header->data(), &earlier, sizeof earlier);
        // Sealed again under the right key, so decryption succeeds and the load gets as far as the
        // format number; a plain edit of the bytes would end in a tag mismatch.
        auto resealed = security::encrypt_bytes(test::test_key(), *header);
        // The size must not change, as the header is replaced in place and the parts after it have
        // to stay where they are.
        ASSERT_TRUE(resealed && resealed->size() == header_size);
        std::string older = bytes;
        std::memcpy(older.data() + kHeaderAt, resealed->data(), resealed->size());
        write(older);
        EXPECT_NE(error_of(test::test_key()).find("another format"), std::string::npos);
    }
    std::filesystem::remove(path);
    EXPECT_NE(error_of(test::test_key()).find("No such file"), std::string::npos);
}

}  // namespace
}  // namespace app_lib::search
