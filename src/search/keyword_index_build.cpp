/*
 * Turns chunk texts into a batch of counted terms and merges such a batch with an existing index,
 * minus the documents of removed files, into a new index. Tokenizing gives threads their own term
 * ids first and then renames them into one vocabulary in byte order, so the merge can walk base
 * and batch terms side by side. The merge fixes document positions, then term ids, and the writers
 * afterwards only look those two mappings up. Positions and ids both keep the relative order of
 * their source, which is what lets term lists and postings be stored as gaps. Threads fill byte
 * arrays of their own that are then laid end to end, and building from nothing is a merge into an
 * empty index.
 */
#include "search/keyword_index_build.h"

#include <algorithm>
#include <array>
#include <bit>
#include <numeric>
#include <optional>
#include <unordered_map>

#include <omp.h>

#include "platform/parallel.h"
#include "search/chunk_texts.h"
#include "search/keyword_codec.h"
#include "search/query_terms.h"
#include "search/text_classes.h"

namespace app_lib::search {
namespace {

using TermId = Bm25Index::TermId;
using PairFilter = std::array<std::uint64_t, 32>;

// Marks a dropped document or term, and a source that does not exist, so it can never serve as a
// real position or id.
constexpr std::uint32_t kNone = UINT32_MAX;
// Equals the 32 words of 64 bits in PairFilter and the 2047 masks in end_run; the three have to
// change together.
constexpr std::size_t kPairBits = 2048;

// The is_transparent tag, with std::equal_to<>, lets the maps be searched by string_view without
// building a std::string for each lookup.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
        return std::hash<std::string_view>{}(text);
    }
};

// One thread per full `per_thread` items, at least one and at most what OpenMP allows: 1000 items
// at 256 each give 3 threads, and 100 items give 0, raised to 1.
int threads_for(std::size_t items, std::size_t per_thread) {
    return static_cast<int>(std::clamp<std::size_t>(
        items / per_thread, 1, static_cast<std::size_t>(omp_get_max_threads())));
}

// ---- Tokenizing.

// What one thread learns from its range of chunks, with term ids of its own.
struct Part {
    std::unordered_map<std::string, TermId, TextHash, std::equal_to<>> vocabulary;
    // Points at the keys inside `vocabulary`. Its nodes stay put when the map rehashes, so the
    // pointers hold until the map is cleared or replaced.
    std::vector<const std::string*> term_of_id;
    std::vector<std::uint64_t> doc_ends;  // entry end of each of its documents
    // Entries of all the part's documents end to end, parallel to `counts` and `whole_runs`.
    // Within one document a term has one entry, in order of first appearance.
    std::vector<TermId> terms;
    std::vector<std::uint32_t> counts;
    // 1 once the term has made up an entire run in that document, 0 if it was only added
    // otherwise.
    std::vector<std::uint8_t> whole_runs;
    std::vector<std::uint32_t> lengths;
    std::vector<PairFilter> pair_filters;
};

// Counts the terms of one chunk into its part.
struct DocumentSink {
    Part& part;
    std::vector<std::uint32_t>& stamp;  // per local id: 1 + the document that holds it last
    // Meaningful only while the term's stamp equals the current document's; otherwise it is left
    // over from an earlier document.
    std::vector<std::uint32_t>& slot;   // per local id: its entry in the current document
    std::uint64_t doc_begin;
    std::uint32_t doc_stamp;
    PairFilter& pairs;
    // Empty at the start of a document, so its first run forms no pair and pairs never reach
    // across documents.
    std::string previous_run{};

    // The run must have been passed to add() for this document before, since the lookup result is
    // used unchecked. An empty run marks no term and clears previous_run, so the runs on either
    // side of it are not paired.
    void end_run(std::string_view run) {
        if (!run.empty()) {
            // The whole run is a term of the document by now.
            part.whole_runs[doc_begin + slot[part.vocabulary.find(run)->second]] = 1;
            if (!previous_run.empty()) {
                const std::uint64_t pair = Bm25Index::adjacent_pair(previous_run, run);
                // Two bits per pair, from the low 11 bits and the next 11. A pair value of 6214 is
                // 3 * 2048 + 70, so it sets bit 70 (word 1, bit 6) and bit 3 (word 0, bit 3).
                // Different pairs can share bits, so a set bit shows that a pair may be there,
                // while a clear one rules it out.
                for (const std::uint64_t bit : {pair & 2047, (pair >> 11) & 2047})
                    pairs[bit / 64] |= std::uint64_t{1} << (bit % 64);
            }
        }
        previous_run.assign(run);
    }

    // Being in the vocabulary is not enough, as an earlier document of the part may have put the
    // term there; the stamp tells whether this one has it.
    bool contains(std::string_view term) const {
        const auto it = part.vocabulary.find(term);
        return it != part.vocabulary.end() && stamp[it->second] == doc_stamp;
    }
    // Counts one occurrence. The stamp makes this constant work per term: a stale stamp means a
    // first occurrence and a new entry, a current one means the entry is already at `slot`.
    void add(std::string_view term) {
        auto it = part.vocabulary.find(term);
        if (it == part.vocabulary.end()) {
            // Ids count up from 0 in order of first sight, so they index term_of_id, stamp and
            // slot, which grow together here.
            const auto id = static_cast<TermId>(part.term_of_id.size());
            it = part.vocabulary.emplace(std::string(term), id).first;
            part.term_of_id.push_back(&it->first);
            // Document stamps start at 1, so 0 can't be mistaken for the current document.
            stamp.push_back(0);
            slot.push_back(0);
        }
        const TermId id = it->second;
        if (stamp[id] == doc_stamp) {
            ++part.counts[doc_begin + slot[id]];
            return;
        }
        stamp[id] = doc_stamp;
        // Relative to the document's first entry, which keeps it in 32 bits however long the
        // part's arrays grow.
        slot[id] = static_cast<std::uint32_t>(part.terms.size() - doc_begin);
        part.terms.push_back(id);
        part.counts.push_back(1);
        part.whole_runs.push_back(0);
    }
};

void tokenize_part(std::span<const db::ChunkView> chunks, Part& part) {
    // Shared by all documents of the part. Since the stamp changes with each document, neither
    // array has to be cleared between them.
    std::vector<std::uint32_t> stamp, slot;
    std::string scratch;
    part.doc_ends.reserve(chunks.size());
    part.lengths.reserve(chunks.size());
    part.pair_filters.reserve(chunks.size());
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        // Value-initialized, so all bits start at zero. The sink's reference to it is used only
        // until the next iteration adds another filter.
        part.pair_filters.emplace_back();
        DocumentSink sink{part,
                          stamp,
                          slot,
                          part.terms.size(),
                          static_cast<std::uint32_t>(i + 1),
                          part.pair_filters.back()};
        for_each_term(chunks[i].text, sink, scratch);
        // A document without terms gets the same end as the one before it, which later reads as an
        // empty range.
        part.doc_ends.push_back(part.terms.size());
        // Length is the word count of the text, not the number of entries, so repeated words count
        // in full.
        part.lengths.push_back(static_cast<std::uint32_t>(text::count_words(chunks[i].text)));
    }
}

// Compares from the last character backwards, which puts terms with the same ending next to each
// other: "king" sorts before "ring" because they first differ at k and r.
bool reversed_less(std::string_view a, std::string_view b) {
    return std::lexicographical_compare(a.rbegin(), a.rend(), b.rbegin(), b.rend());
}

// ---- Writing.

// Bytes written at the end of a growing array that is never zero-filled.
class ByteSink {
  public:
    // Bytes in use; bytes_.size() is the room allocated so far, which is usually larger.
    std::size_t size() const { return used_; }
    // Room for `bytes` more; returns where to write them.
    std::uint8_t* reserve(std::size_t bytes) {
        // At least doubles when it grows, so appending stays cheap on average. Growth can move the
        // array, so pointers from an earlier reserve() or data() are dead after this call.
        if (used_ + bytes > bytes_.size())
            bytes_.resize(std::max(2 * bytes_.size(), used_ + bytes + 4096));
        return bytes_.data() + used_;
    }
    // `end` must point into the current array, at most as far as the last reserve() made room for.
    void advance_to(const std::uint8_t* end) {
        used_ = static_cast<std::size_t>(end - bytes_.data());
    }
    void put_entry(std::uint64_t gap, std::uint32_t count) {
        // The encoder gets nothing but a pointer and can't check for room, so an encoded entry has
        // to fit in these 16 bytes.
        advance_to(codec::put_entry(reserve(16), gap, count));
    }
    void put_term_entry(std::uint64_t gap, std::uint32_t count, bool whole_run) {
        advance_to(codec::put_term_entry(reserve(16), gap, count, whole_run));
    }
    const std::uint8_t* data() const { return bytes_.data(); }
    std::uint8_t* data() { return bytes_.data(); }

  private:
    IndexArray<std::uint8_t> bytes_;
    std::size_t used_ = 0;
};

// Ranges of [0, total) holding about equal shares of `weight` (ascending
// cumulative weights), at most `count` of them.
std::vector<std::size_t> balanced_cuts(std::span<const std::uint64_t> cumulative,
                                       std::size_t count) {
    // `cumulative` holds one value more than there are items, starting with 0, so it must not be
    // empty.
    const std::size_t items = cumulative.size() - 1;
    std::vector<std::size_t> cuts{0};
    const std::uint64_t total = cumulative.back();
    for (std::size_t k = 1; k < count; ++k) {
        // The weight that should lie before cut k. For {0, 10, 20, 100} and a count of 2 it is 50,
        // first reached at index 3, so the heavy last item stays with the others and the result is
        // the single range {0, 3}.
        const std::uint64_t wanted = total * k / count;
        const auto at = static_cast<std::size_t>(
            std::lower_bound(cumulative.begin(), cumulative.end(), wanted) - cumulative.begin());
        // Clamping to the previous cut keeps the cuts ascending.
        cuts.push_back(std::clamp(at, cuts.back(), items));
    }
    cuts.push_back(items);
    // One heavy item can catch several cuts; dropping the duplicates removes empty ranges, so
    // callers must size their work by the result and not by `count`.
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    return cuts;
}

// Copies `count` bits from `source` at bit `from` into the zeroed `target` at bit `to`.
void append_bits(const std::uint64_t* source, std::size_t from, std::uint64_t* target,
                 std::size_t to, std::size_t count) {
    while (count > 0) {
        // Stops at the nearer word boundary of the two sides, so each step reads one word and
        // writes one word. Copying 100 bits from bit 60 to bit 10 goes in steps of 4, 50, 14 and
        // 32.
        const std::size_t take = std::min<std::size_t>({count, 64 - from % 64, 64 - to % 64});
        // Shifting a 64-bit value by 64 is undefined, so a full word gets its mask separately.
        const std::uint64_t mask = take == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << take) - 1;
        const std::uint64_t bits = (source[from / 64] >> (from % 64)) & mask;
        // ORing leaves the bits of neighbouring runs in the same word intact, and is the reason
        // the target has to start zeroed.
        target[to / 64] |= bits << (to % 64);
        from += take;
        to += take;
        count -= take;
    }
}

}  // namespace

// The result keeps the chunks in the order given. The merge compares chunk ids from front to back,
// so chunks meant for it should come in ascending id order.
KeywordBatch tokenize_chunks(std::span<const db::ChunkView> chunks) {
    // Background work, as the merge is: a search's kernels never wait for it.
    const platform::BackgroundKernels background;
    KeywordBatch batch;
    const std::size_t n = chunks.size();
    if (n == 0) return batch;

    // 1. Each thread tokenizes a contiguous range of chunks with ids of its own.
    const int threads = threads_for(n, 256);
    std::vector<Part> parts(static_cast<std::size_t>(threads));
    std::vector<std::size_t> firsts(parts.size() + 1);
    // Contiguous ranges that differ by at most one chunk: 1000 chunks in 3 parts start at 0, 333
    // and 666.
    for (std::size_t t = 0; t <= parts.size(); ++t) firsts[t] = n * t / parts.size();
    platform::parallel_for(parts.size(), threads, [&](std::size_t t) {
        tokenize_part(chunks.subspan(firsts[t], firsts[t + 1] - firsts[t]), parts[t]);
    });

    // 2. One vocabulary in byte order, and each part's ids in it.
    std::unordered_map<std::string_view, TermId, TextHash> distinct;
    // Views into the strings owned by the parts' vocabularies, indexed by a provisional id in
    // order of first sight.
    std::vector<std::string_view> texts;
    std::vector<std::vector<TermId>> to_batch(parts.size());
    for (std::size_t t = 0; t < parts.size(); ++t) {
        to_batch[t].reserve(parts[t].term_of_id.size());
        for (const std::string* term : parts[t].term_of_id) {
            const auto [it, inserted] =
                distinct.try_emplace(*term, static_cast<TermId>(texts.size()));
            if (inserted) texts.push_back(*term);
            // After this loop to_batch[t] turns a part's local id into the provisional id, and
            // `rank` below turns that into the final one.
            to_batch[t].push_back(it->second);
        }
    }
    std::vector<TermId> by_text(texts.size());
    std::iota(by_text.begin(), by_text.end(), TermId{0});
    std::sort(by_text.begin(), by_text.end(),
              [&](TermId a, TermId b) { return texts[a] < texts[b]; });
    // The inverse of by_text. With texts {"pear", "apple"}, by_text is {1, 0} and rank is {1, 0}:
    // provisional id 0, "pear", becomes 1.
    std::vector<TermId> rank(texts.size());
    batch.vocabulary_.reserve(texts.size());
    for (std::size_t r = 0; r < by_text.size(); ++r) {
        rank[by_text[r]] = static_cast<TermId>(r);
        // Copies the text, because the batch outlives the parts that own the strings.
        batch.vocabulary_.emplace_back(texts[by_text[r]]);
    }
    // These views would dangle in the next step, which frees the parts one by one.
    distinct.clear();
    texts.clear();

    // 3. Each part in those ids, documents sorted by term, then laid end to end.
    std::vector<std::uint64_t> entry_base(parts.size() + 1, 0);
    for (std::size_t t = 0; t < parts.size(); ++t)
        entry_base[t + 1] = entry_base[t] + parts[t].terms.size();
    batch.terms_.resize(entry_base.back());
    batch.counts_.resize(entry_base.back());
    batch.whole_runs_.resize(entry_base.back());
    batch.entry_ends_.resize(n);
    batch.lengths_.resize(n);
    batch.pair_filters_.resize(n);
    // Parts write to separate stretches of the batch, entries from entry_base[t] and documents
    // from firsts[t], so the threads need no lock.
    platform::parallel_for(parts.size(), threads, [&](std::size_t t) {
        Part& part = parts[t];
        struct Entry {
            TermId term;
            std::uint32_t count;
            std::uint8_t whole_run;
        };
        std::vector<Entry> entries;
        std::uint64_t begin = 0;
        for (std::size_t d = 0; d < part.doc_ends.size(); ++d) {
            const std::uint64_t end = part.doc_ends[d];
            entries.clear();
            for (std::uint64_t e = begin; e < end; ++e)
                entries.push_back(
                    {rank[to_batch[t][part.terms[e]]], part.counts[e], part.whole_runs[e]});
            // Terms are unique within a document, so no ties arise. The ascending order is
            // required later, when the merge codes the ids as gaps.
            std::sort(entries.begin(), entries.end(),
                      [](const Entry& a, const Entry& b) { return a.term < b.term; });
            for (std::size_t k = 0; k < entries.size(); ++k) {
                batch.terms_[entry_base[t] + begin + k] = entries[k].term;
                batch.counts_[entry_base[t] + begin + k] = entries[k].count;
                batch.whole_runs_[entry_base[t] + begin + k] = entries[k].whole_run;
            }
            // Turns an end within the part into one within the batch: with entry_base 500, a
            // document ending at 40 ends at 540.
            batch.entry_ends_[firsts[t] + d] = entry_base[t] + end;
            begin = end;
        }
        std::copy(part.lengths.begin(), part.lengths.end(), batch.lengths_.begin() + firsts[t]);
        std::copy(part.pair_filters.begin(), part.pair_filters.end(),
                  batch.pair_filters_.begin() + firsts[t]);
        // Gives the part's memory back as soon as it is copied, not when all of them are.
        part = Part{};
    });
    batch.chunk_ids_.reserve(n);
    batch.file_ids_.reserve(n);
    for (const db::ChunkView& chunk : chunks) {
        batch.chunk_ids_.push_back(chunk.id);
        batch.file_ids_.push_back(chunk.file_id);
    }
    return batch;
}

// The steps of one merge, in the order run() takes them.
class KeywordIndexMerge {
  public:
    // Keeps references and a span, not copies, so the arguments must live until run() returns.
    KeywordIndexMerge(const Bm25Index& base, const std::unordered_set<std::int64_t>& removed_files,
                      const KeywordBatch& batch, std::span<const TextRef> batch_texts)
        : base_(base), removed_files_(removed_files), batch_(batch), batch_texts_(batch_texts) {}

    // `texts` goes by document position in the index and may hold no more entries than the index
    // has documents. Positions past its end keep the reference they had.
    static Bm25Index with_text_store(Bm25Index index, const TextStoreId& store,
                                     std::span<const TextRef> texts) {
        index.text_store_ = store;
        for (std::size_t doc = 0; doc < texts.size(); ++doc) {
            index.text_offsets_[doc] = texts[doc].offset;
            index.text_lengths_[doc] = texts[doc].length;
        }
        return index;
    }

    // Good for one call per object, since the steps append to members and the result is moved out.
    // The order matters: merge_vocabulary needs removed_docs_, the document and forward writers
    // need runs_, and the postings need the positions, sources and document frequencies.
    Bm25Index run(std::uint64_t generation) {
        order_documents();
        merge_vocabulary();
        write_documents();
        write_forward();
        write_postings();
        write_pair_slices();
        out_.term_offsets_ = OffsetArray(term_offsets_);
        out_.fwd_offsets_ = OffsetArray(fwd_offsets_);
        out_.post_offsets_ = OffsetArray(post_offsets_);
        out_.generation_ = generation;
        // The output has one text store, the base's, so the batch's text references have to refer
        // to that same store.
        out_.text_store_ = base_.text_store_;
        return std::move(out_);
    }

  private:
    // A stretch of consecutive output documents from one source.
    struct Run {
        bool from_batch;
        std::uint32_t first;  // in the source
        std::uint32_t count;
        std::uint32_t at;  // in the output
    };

    std::size_t base_docs() const { return base_.doc_count(); }
    std::size_t output_docs() const { return out_docs_; }

    // The output order: the base's kept documents and the batch's, merged
    // by chunk id (the base's first on a tie).
    void order_documents() {
        const std::size_t nb = base_docs(), nt = batch_.size();
        base_position_.assign(nb, kNone);
        batch_position_.assign(nt, kNone);
        std::size_t i = 0, j = 0;
        std::uint32_t at = 0;
        // The filter applies to base documents alone. A file that was indexed anew can thus be
        // listed as removed and still have its new chunks come in with the batch.
        const auto kept = [&](std::size_t doc) {
            return removed_files_.empty() || !removed_files_.contains(base_.file_id(doc));
        };
        const auto extend = [&](bool from_batch, std::size_t source) {
            // Grows the last run if this document follows directly in the same source. A removed
            // document in between breaks the run, because the source index jumps.
            if (!runs_.empty() && runs_.back().from_batch == from_batch &&
                runs_.back().first + runs_.back().count == source) {
                ++runs_.back().count;
            } else {
                runs_.push_back({from_batch, static_cast<std::uint32_t>(source), 1, at});
            }
            (from_batch ? batch_position_[source] : base_position_[source]) = at++;
        };
        // Takes the smaller chunk id of the two fronts. Base ids 1, 2, 5 with 2 removed and batch
        // id 3 give the output 1, 3, 5: three runs of one document, and base_position_ {0, kNone,
        // 2}.
        while (i < nb || j < nt) {
            // Removed documents are passed over before any comparison, so they take no position
            // and their ids don't influence the order.
            if (i < nb && !kept(i)) {
                removed_docs_.push_back(static_cast<std::uint32_t>(i++));
                continue;
            }
            if (j < nt && (i == nb || batch_.chunk_ids_[j] < base_.chunk_id(i))) {
                extend(true, j++);
            } else {
                extend(false, i++);
            }
        }
        out_docs_ = at;
        // The leading base documents that keep their positions.
        if (!runs_.empty() && !runs_.front().from_batch && runs_.front().first == 0)
            unmoved_docs_ = runs_.front().count;
    }

    // The union of the base's terms still held and the batch's, in byte
    // order, with each one's sources and document frequency.
    void merge_vocabulary() {
        const std::size_t vb = base_.unique_terms(), vt = batch_.vocabulary_.size();
        // A copy to count down in: after the loop it holds the number of kept documents per base
        // term, and 0 means the term has lost all of them.
        std::vector<std::uint32_t> base_df(base_.doc_freqs_.begin(), base_.doc_freqs_.end());
        Bm25Index::DocumentTerms terms;
        for (const std::uint32_t doc : removed_docs_) {
            base_.document_terms(doc, terms);
            for (const TermId id : terms.ids) --base_df[id];
        }
        std::vector<std::uint32_t> batch_df(vt, 0);
        // A batch document has one entry per distinct term, so counting entries counts documents.
        for (const std::uint32_t id : batch_.terms_) ++batch_df[id];

        base_term_.assign(vb, kNone);
        batch_term_.assign(vt, kNone);
        std::size_t i = 0;
        // Must be called in ascending byte order, because the new id is simply the next number and
        // ids are expected to sort like their texts. Terms must not be empty, as the first
        // character is read.
        const auto add_term = [&](std::string_view text, std::uint32_t from_base,
                                  std::uint32_t from_batch, std::uint32_t df) {
            const auto id = static_cast<TermId>(out_.doc_freqs_.size());
            out_.term_bytes_.insert(out_.term_bytes_.end(), text.begin(), text.end());
            term_offsets_.push_back(out_.term_bytes_.size());
            // The length is capped to fit a byte, so 255 stands for 255 or longer.
            out_.term_heads_.push_back(
                {text.front(), static_cast<std::uint8_t>(std::min<std::size_t>(text.size(), 255))});
            out_.doc_freqs_.push_back(df);
            source_base_.push_back(from_base);
            source_batch_.push_back(from_batch);
            return id;
        };
        const auto copy_base_until = [&](std::size_t end) {
            for (; i < end; ++i) {
                // A term without kept documents is left out, and its base_term_ stays kNone.
                if (base_df[i] > 0)
                    base_term_[i] = add_term(base_.term(static_cast<TermId>(i)),
                                             static_cast<std::uint32_t>(i), kNone, base_df[i]);
            }
        };
        out_.term_bytes_.reserve(base_.term_bytes_.size() + vt * 8);
        for (std::size_t j = 0; j < vt; ++j) {
            const std::string& text = batch_.vocabulary_[j];
            // Galloping from the last insertion point: the batch's terms ascend too.
            std::size_t low = i, step = 1;
            // Doubles the step while the probed term is still too small. From 10 towards a place
            // at 20 it probes 11, 13, 17 and 25, which leaves 17 to 25 for the binary search. Runs
            // of base terms between two batch terms thus cost few comparisons.
            while (low + step < vb && base_.term(static_cast<TermId>(low + step)) < text) {
                low += step;
                step *= 2;
            }
            // From here the place lies in [low, high]; `high` is either the end of the vocabulary
            // or a term known not to be smaller.
            std::size_t high = std::min(vb, low + step);
            while (low < high) {
                const std::size_t middle = low + (high - low) / 2;
                if (base_.term(static_cast<TermId>(middle)) < text) {
                    low = middle + 1;
                } else {
                    high = middle;
                }
            }
            copy_base_until(low);
            // base_df[i] may be 0 here, if the removed documents were the last to hold the term
            // and the batch brings it back. It still gets the base as a source, and its old
            // postings are skipped when the list is written.
            if (i < vb && base_.term(static_cast<TermId>(i)) == text) {
                const TermId id = add_term(text, static_cast<std::uint32_t>(i),
                                           static_cast<std::uint32_t>(j), base_df[i] + batch_df[j]);
                base_term_[i++] = id;
                batch_term_[j] = id;
            } else {
                batch_term_[j] = add_term(text, kNone, static_cast<std::uint32_t>(j), batch_df[j]);
            }
        }
        copy_base_until(vb);

        // Reversed order: the base's, kept terms renamed, with the batch's new ones put in.
        std::vector<std::uint32_t> batch_reversed;
        for (std::size_t j = 0; j < vt; ++j) {
            // Terms the base also had already have a place in its reversed order, so sorting is
            // needed just for the new ones.
            if (source_base_[batch_term_[j]] == kNone)
                batch_reversed.push_back(static_cast<std::uint32_t>(j));
        }
        std::sort(batch_reversed.begin(), batch_reversed.end(),
                  [&](std::uint32_t a, std::uint32_t b) {
                      return reversed_less(batch_.vocabulary_[a], batch_.vocabulary_[b]);
                  });
        out_.by_reversed_text_.reserve(out_.doc_freqs_.size());
        std::size_t k = 0;
        const auto copy_reversed_until = [&](std::size_t end) {
            for (; k < end; ++k) {
                // Renaming doesn't change the texts, so the base's reversed order stays valid
                // under the new ids.
                const std::uint32_t id = base_term_[base_.by_reversed_text_[k]];
                if (id != kNone) out_.by_reversed_text_.push_back(id);
            }
        };
        for (const std::uint32_t j : batch_reversed) {
            const std::string& text = batch_.vocabulary_[j];
            // The new terms ascend in reversed order, so the search can start where the last one
            // ended.
            const auto begin = base_.by_reversed_text_.begin() + static_cast<std::ptrdiff_t>(k);
            const auto at = std::lower_bound(begin, base_.by_reversed_text_.end(), text,
                                             [&](TermId id, const std::string& value) {
                                                 return reversed_less(base_.term(id), value);
                                             });
            copy_reversed_until(static_cast<std::size_t>(at - base_.by_reversed_text_.begin()));
            out_.by_reversed_text_.push_back(batch_term_[j]);
        }
        copy_reversed_until(base_.by_reversed_text_.size());
    }

    void write_documents() {
        const std::size_t n = output_docs();
        out_.chunk_ids_.resize(n);
        out_.file_ids_.resize(n);
        out_.lengths_.resize(n);
        out_.text_offsets_.resize(n);
        out_.text_lengths_.resize(n);
        std::uint64_t words = 0;
        for (const Run& run : runs_) {
            for (std::uint32_t k = 0; k < run.count; ++k) {
                const std::size_t source = run.first + k, at = run.at + k;
                TextRef text{};
                if (run.from_batch) {
                    out_.chunk_ids_[at] = batch_.chunk_ids_[source];
                    out_.file_ids_[at] = batch_.file_ids_[source];
                    out_.lengths_[at] = batch_.lengths_[source];
                    // The references may be fewer than the batch's documents, or none at all; the
                    // remainder get a default TextRef.
                    if (source < batch_texts_.size()) text = batch_texts_[source];
                } else {
                    out_.chunk_ids_[at] = base_.chunk_ids_[source];
                    out_.file_ids_[at] = base_.file_ids_[source];
                    out_.lengths_[at] = base_.lengths_[source];
                    text = base_.text_ref(source);
                }
                out_.text_offsets_[at] = text.offset;
                out_.text_lengths_[at] = text.length;
                words += out_.lengths_[at];
            }
        }
        // An empty index has no average, so 1.0 stands in for 0 / 0.
        out_.avg_doc_len_ = n == 0 ? 1.0 : static_cast<double>(words) / static_cast<double>(n);
    }

    // The documents' term lists in the new ids, written by ranges of
    // documents on several threads and then laid end to end.
    void write_forward() {
        const std::size_t n = output_docs();
        fwd_offsets_.resize(n + 1);
        fwd_offsets_[0] = 0;
        if (n == 0) return;
        // Which run each output document comes from, found per range.
        const int threads = threads_for(n, 2048);
        // Several ranges per thread even out documents of different size, and the limit of n keeps
        // any range from being empty.
        const std::size_t ranges = std::min<std::size_t>(n, 4 * static_cast<std::size_t>(threads));
        std::vector<ByteSink> sinks(ranges);
        platform::parallel_for(ranges, threads, [&](std::size_t r) {
            const std::size_t first = n * r / ranges, last = n * (r + 1) / ranges;
            ByteSink& sink = sinks[r];
            // The run that holds `first` is the one before the first run starting after it: with
            // runs at 0, 5 and 9 and first = 7, the search finds 9 and steps back to 5. The first
            // run starts at 0, so there is one to step back to.
            auto run =
                std::upper_bound(runs_.begin(), runs_.end(), first,
                                 [](std::size_t at, const Run& run) { return at < run.at; }) -
                1;
            for (std::size_t at = first; at < last; ++at) {
                // Runs are never empty and leave no gaps in the output, so one step forward is
                // enough.
                if (at >= run->at + run->count) ++run;
                const std::size_t source = run->first + (at - run->at);
                std::uint64_t previous = codec::kBeforeFirst;
                if (run->from_batch) {
                    const std::uint64_t begin = source == 0 ? 0 : batch_.entry_ends_[source - 1];
                    for (std::uint64_t e = begin; e < batch_.entry_ends_[source]; ++e) {
                        // batch_term_ keeps the order of the batch's ids, so a document's ids
                        // still ascend and the gap can't go negative. Ids 4, 5, 9 in a row give
                        // gaps 0 and 3 after the first.
                        const std::uint64_t id = batch_term_[batch_.terms_[e]];
                        sink.put_term_entry(id - previous - 1, batch_.counts_[e],
                                            batch_.whole_runs_[e] != 0);
                        previous = id;
                    }
                } else {
                    rename_base_terms(source, sink);
                }
                fwd_offsets_[at + 1] = sink.size();  // within the range, for now
            }
        });
        concatenate(
            sinks, n, [&](std::size_t r) { return n * r / ranges; }, threads, fwd_offsets_,
            out_.fwd_bytes_);
    }

    // A base document's term list in the new ids, read and written in one pass.
    void rename_base_terms(std::size_t doc, ByteSink& sink) const {
        // Each term of a kept document still has that document in its frequency, so none of the
        // ids read here maps to kNone. As with the batch, renaming keeps them ascending.
        const std::uint8_t* read = base_.fwd_bytes_.data() + base_.fwd_offsets_[doc];
        const std::uint8_t* end = base_.fwd_bytes_.data() + base_.fwd_offsets_[doc + 1];
        // A renamed entry takes at most four bytes more than it did: a gap
        // of 32 bits codes in five, and every entry took one at least.
        std::uint8_t* write = sink.reserve(5 * static_cast<std::size_t>(end - read));
        std::uint64_t id = codec::kBeforeFirst, previous = codec::kBeforeFirst;
        bool whole_run = false;
        while (read < end) {
            // Moves `read` past the entry and `id` on to the next base id; the loop relies on both
            // to end and to decode the next gap.
            const std::uint32_t count = codec::get_term_entry(read, id, whole_run);
            const std::uint64_t renamed = base_term_[id];
            write = codec::put_term_entry(write, renamed - previous - 1, count, whole_run);
            previous = renamed;
        }
        // The reservation was an upper bound; this claims just the bytes written.
        sink.advance_to(write);
    }

    // Makes the offsets of each range's items global and the ranges' bytes one array.
    template <typename FirstOf>
    static void concatenate(std::vector<ByteSink>& sinks, std::size_t items, FirstOf first_of,
                            int threads, IndexArray<std::uint64_t>& offsets,
                            IndexArray<std::uint8_t>& bytes) {
        // Where each range's bytes start. Sinks of 10 and 6 bytes start at 0 and 10, so ends 2 and
        // 6 in the second become 12 and 16.
        std::vector<std::uint64_t> base(sinks.size() + 1, 0);
        for (std::size_t r = 0; r < sinks.size(); ++r) base[r + 1] = base[r] + sinks[r].size();
        bytes.resize(base.back());
        platform::parallel_for(sinks.size(), threads, [&](std::size_t r) {
            std::copy(sinks[r].data(), sinks[r].data() + sinks[r].size(), bytes.data() + base[r]);
            const std::size_t last = r + 1 < sinks.size() ? first_of(r + 1) : items;
            // offsets[k + 1] is the end of item k, so the shift starts one past the range's first
            // item; offsets[first] is the end of the item before and belongs to the previous
            // range.
            for (std::size_t k = first_of(r); k < last; ++k) offsets[k + 1] += base[r];
            sinks[r] = ByteSink{};
        });
    }

    // Each new term's postings: the base's kept ones and the batch's, in the
    // new positions, cut into blocks behind a skip table.
    void write_postings() {
        const std::size_t terms = out_.doc_freqs_.size();
        post_offsets_.resize(terms + 1);
        post_offsets_[0] = 0;
        if (terms == 0) return;
        // The batch's postings by term, positions already in the output.
        const std::size_t vt = batch_.vocabulary_.size();
        std::vector<std::uint64_t> inverted_begin(vt + 1, 0);
        // A counting sort: counts go one place up, so that the running sum gives each term's
        // begin. With terms 0, 1 in one document and 0 in the next, {0, 2, 1} becomes {0, 2, 3}.
        for (const std::uint32_t id : batch_.terms_) ++inverted_begin[id + 1];
        std::partial_sum(inverted_begin.begin(), inverted_begin.end(), inverted_begin.begin());
        std::vector<std::uint32_t> inverted_docs(batch_.terms_.size()),
            inverted_counts(batch_.terms_.size());
        {
            // A write cursor per term, kept apart because inverted_begin is still needed to
            // delimit the lists.
            std::vector<std::uint64_t> next(inverted_begin.begin(), inverted_begin.end() - 1);
            // Going through the documents in order leaves each term's positions ascending, as the
            // merge with the base's postings requires.
            for (std::size_t d = 0; d < batch_.size(); ++d) {
                const std::uint64_t begin = d == 0 ? 0 : batch_.entry_ends_[d - 1];
                for (std::uint64_t e = begin; e < batch_.entry_ends_[d]; ++e) {
                    const std::uint64_t at = next[batch_.terms_[e]]++;
                    inverted_docs[at] = batch_position_[d];
                    inverted_counts[at] = batch_.counts_[e];
                }
            }
        }

        // A term weighs its postings plus 8, so that long stretches of rare terms count as work
        // too and don't all land in one range.
        std::vector<std::uint64_t> cumulative(terms + 1, 0);
        for (std::size_t t = 0; t < terms; ++t)
            cumulative[t + 1] = cumulative[t] + out_.doc_freqs_[t] + 8;
        const int threads = threads_for(cumulative.back(), 1 << 16);
        const std::vector<std::size_t> cuts =
            balanced_cuts(cumulative, 4 * static_cast<std::size_t>(threads));
        std::vector<ByteSink> sinks(cuts.size() - 1);
        platform::parallel_for(sinks.size(), threads, [&](std::size_t r) {
            ByteSink& sink = sinks[r];
            for (std::size_t t = cuts[r]; t < cuts[r + 1]; ++t) {
                write_term_postings(static_cast<TermId>(t), inverted_begin, inverted_docs,
                                    inverted_counts, sink);
                post_offsets_[t + 1] = sink.size();
            }
        });
        concatenate(
            sinks, terms, [&](std::size_t r) { return cuts[r]; }, threads, post_offsets_,
            out_.post_bytes_);
    }

    // Takes the shortcut of copying base bytes where it can, and otherwise merges two ascending
    // lists, the base's surviving postings and the batch's, encoding them anew.
    void write_term_postings(TermId id, const std::vector<std::uint64_t>& inverted_begin,
                             const std::vector<std::uint32_t>& inverted_docs,
                             const std::vector<std::uint32_t>& inverted_counts,
                             ByteSink& sink) const {
        // A new id has at least one source, so when the batch has none `from` is a real base term;
        // the order of the two tests keeps kNone from being used as an index.
        if (const TermId from = source_base_[id];
            source_batch_[id] == kNone && base_postings_kept_as_they_are(from, id)) {
            // Bytes, skip table and all: their documents kept their positions.
            const std::uint8_t* bytes = base_.post_bytes_.data() + base_.post_offsets_[from];
            const std::size_t size = base_.post_offsets_[from + 1] - base_.post_offsets_[from];
            sink.advance_to(std::copy(bytes, bytes + size, sink.reserve(size)));
            return;
        }
        const std::uint64_t postings = out_.doc_freqs_[id];
        const std::size_t table_bytes = codec::skip_table_bytes(postings);
        // Offsets and not pointers, because the sink may move its array while the entries are
        // added.
        const std::size_t table_at = sink.size();
        // Leaves room for the skip table ahead of the entries; its contents are filled in as
        // blocks end.
        sink.advance_to(sink.reserve(table_bytes) + table_bytes);
        const std::size_t data_at = sink.size();

        std::optional<Bm25Index::PostingCursor> from_base;
        if (source_base_[id] != kNone) from_base.emplace(base_, source_base_[id]);
        std::uint64_t next_batch = 0, end_batch = 0;
        if (source_batch_[id] != kNone) {
            next_batch = inverted_begin[source_batch_[id]];
            end_batch = inverted_begin[source_batch_[id] + 1];
        }
        // The base's next kept posting, in its output position.
        std::uint32_t base_doc = kNone, base_count = 0;
        // Skips postings of removed documents. base_doc stays kNone once the base has nothing
        // left, or if the term had no base source at all.
        const auto advance_base = [&] {
            base_doc = kNone;
            while (from_base && !from_base->done()) {
                const std::uint32_t at = base_position_[from_base->doc()];
                const std::uint32_t count = from_base->count();
                from_base->next();
                if (at != kNone) {
                    base_doc = at;
                    base_count = count;
                    return;
                }
            }
        };
        advance_base();
        std::uint64_t previous = codec::kBeforeFirst;
        // Runs by document frequency, which therefore has to equal the kept base postings plus the
        // batch's; merge_vocabulary counted it from the same documents.
        for (std::uint64_t written = 0; written < postings; ++written) {
            std::uint32_t doc, count;
            // The two sides never tie, since an output position comes from exactly one source.
            if (next_batch < end_batch &&
                (base_doc == kNone || inverted_docs[next_batch] < base_doc)) {
                doc = inverted_docs[next_batch];
                count = inverted_counts[next_batch++];
            } else {
                doc = base_doc;
                count = base_count;
                advance_base();
            }
            sink.put_entry(doc - previous - 1, count);
            previous = doc;
            // The last block may be short and still gets its table entry.
            const bool block_ends =
                (written + 1) % codec::kPostingBlock == 0 || written + 1 == postings;
            if (table_bytes > 0 && block_ends) {
                // Taken after put_entry, which may have moved the array.
                std::uint8_t* entry = sink.data() + table_at +
                                      (written / codec::kPostingBlock) * codec::kSkipEntryBytes;
                // An entry holds the block's last document and the end of its bytes, counted from
                // the first entry of the list. Counting from there is what allows a whole list to
                // be copied elsewhere unchanged.
                codec::put_u32(entry, doc);
                codec::put_u32(entry + 4, static_cast<std::uint32_t>(sink.size() - data_at));
            }
        }
    }

    // Whether every posting of base term `from` (new id `id`) is kept, at
    // the position it had: all of them lie among the unmoved documents.
    bool base_postings_kept_as_they_are(TermId from, TermId id) const {
        const std::uint64_t postings = base_.doc_freqs_[from];
        // A lower frequency means some posting was dropped, so the bytes can't be reused.
        if (postings != out_.doc_freqs_[id]) return false;
        if (unmoved_docs_ == base_docs()) return true;
        const std::uint8_t* data = base_.post_bytes_.data() + base_.post_offsets_[from];
        std::uint64_t last = codec::kBeforeFirst;
        if (const std::size_t blocks = codec::posting_blocks(postings); blocks > 1) {
            // With several blocks the last document stands in the final skip entry, so nothing has
            // to be decoded.
            last = codec::get_u32(data + (blocks - 1) * codec::kSkipEntryBytes);
        } else {
            // A list of one block is decoded from its first byte, which relies on such lists
            // having no skip table.
            for (std::uint64_t k = 0; k < postings; ++k) codec::get_entry(data, last);
        }
        // Positions ascend, so the last one speaks for all. With 100 unmoved documents a list
        // ending at 99 is copied, and one ending at 100 is written anew.
        return last < unmoved_docs_;
    }

    void write_pair_slices() {
        const std::size_t n = output_docs();
        // Rounded up, so 65 documents take 2 words per slice.
        const std::size_t words = (n + 63) / 64;
        out_.pair_slice_words_ = words;
        // One row of `words` words per filter bit, with a document's bit at its position in the
        // row. append_bits needs the zeros.
        out_.pair_slices_.assign(kPairBits * words, 0);
        if (n == 0) return;
        // The batch's filters as bit slices, like the index's.
        const std::size_t batch_words = (batch_.size() + 63) / 64;
        IndexArray<std::uint64_t> batch_slices(kPairBits * batch_words, 0);
        // Split by word: documents of different words touch different words of every slice, so
        // threads never write to the same one.
        platform::parallel_ranges(batch_words, threads_for(batch_words, 1),
                                  [&](std::size_t begin, std::size_t end) {
                                      for (std::size_t word = begin; word < end; ++word)
                                          add_batch_slices(word, batch_slices);
                                  });
        const std::size_t base_words = base_.pair_slice_words_;
        // Split by filter bit here, so a thread has whole output rows to itself, even where two
        // runs share a word.
        platform::parallel_ranges(
            kPairBits, threads_for(kPairBits, 1), [&](std::size_t begin, std::size_t end) {
                for (std::size_t bit = begin; bit < end; ++bit) {
                    std::uint64_t* target = out_.pair_slices_.data() + bit * words;
                    // Moves whole runs of documents as bit ranges, so the base's pairs carry over
                    // without looking at its texts again.
                    for (const Run& run : runs_) {
                        const std::uint64_t* source =
                            run.from_batch ? batch_slices.data() + bit * batch_words
                                           : base_.pair_slices_.data() + bit * base_words;
                        append_bits(source, run.first, target, run.at, run.count);
                    }
                }
            });
    }

    // The bits of the batch's documents [64 word, 64 word + 64) in its slices.
    void add_batch_slices(std::size_t word, IndexArray<std::uint64_t>& batch_slices) const {
        const std::size_t batch_words = (batch_.size() + 63) / 64;
        const std::size_t first = word * 64, last = std::min(batch_.size(), first + 64);
        for (std::size_t doc = first; doc < last; ++doc) {
            const PairFilter& filter = batch_.pair_filters_[doc];
            for (std::size_t w = 0; w < filter.size(); ++w) {
                // Clears the lowest set bit each round, so the work follows the number of bits set
                // and not the 2048 possible.
                for (std::uint64_t bits = filter[w]; bits != 0; bits &= bits - 1) {
                    const std::size_t bit =
                        w * 64 + static_cast<std::size_t>(std::countr_zero(bits));
                    // Document 70 with filter bit 5 sets bit 6 of word 1 in row 5.
                    batch_slices[bit * batch_words + word] |= std::uint64_t{1} << (doc - first);
                }
            }
        }
    }

    const Bm25Index& base_;
    const std::unordered_set<std::int64_t>& removed_files_;
    const KeywordBatch& batch_;
    std::span<const TextRef> batch_texts_;

    std::vector<std::uint32_t> base_position_, batch_position_;  // output positions, or kNone
    // In ascending order, as order_documents meets them.
    std::vector<std::uint32_t> removed_docs_;
    std::vector<Run> runs_;
    std::size_t out_docs_ = 0;
    std::size_t unmoved_docs_ = 0;  // base documents [0, this) keep their positions
    std::vector<std::uint32_t> base_term_, batch_term_;      // new ids, or kNone
    // At least one of the two is set for each id; both are when base and batch share the term.
    std::vector<std::uint32_t> source_base_, source_batch_;  // per new id
    // The output's offsets, in 64 bits while they are written.
    IndexArray<std::uint64_t> term_offsets_{0}, fwd_offsets_, post_offsets_;
    Bm25Index out_;
};

// Only reads `base` and returns a separate index. Base and batch should both be in ascending chunk
// id order, as the merge looks at nothing but the front of each.
Bm25Index merge_keyword_index(const Bm25Index& base,
                              const std::unordered_set<std::int64_t>& removed_files,
                              const KeywordBatch& batch, std::uint64_t generation,
                              std::span<const TextRef> batch_texts) {
    // On the background pool: the merge runs while searches are answered (a
    // refresh, a run's end, the first fill), and on the interactive pool a
    // search would wait for its steps' turns.
    const platform::BackgroundKernels background;
    return KeywordIndexMerge(base, removed_files, batch, batch_texts).run(generation);
}

// Takes the index by value, so a caller that wants to avoid a copy has to move it in; `texts`
// follows the index's document order, not chunk ids.
Bm25Index with_text_store(Bm25Index index, const TextStoreId& store,
                          std::span<const TextRef> texts) {
    return KeywordIndexMerge::with_text_store(std::move(index), store, texts);
}

KeywordBatch tokenize_chunks(std::span<const db::ChunkRow> chunks) {
    // The batch copies what it needs, so the rows have to live only as long as this call.
    return tokenize_chunks(views_of(chunks));
}

Bm25Index bm25_corpus_stats(std::span<const db::ChunkRow> chunks, std::uint64_t generation) {
    // With an empty base no document is dropped and all terms are new, so this goes through the
    // same steps as an update.
    return merge_keyword_index(Bm25Index{}, {}, tokenize_chunks(chunks), generation);
}

}  // namespace app_lib::search
