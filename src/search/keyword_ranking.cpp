#include "search/keyword_ranking.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <numeric>
#include <queue>
#include <string>
#include <vector>

#include <omp.h>

#include "platform/parallel.h"
#include "search/text_classes.h"

namespace app_lib::search {
namespace {

using TermId = Bm25Index::TermId;

constexpr std::size_t kCancelCheckMask = 1023;
// Below this many postings (bitmap words of phrase candidates) a second
// thread costs more than it saves.
constexpr std::size_t kParallelPostings = 1 << 15;
constexpr std::size_t kParallelWords = 1 << 12;
// Phrase candidates whose texts are read ahead at once, at first and at most.
constexpr std::size_t kFirstTextBlock = 32;
constexpr std::size_t kLastTextBlock = 1024;

bool cancelled(const std::optional<runtime::CancelFlag>& cancel) {
    return cancel && cancel->is_cancelled();
}

bool ranks_before(double score_a, std::size_t pos_a, double score_b, std::size_t pos_b) {
    return score_a > score_b || (score_a == score_b && pos_a < pos_b);
}

// Visits a fully scored list in order: highest first, snapshot order on ties.
void visit_sorted(std::vector<ScoredChunk>& scored, const ScoredChunkVisitor& visit) {
    std::stable_sort(scored.begin(), scored.end(),
                     [](const ScoredChunk& a, const ScoredChunk& b) { return a.score > b.score; });
    for (const ScoredChunk& chunk : scored) {
        if (!visit(chunk)) return;
    }
}

// A chunk no longer stored holds nothing.
bool holds_phrase(const KeywordQuery& query, const ChunkTexts& texts, std::size_t doc,
                  std::string& scratch) {
    const std::optional<std::string_view> text = texts.text(doc);
    if (!text) return false;
    text::lower_into(*text, scratch);
    return contains_whole_phrase(scratch, query.lowered_query);
}

// ---- Without an index: every chunk tokenized and scored in full.

void rank_by_tokenizing(const KeywordQuery& query, const ChunkTexts& texts,
                        const std::optional<runtime::CancelFlag>& cancel,
                        const ScoredChunkVisitor& visit) {
    const int threads = omp_get_max_threads();
    const std::size_t n = texts.size();
    const std::size_t pieces = std::min(n, 4 * static_cast<std::size_t>(threads));
    std::vector<std::vector<ScoredChunk>> per_piece(pieces);
    platform::parallel_for(pieces, threads, [&](std::size_t piece) {
        for (std::size_t i = n * piece / pieces; i < n * (piece + 1) / pieces; ++i) {
            if ((i & kCancelCheckMask) == 0 && cancelled(cancel)) return;
            const std::optional<std::string_view> text = texts.text(i);
            if (!text) continue;
            if (auto score = score_chunk_text(query, *text)) {
                per_piece[piece].push_back({i, *score});
            }
        }
    });
    if (cancelled(cancel)) return;
    std::vector<ScoredChunk> scored;
    for (auto& part : per_piece) scored.insert(scored.end(), part.begin(), part.end());
    visit_sorted(scored, visit);
}

// What a chunk's terms must include for the lower-cased query to stand in its
// text as a whole phrase: a cheap test that spares most chunks the text scan.
// Each run of word characters of the phrase comes from a run of the chunk's
// text, whose lower-cased whole is one of its terms; a side of the run that
// the phrase bounds with another character is a side of that term too, and
// two runs of the phrase with only such characters between them come from two
// adjacent runs of the text. (The combining dot that lower-casing "İ" leaves
// bounds nothing: it may come from inside a run.) A phrase that is one run of
// word characters alone is decided by the terms: it stands whole in a text
// exactly when a term the text holds as a whole run holds it with no ASCII
// letter or digit beside it, so no text is read for it.
class PhraseGate {
  public:
    // `query_ids` are the query's distinct known terms, whose counts in a
    // chunk the caller hands to `admits` in the same order.
    PhraseGate(std::string_view phrase, const Bm25Index& index, std::span<const TermId> query_ids) {
        impossible_ = phrase.empty();
        std::vector<Run> runs;
        std::size_t pos = 0;
        while (pos < phrase.size()) {
            char32_t cp;
            std::size_t length = text::decode(phrase, pos, cp);
            if (!text::is_word_char(cp)) {
                pos += length;
                continue;
            }
            const std::size_t begin = pos;
            while (pos < phrase.size()) {
                length = text::decode(phrase, pos, cp);
                if (!text::is_word_char(cp)) break;
                pos += length;
            }
            runs.push_back(describe(index, phrase, begin, pos));
        }
        if (runs.size() == 1 && runs[0].text.size() == phrase.size() && phrase.size() >= 2)
            word_ = phrase;
        for (std::size_t i = 0; i < runs.size() && !impossible_; ++i) {
            require_term(runs[i]);
            if (i + 1 < runs.size()) require_pair(index, runs[i], runs[i + 1]);
        }
        for (TermNeed& need : terms_) {
            if (!need.ids || need.ids->empty()) continue;
            for (TermId id : *need.ids) {
                const auto it = std::find(query_ids.begin(), query_ids.end(), id);
                if (it == query_ids.end()) {
                    need.slots.clear();
                    break;
                }
                need.slots.push_back(static_cast<std::size_t>(it - query_ids.begin()));
            }
            if (need.slots.size() == 1 && (!anchor_ || index.doc_freq(query_ids[need.slots[0]]) <
                                                           index.doc_freq(query_ids[*anchor_])))
                anchor_ = need.slots[0];
        }
    }

    bool impossible() const { return impossible_; }
    // Whether admits() is the phrase test itself, so that no text need be read.
    bool decides() const { return !word_.empty(); }
    // Whether the phrase spans two runs whose adjacency the index records.
    bool has_pairs() const { return !pairs_.empty(); }
    // The query term (its place among `query_ids`) that every chunk the gate
    // admits holds, the one in fewest chunks; nothing when it asks for none.
    std::optional<std::size_t> anchor() const { return anchor_; }

    // The documents whose pair filters admit every pair of runs (bit d: document d).
    std::vector<std::uint64_t> pair_candidates(const Bm25Index& index) const {
        std::vector<std::uint64_t> all(index.doc_bitmap_words(), ~std::uint64_t{0});
        std::vector<std::uint64_t> any(all.size());
        for (const std::vector<std::uint64_t>& alternatives : pairs_) {
            std::fill(any.begin(), any.end(), 0);
            for (std::uint64_t pair : alternatives) index.add_documents_holding_adjacent(pair, any);
            for (std::size_t w = 0; w < all.size(); ++w) all[w] &= any[w];
        }
        return all;
    }

    bool admits(const Bm25Index& index, std::size_t doc,
                std::span<const std::uint32_t> query_counts) const {
        // Needs the query's own counts settle first, then the pair filter
        // (two bit tests that turn most chunks away), then the chunk's terms.
        for (const TermNeed& need : terms_) {
            if (!need.slots.empty() &&
                std::none_of(need.slots.begin(), need.slots.end(),
                             [&](std::size_t slot) { return query_counts[slot] > 0; }))
                return false;
        }
        // The chunk's terms, read once and only when a need asks for them.
        thread_local Bm25Index::DocumentTerms read;
        bool have_terms = false;
        const auto doc_terms = [&]() -> const std::vector<TermId>& {
            if (!have_terms) index.document_terms(doc, read);
            have_terms = true;
            return read.ids;
        };
        const auto holds_any = [&](const std::vector<TermId>& ids) {
            const std::vector<TermId>& terms = doc_terms();
            return std::any_of(ids.begin(), ids.end(), [&](TermId id) {
                return std::binary_search(terms.begin(), terms.end(), id);
            });
        };
        const auto holds_with = [&](std::string_view part, bool at_start) {
            const std::vector<TermId>& terms = doc_terms();
            return std::any_of(terms.begin(), terms.end(), [&](TermId id) {
                const std::string_view term = index.term(id);
                return at_start ? term.starts_with(part) : term.ends_with(part);
            });
        };
        const auto holds_whole_word = [&] {
            doc_terms();
            for (std::size_t k = 0; k < read.ids.size(); ++k) {
                if (read.whole_runs[k] && index.term_size(read.ids[k]) >= word_.size() &&
                    holds_whole(index.term(read.ids[k])))
                    return true;
            }
            return false;
        };
        return std::all_of(pairs_.begin(), pairs_.end(),
                           [&](const std::vector<std::uint64_t>& any) {
                               return std::any_of(any.begin(), any.end(), [&](std::uint64_t pair) {
                                   return index.may_hold_adjacent(doc, pair);
                               });
                           }) &&
               std::all_of(terms_.begin(), terms_.end(),
                           [&](const TermNeed& need) {
                               if (!need.slots.empty()) return true;
                               return need.ids ? holds_any(*need.ids)
                                               : holds_with(need.part, need.at_start);
                           }) &&
               (word_.empty() || holds_whole_word());
    }

  private:
    static constexpr std::size_t kMaxAlternatives = 64;
    static constexpr std::size_t kMaxPairAlternatives = 16;
    static constexpr char32_t kCombiningDotAbove = 0x307;

    struct Run {
        std::string_view text;
        bool left = false, right = false;  // bounded on that side
        // The terms it may be the whole or a side of; nothing: too many to list.
        std::optional<std::vector<TermId>> terms;
    };
    // A term the chunk must hold: one of `ids`, else any beginning (ending) with `part`.
    struct TermNeed {
        std::optional<std::vector<TermId>> ids;
        std::string_view part;
        bool at_start = true;
        std::vector<std::size_t> slots;  // of `ids` among the query's terms, when all are
    };

    static bool bounds(std::string_view phrase, std::size_t pos) {
        char32_t cp;
        text::decode(phrase, pos, cp);
        return cp != kCombiningDotAbove;
    }
    static bool bounded_before(std::string_view phrase, std::size_t begin) {
        if (begin == 0) return false;
        std::size_t start = begin - 1;
        while (start > 0 && (static_cast<unsigned char>(phrase[start]) & 0xC0) == 0x80) --start;
        return bounds(phrase, start);
    }

    static Run describe(const Bm25Index& index, std::string_view phrase, std::size_t begin,
                        std::size_t end) {
        Run run{phrase.substr(begin, end - begin), bounded_before(phrase, begin),
                end < phrase.size() && bounds(phrase, end), std::nullopt};
        if (run.text.size() < 2) return run;  // shorter terms are not indexed
        if (run.left && run.right) {
            const auto id = index.find(run.text);
            run.terms = id ? std::vector<TermId>{*id} : std::vector<TermId>{};
        } else if (run.left) {
            // The phrase ends inside the term, so the term's next byte must
            // pass the phrase's closing test.
            run.terms =
                index.terms_starting_with(run.text, kMaxAlternatives, [&](std::string_view term) {
                    return term.size() == run.text.size() ||
                           !text::is_ascii_alphanumeric(
                               static_cast<unsigned char>(term[run.text.size()]));
                });
        } else if (run.right) {
            // Likewise at the phrase's opening.
            run.terms =
                index.terms_ending_with(run.text, kMaxAlternatives, [&](std::string_view term) {
                    return term.size() == run.text.size() ||
                           !text::is_ascii_alphanumeric(
                               static_cast<unsigned char>(term[term.size() - run.text.size() - 1]));
                });
        }
        return run;
    }

    void require_term(const Run& run) {
        if (run.text.size() < 2 || (!run.left && !run.right)) return;
        if (run.terms && run.terms->empty()) impossible_ = true;
        terms_.push_back({run.terms, run.text, run.left, {}});
    }

    // Two runs with only bounding characters between them.
    void require_pair(const Bm25Index& index, const Run& first, const Run& second) {
        if (!first.right || !second.left || !first.terms || !second.terms) return;
        if (first.terms->size() * second.terms->size() > kMaxPairAlternatives) return;
        std::vector<std::uint64_t> any;
        for (TermId a : *first.terms) {
            for (TermId b : *second.terms) {
                any.push_back(Bm25Index::adjacent_pair(index.term(a), index.term(b)));
            }
        }
        if (any.empty()) impossible_ = true;
        pairs_.push_back(std::move(any));
    }

    // Whether `term` holds the phrase's one word with no ASCII letter or digit beside it.
    bool holds_whole(std::string_view term) const {
        for (std::size_t at = term.find(word_); at != std::string_view::npos;
             at = term.find(word_, at + 1)) {
            const std::size_t end = at + word_.size();
            if ((at == 0 ||
                 !text::is_ascii_alphanumeric(static_cast<unsigned char>(term[at - 1]))) &&
                (end == term.size() ||
                 !text::is_ascii_alphanumeric(static_cast<unsigned char>(term[end]))))
                return true;
        }
        return false;
    }

    std::vector<TermNeed> terms_;
    std::vector<std::vector<std::uint64_t>> pairs_;
    std::optional<std::size_t> anchor_;
    std::string_view word_;  // the phrase, when it is one run of word characters
    bool impossible_ = false;
};

// ---- With an index and near misses allowed: few candidates, scored one by one.

// Per query term and vocabulary id, what is known of that term: whether it
// begins with the query term, whether it is a near miss of it. Kept by each
// thread from one search to the next, which clears only what the last one set.
class Verdicts {
  public:
    void reset(std::size_t query_terms) {
        for (std::size_t j = 0; j < tables_.size(); ++j) {
            for (TermId id : touched_[j]) tables_[j][id] = 0;
            touched_[j].clear();
        }
        if (tables_.size() < query_terms) {
            tables_.resize(query_terms);
            touched_.resize(query_terms);
        }
    }
    // The table of query term `j` over a vocabulary of `size` terms.
    void size_table(std::size_t j, std::size_t size) {
        if (tables_[j].size() != size) tables_[j].assign(size, 0);
    }
    std::uint8_t& at(std::size_t j, TermId id) {
        std::uint8_t& verdict = tables_[j][id];
        if (verdict == 0) touched_[j].push_back(id);
        return verdict;
    }

  private:
    std::vector<std::vector<std::uint8_t>> tables_;
    std::vector<std::vector<TermId>> touched_;
};

// A candidate chunk seen through the index. The counts of the query's own
// terms come from the postings; the prefixes and near misses of a query term
// are counted in one walk over the chunk's terms, each vocabulary term tested
// once per search.
class IndexDocument {
  public:
    // Per query term: the prefix and near-miss occurrences, -1 until walked.
    struct Expansions {
        std::vector<std::int64_t> prefix, near;
    };

    IndexDocument(const KeywordQuery& query, const Bm25Index& index,
                  std::span<const std::uint32_t> counts, Verdicts& verdicts, Expansions& expansions,
                  std::u32string& scratch, Bm25Index::DocumentTerms& terms, std::size_t doc)
        : query_(query),
          index_(index),
          counts_(counts),
          verdicts_(verdicts),
          expansions_(expansions),
          scratch_(scratch),
          terms_(terms),
          doc_(doc) {
        expansions_.prefix.assign(query.terms.size(), -1);
        expansions_.near.assign(query.terms.size(), -1);
    }

    std::uint32_t count(std::size_t j) const { return counts_[j]; }
    std::uint64_t prefix_count(std::size_t j) {
        walk(j);
        return static_cast<std::uint64_t>(expansions_.prefix[j]);
    }
    // `max_edits` is always the window of the query term's length.
    std::uint64_t near_count(std::size_t j, std::size_t /*max_edits*/) {
        walk(j);
        return static_cast<std::uint64_t>(expansions_.near[j]);
    }
    double length() const { return index_.length(doc_); }

  private:
    static constexpr std::uint8_t kKnown = 1, kPrefix = 2, kNear = 4;

    // The term's head settles most terms without reading their bytes.
    bool begins_with_query_term(std::size_t j, TermId id) const {
        const std::string& wanted = query_.terms[j];
        return index_.term_head(id).first == wanted[0] && index_.term_size(id) >= wanted.size() &&
               index_.term(id).starts_with(wanted);
    }
    bool near_query_term(std::size_t j, TermId id) {
        const std::string& wanted = query_.terms[j];
        const std::size_t max_edits = scoring::max_edits(wanted.size());
        const std::size_t size = index_.term_size(id);
        const std::size_t gap = size > wanted.size() ? size - wanted.size() : wanted.size() - size;
        if (gap > max_edits ||
            !character_sets_close(index_.term_characters(id), query_.term_characters[j], max_edits))
            return false;
        to_code_points(index_.term(id), scratch_);
        return within_edit_distance(scratch_, query_.term_code_points[j], max_edits);
    }

    void walk(std::size_t j) {
        if (expansions_.prefix[j] >= 0) return;
        // Near misses count only for terms of five bytes or more.
        const bool with_near = query_.terms[j].size() >= 5;
        verdicts_.size_table(j, index_.unique_terms());
        std::int64_t prefix = 0, near = 0;
        if (!terms_read_) index_.document_terms(doc_, terms_);
        terms_read_ = true;
        const std::vector<TermId>& terms = terms_.ids;
        for (std::size_t k = 0; k < terms.size(); ++k) {
            std::uint8_t& v = verdicts_.at(j, terms[k]);
            if (v == 0) {
                v = kKnown | (begins_with_query_term(j, terms[k]) ? kPrefix : 0) |
                    (with_near && near_query_term(j, terms[k]) ? kNear : 0);
            }
            if (v & (kPrefix | kNear)) {
                const std::uint32_t n = terms_.counts[k];
                if (v & kPrefix) prefix += n;
                if (v & kNear) near += n;
            }
        }
        expansions_.prefix[j] = prefix;
        expansions_.near[j] = near;
    }

    const KeywordQuery& query_;
    const Bm25Index& index_;
    std::span<const std::uint32_t> counts_;
    Verdicts& verdicts_;
    Expansions& expansions_;
    std::u32string& scratch_;
    Bm25Index::DocumentTerms& terms_;
    bool terms_read_ = false;
    std::size_t doc_;
};

// The query's distinct known terms and, per query term, its place among them.
struct QueryPostings {
    std::vector<TermId> distinct;
    std::vector<int> slot_of_term;
    std::size_t total = 0;
};

QueryPostings query_postings(const Bm25Index& index,
                             const std::vector<std::optional<TermId>>& ids) {
    QueryPostings out;
    for (const auto& id : ids) {
        if (!id) {
            out.slot_of_term.push_back(-1);
            continue;
        }
        auto it = std::find(out.distinct.begin(), out.distinct.end(), *id);
        if (it == out.distinct.end()) {
            out.distinct.push_back(*id);
            out.total += index.doc_freq(*id);
            it = out.distinct.end() - 1;
        }
        out.slot_of_term.push_back(static_cast<int>(it - out.distinct.begin()));
    }
    return out;
}

void rank_fuzzy_candidates(const KeywordQuery& query, const ChunkTexts& texts,
                           const Bm25Index& index, const std::vector<std::optional<TermId>>& ids,
                           const std::optional<runtime::CancelFlag>& cancel,
                           const ScoredChunkVisitor& visit) {
    // Every posting of the query's terms, grouped by chunk.
    struct Posting {
        std::uint32_t doc;
        std::uint32_t slot;
        std::uint32_t count;
    };
    const QueryPostings terms = query_postings(index, ids);
    std::vector<Posting> postings;
    postings.reserve(terms.total);
    for (std::size_t s = 0; s < terms.distinct.size(); ++s) {
        for (Bm25Index::PostingCursor cursor(index, terms.distinct[s]); !cursor.done();
             cursor.next()) {
            postings.push_back({cursor.doc(), static_cast<std::uint32_t>(s), cursor.count()});
        }
    }
    std::sort(postings.begin(), postings.end(),
              [](const Posting& a, const Posting& b) { return a.doc < b.doc; });

    thread_local Verdicts verdicts;
    verdicts.reset(query.terms.size());
    const PhraseGate phrase_gate(query.lowered_query, index, terms.distinct);
    IndexDocument::Expansions expansions;
    std::vector<std::uint32_t> slot_counts(terms.distinct.size());
    std::vector<std::uint32_t> counts(query.terms.size());
    std::u32string code_point_scratch;
    Bm25Index::DocumentTerms document_terms;
    std::string scratch;
    std::vector<ScoredChunk> scored;
    for (std::size_t i = 0, seen = 0; i < postings.size(); ++seen) {
        if ((seen & kCancelCheckMask) == 0 && cancelled(cancel)) return;
        const std::uint32_t doc = postings[i].doc;
        std::fill(slot_counts.begin(), slot_counts.end(), 0);
        for (; i < postings.size() && postings[i].doc == doc; ++i) {
            slot_counts[postings[i].slot] = postings[i].count;
        }
        for (std::size_t j = 0; j < counts.size(); ++j) {
            const int slot = terms.slot_of_term[j];
            counts[j] = slot < 0 ? 0 : slot_counts[static_cast<std::size_t>(slot)];
        }
        IndexDocument document(query, index, counts, verdicts, expansions, code_point_scratch,
                               document_terms, doc);
        const auto parts = score_document(query, document);
        if (!parts) continue;
        const bool phrase = !phrase_gate.impossible() &&
                            phrase_gate.admits(index, doc, slot_counts) &&
                            (phrase_gate.decides() || holds_phrase(query, texts, doc, scratch));
        scored.push_back({doc, phrase ? parts->with_phrase : parts->plain});
    }
    visit_sorted(scored, visit);
}

using PostingCursor = Bm25Index::PostingCursor;

// ---- With an index and exact terms only: postings merged per range of
// chunks on several threads, a chunk kept only while it can still reach the
// front and its phrase tested only when the bonus could lift it there.

struct Candidate {
    std::uint32_t doc;
    double score;
};

bool candidate_before(const Candidate& a, const Candidate& b) {
    return ranks_before(a.score, a.doc, b.score, b.doc);
}

// The score a chunk must reach to stay a candidate: the highest of the
// threads' lowest kept scores, once a thread keeps as many as it may.
class SharedFloor {
  public:
    double get() const { return value_.load(std::memory_order_relaxed); }
    void raise(double to) {
        double seen = get();
        while (seen < to && !value_.compare_exchange_weak(seen, to, std::memory_order_relaxed)) {
        }
    }

  private:
    std::atomic<double> value_{-1.0};
};

// A chunk's score from the counts of the query's distinct terms (`tf`, by slot).
std::optional<ScoreParts> exact_parts(const KeywordQuery& query, const QueryPostings& postings,
                                      std::span<const std::uint32_t> tf, double length) {
    const double norm = scoring::length_norm(length, query.average_length);
    double sum = 0.0;
    std::size_t matched = 0;
    for (std::size_t j = 0; j < query.terms.size(); ++j) {
        const int slot = postings.slot_of_term[j];
        const std::uint32_t count = slot < 0 ? 0 : tf[static_cast<std::size_t>(slot)];
        double k = 0.0;
        if (count > 0) {
            k = static_cast<double>(std::min<std::uint32_t>(count, 10));
            ++matched;
        }
        sum += scoring::term_weight(query.idf[j], k, norm);
    }
    return scoring::finish(sum, matched, query.terms.size(), length);
}

// Above what no chunk without the phrase can score: every term at its
// highest weight (ten occurrences in a chunk of no length), all covered.
double plain_score_bound(const KeywordQuery& query) {
    double sum = 0.0;
    for (const double idf : query.idf) {
        sum += scoring::term_weight(idf, 10.0, scoring::length_norm(0.0, query.average_length));
    }
    return sum;
}

// For skipping chunks that hold only the query's weakest terms: the slots in
// order of what holding them can add to a chunk's score, and above what a
// chunk holding none but the first k of them can score (`above[k]`), the
// phrase bonus counted only where the phrase could stand.
struct SkipBounds {
    std::vector<std::size_t> order;
    std::vector<double> above;
};

SkipBounds skip_bounds(const KeywordQuery& query, const QueryPostings& postings,
                       const PhraseGate* gate) {
    // Each term at most at its weight of ten occurrences in a chunk of no
    // length; a term the chunk lacks adds exactly its weight of none.
    const double norm = scoring::length_norm(0.0, query.average_length);
    const std::size_t slots = postings.distinct.size();
    std::vector<double> gain(slots, 0.0);
    for (std::size_t j = 0; j < query.terms.size(); ++j) {
        if (const int slot = postings.slot_of_term[j]; slot >= 0) {
            gain[static_cast<std::size_t>(slot)] += scoring::term_weight(query.idf[j], 10.0, norm) -
                                                    scoring::term_weight(query.idf[j], 0.0, norm);
        }
    }
    SkipBounds bounds;
    bounds.order.resize(slots);
    std::iota(bounds.order.begin(), bounds.order.end(), std::size_t{0});
    std::stable_sort(bounds.order.begin(), bounds.order.end(),
                     [&](std::size_t a, std::size_t b) { return gain[a] < gain[b]; });
    std::vector<bool> held(slots, false);
    for (std::size_t k = 0; k <= slots; ++k) {
        if (k > 0) held[bounds.order[k - 1]] = true;
        double sum = 0.0;
        std::size_t matched = 0;
        for (std::size_t j = 0; j < query.terms.size(); ++j) {
            const int slot = postings.slot_of_term[j];
            const bool holds = slot >= 0 && held[static_cast<std::size_t>(slot)];
            matched += holds;
            sum += scoring::term_weight(query.idf[j], holds ? 10.0 : 0.0, norm);
        }
        const double covered = sum * (0.3 + 0.7 * static_cast<double>(matched) /
                                                static_cast<double>(query.terms.size()));
        // Without the term every phrase holder holds, a chunk cannot hold it.
        const bool phrase = gate && (!gate->anchor() || held[*gate->anchor()]);
        // A hair above, so that rounding in a chunk's own sum never crosses it.
        bounds.above.push_back(covered * (phrase ? 3.0 : 1.0) * (1.0 + 1e-9));
    }
    return bounds;
}

// What the phrase-first walk settled when it ran out of chunks: every chunk
// whose score with the phrase is above `above` holds it exactly when it is
// among `holders` (sorted), so no text need be read again for those.
struct SettledPhrases {
    double above = 0.0;
    std::vector<std::uint32_t> holders;
};

// What one pass shares across the threads that score its ranges.
struct ExactPass {
    const KeywordQuery& query;
    const ChunkTexts& texts;
    const Bm25Index& index;
    const QueryPostings& postings;
    const PhraseGate* gate;         // null when the phrase cannot occur
    const SettledPhrases* settled;  // null when the phrase-first walk did not run
    std::size_t keep;               // candidates each thread keeps; 0 keeps all
    SharedFloor& floor;
    const SkipBounds& skip;
};

// Where the phrase-first walk settled it, no text is read.
bool pass_holds_phrase(const ExactPass& pass, std::uint32_t doc, std::span<const std::uint32_t> tf,
                       const ScoreParts& parts, std::string& scratch) {
    if (pass.settled && parts.with_phrase > pass.settled->above) {
        return std::binary_search(pass.settled->holders.begin(), pass.settled->holders.end(), doc);
    }
    return pass.gate->admits(pass.index, doc, tf) &&
           (pass.gate->decides() || holds_phrase(pass.query, pass.texts, doc, scratch));
}

// Scores the documents [begin, end) that hold at least one query term into
// `out`. With `keep` above 0, a chunk scoring below the floor is left out, and
// its phrase test is skipped when even the phrase bonus would not lift it
// there; once the floor is above what the chunks holding only the weakest
// terms can score, their postings are no longer walked, only looked up for
// the chunks the others bring. Returns the best score any left-out chunk
// could have had (-1: none).
double score_range(const ExactPass& pass, std::uint32_t begin, std::uint32_t end,
                   std::vector<Candidate>& out) {
    const KeywordQuery& query = pass.query;
    const Bm25Index& index = pass.index;
    std::vector<double> kept_storage;
    kept_storage.reserve(pass.keep + 1);
    std::priority_queue<double, std::vector<double>, std::greater<>> kept(std::greater<>{},
                                                                          std::move(kept_storage));
    double dropped = -1.0;
    const std::size_t slots = pass.postings.distinct.size();
    std::vector<PostingCursor> cursors;
    cursors.reserve(slots);
    for (const TermId id : pass.postings.distinct) cursors.emplace_back(index, id, begin, end);
    std::vector<std::uint32_t> tf(slots);
    std::vector<char> walked(slots, 1);
    std::size_t skipped = 0;  // the first slots of pass.skip.order, no longer walked
    std::string scratch;
    while (true) {
        if (pass.keep > 0) {
            const double floor = pass.floor.get();
            while (skipped < slots && pass.skip.above[skipped + 1] < floor) {
                walked[pass.skip.order[skipped]] = 0;
                dropped = std::max(dropped, pass.skip.above[++skipped]);
            }
        }
        std::uint32_t doc = end;
        for (std::size_t s = 0; s < slots; ++s) {
            const PostingCursor& c = cursors[s];
            if (walked[s] && !c.done() && c.doc() < doc) doc = c.doc();
        }
        if (doc == end) return dropped;
        for (std::size_t s = 0; s < slots; ++s) {
            PostingCursor& c = cursors[s];
            if (!walked[s]) {
                tf[s] = c.count_at(doc);
                continue;
            }
            tf[s] = 0;
            if (!c.done() && c.doc() == doc) {
                tf[s] = c.count();
                c.next();
            }
        }
        const auto parts = exact_parts(query, pass.postings, tf, index.length(doc));
        if (!parts) continue;
        const double floor = pass.keep > 0 ? pass.floor.get() : -1.0;
        const double most = pass.gate ? parts->with_phrase : parts->plain;
        if (most < floor) {
            dropped = std::max(dropped, most);
            continue;
        }
        const bool phrase = pass.gate && pass_holds_phrase(pass, doc, tf, *parts, scratch);
        const double score = phrase ? parts->with_phrase : parts->plain;
        if (score < floor) {
            dropped = std::max(dropped, score);
            continue;
        }
        if (pass.keep > 0) {
            kept.push(score);
            if (kept.size() > pass.keep) kept.pop();
            if (kept.size() == pass.keep) pass.floor.raise(kept.top());
        }
        out.push_back({doc, score});
    }
}

// One thread's candidates, handed out best first, sorted a batch at a time.
class CandidateStream {
  public:
    explicit CandidateStream(std::vector<Candidate> items) : items_(std::move(items)) {}

    void sort_next_batch() {
        if (sorted_ == items_.size()) return;
        const std::size_t end = std::min(items_.size(), sorted_ + batch_);
        const auto first = items_.begin() + static_cast<std::ptrdiff_t>(sorted_);
        const auto last = items_.begin() + static_cast<std::ptrdiff_t>(end);
        if (end < items_.size()) std::nth_element(first, last, items_.end(), candidate_before);
        std::sort(first, last, candidate_before);
        sorted_ = end;
        batch_ *= 2;
    }
    const Candidate* peek() {
        if (next_ == sorted_) sort_next_batch();
        return next_ < sorted_ ? &items_[next_] : nullptr;
    }
    void pop() { ++next_; }

  private:
    std::vector<Candidate> items_;
    std::size_t sorted_ = 0;
    std::size_t next_ = 0;
    std::size_t batch_ = 256;
};

// Candidates each thread keeps on the successive passes: the first, 256
// across all threads, suits any channel depth unless filters reject most of
// the best chunks; the last keeps all.
constexpr std::size_t kKeptPerThread[] = {256, 2048, 0};

// Visits the ranked chunks after skipping the first `visited`. Returns false
// when chunks left out on this pass are needed to go on.
bool rank_exact_candidates(const KeywordQuery& query, const ChunkTexts& texts,
                           const Bm25Index& index, const QueryPostings& postings,
                           const PhraseGate* gate, const SettledPhrases* settled,
                           const std::optional<runtime::CancelFlag>& cancel,
                           const ScoredChunkVisitor& visit, std::size_t keep,
                           std::size_t& visited) {
    const int threads = postings.total < kParallelPostings ? 1 : omp_get_max_threads();
    if (keep == kKeptPerThread[0])
        keep = std::max<std::size_t>(64, keep / static_cast<std::size_t>(threads));
    const auto doc_count = static_cast<std::uint64_t>(index.doc_count());
    SharedFloor floor;
    const SkipBounds bounds = skip_bounds(query, postings, gate);
    const ExactPass pass{query, texts, index, postings, gate, settled, keep, floor, bounds};
    std::vector<std::vector<Candidate>> found(static_cast<std::size_t>(threads));
    std::vector<double> dropped(static_cast<std::size_t>(threads), -1.0);
    platform::parallel_for(static_cast<std::size_t>(threads), threads, [&](std::size_t t) {
        const auto count = static_cast<std::uint64_t>(threads);
        dropped[t] = score_range(pass, static_cast<std::uint32_t>(doc_count * t / count),
                                 static_cast<std::uint32_t>(doc_count * (t + 1) / count), found[t]);
    });
    // No chunk left out can score above this.
    const double left_out = *std::max_element(dropped.begin(), dropped.end());
    std::vector<CandidateStream> streams;
    streams.reserve(found.size());
    for (auto& items : found) streams.emplace_back(std::move(items));
    platform::parallel_for(streams.size(), threads,
                           [&](std::size_t s) { streams[s].sort_next_batch(); });

    auto by_rank = [&](std::size_t a, std::size_t b) {
        return candidate_before(*streams[b].peek(), *streams[a].peek());
    };
    std::priority_queue<std::size_t, std::vector<std::size_t>, decltype(by_rank)> pending(by_rank);
    for (std::size_t s = 0; s < streams.size(); ++s) {
        if (streams[s].peek()) pending.push(s);
    }
    const std::size_t skip = visited;
    for (std::size_t handed_out = 0; !pending.empty(); ++handed_out) {
        const std::size_t s = pending.top();
        const Candidate next = *streams[s].peek();
        // A chunk left out could rank here.
        if (!(next.score > left_out)) return false;
        if ((handed_out & kCancelCheckMask) == 0 && cancelled(cancel)) return true;
        pending.pop();
        streams[s].pop();
        if (streams[s].peek()) pending.push(s);
        if (handed_out >= skip) {
            ++visited;
            if (!visit({next.doc, next.score})) return true;
        }
    }
    return left_out < 0.0;
}

// The chunks that hold the whole phrase come first whenever their bonus lifts
// them above what any other chunk can score, as it does for most phrases
// that occur: the chunks the index's pair filters admit are scored as if they
// held it, without a walk over the postings of every term, and their texts
// are read best first, only as far as the walk goes. Visits them while that
// holds; returns false when chunks without the phrase are needed to go on,
// with what it learnt of the phrase in `settled`.
bool rank_phrase_first(const KeywordQuery& query, const ChunkTexts& texts, const Bm25Index& index,
                       const QueryPostings& postings, const PhraseGate& gate,
                       const std::optional<runtime::CancelFlag>& cancel,
                       const ScoredChunkVisitor& visit, std::size_t& visited,
                       SettledPhrases& settled) {
    const double others_below = plain_score_bound(query);
    settled.above = others_below;
    const std::vector<std::uint64_t> candidates = gate.pair_candidates(index);
    const std::size_t words = candidates.size();
    // With a term every phrase holder holds, its postings are the walk (the
    // bitmap only tests them), so a rare term's few chunks are all it reads.
    const std::optional<std::size_t> anchor = gate.anchor();
    const int threads = (anchor ? index.doc_freq(postings.distinct[*anchor]) < kParallelPostings
                                : words < kParallelWords)
                            ? 1
                            : omp_get_max_threads();
    const std::size_t pieces = std::min(words, 4 * static_cast<std::size_t>(threads));
    std::vector<std::vector<Candidate>> found(pieces);
    platform::parallel_for(pieces, threads, [&](std::size_t piece) {
        const std::size_t first_word = words * piece / pieces;
        const std::size_t last_word = words * (piece + 1) / pieces;
        std::vector<std::uint32_t> tf(postings.distinct.size());
        const auto consider = [&](std::uint32_t doc) {
            if (!gate.admits(index, doc, tf)) return;
            const auto parts = exact_parts(query, postings, tf, index.length(doc));
            if (parts && parts->with_phrase > others_below) {
                found[piece].push_back({doc, parts->with_phrase});
            }
        };
        if (!anchor) {
            for (std::size_t w = first_word; w < last_word; ++w) {
                if ((w & 63) == 0 && cancelled(cancel)) return;
                for (std::uint64_t bits = candidates[w]; bits != 0; bits &= bits - 1) {
                    const auto doc = static_cast<std::uint32_t>(w * 64 + std::countr_zero(bits));
                    for (std::size_t s = 0; s < tf.size(); ++s) {
                        tf[s] = index.count_in(doc, postings.distinct[s]);
                    }
                    consider(doc);
                }
            }
            return;
        }
        std::vector<PostingCursor> cursors;
        cursors.reserve(tf.size());
        for (const TermId id : postings.distinct) {
            cursors.emplace_back(index, id, static_cast<std::uint32_t>(first_word * 64),
                                 static_cast<std::uint32_t>(last_word * 64));
        }
        PostingCursor& lead = cursors[*anchor];
        for (std::size_t read = 0; !lead.done(); lead.next(), ++read) {
            if ((read & kCancelCheckMask) == 0 && cancelled(cancel)) return;
            const std::uint32_t doc = lead.doc();
            if ((candidates[doc / 64] >> (doc % 64) & 1) == 0) continue;
            for (std::size_t s = 0; s < tf.size(); ++s) {
                tf[s] = s == *anchor ? lead.count() : cursors[s].count_at(doc);
            }
            consider(doc);
        }
    });
    if (cancelled(cancel)) return true;
    std::vector<Candidate> ranked;
    for (auto& part : found) ranked.insert(ranked.end(), part.begin(), part.end());
    CandidateStream stream(std::move(ranked));
    std::string scratch;
    // The texts are read a block ahead, side by side; blocks grow, since a
    // walk that finds its phrases at once needs few.
    std::vector<Candidate> block;
    std::vector<std::size_t> positions;
    for (std::size_t read = 0, size = kFirstTextBlock;; size = std::min(2 * size, kLastTextBlock)) {
        block.clear();
        positions.clear();
        for (; block.size() < size && stream.peek(); stream.pop()) {
            block.push_back(*stream.peek());
            positions.push_back(block.back().doc);
        }
        if (block.empty()) {
            std::sort(settled.holders.begin(), settled.holders.end());
            return false;
        }
        texts.prefetch(positions);
        for (const Candidate& next : block) {
            if ((read++ & kCancelCheckMask) == 0 && cancelled(cancel)) return true;
            // Without the phrase a chunk scores below the bound: it comes later.
            if (!holds_phrase(query, texts, next.doc, scratch)) continue;
            settled.holders.push_back(next.doc);
            ++visited;
            if (!visit({next.doc, next.score})) return true;
        }
    }
}

void rank_exact(const KeywordQuery& query, const ChunkTexts& texts, const Bm25Index& index,
                const std::vector<std::optional<TermId>>& ids,
                const std::optional<runtime::CancelFlag>& cancel, const ScoredChunkVisitor& visit) {
    const QueryPostings postings = query_postings(index, ids);
    if (postings.distinct.empty()) return;
    const PhraseGate phrase_gate(query.lowered_query, index, postings.distinct);
    const PhraseGate* gate = phrase_gate.impossible() ? nullptr : &phrase_gate;
    std::size_t visited = 0;
    SettledPhrases settled;
    const bool phrase_first = gate && gate->has_pairs();
    if (phrase_first &&
        rank_phrase_first(query, texts, index, postings, *gate, cancel, visit, visited, settled))
        return;
    for (const std::size_t keep : kKeptPerThread) {
        if (rank_exact_candidates(query, texts, index, postings, gate,
                                  phrase_first ? &settled : nullptr, cancel, visit, keep, visited))
            return;
    }
}

}  // namespace

void rank_keyword_chunks(const KeywordQuery& query, const ChunkTexts& texts, const Bm25Index* index,
                         const std::optional<runtime::CancelFlag>& cancel,
                         const ScoredChunkVisitor& visit) {
    if (query.terms.empty() || texts.size() == 0) return;
    if (!index) {
        rank_by_tokenizing(query, texts, cancel, visit);
        return;
    }
    std::vector<std::optional<TermId>> ids;
    ids.reserve(query.terms.size());
    for (const std::string& term : query.terms) ids.push_back(index->find(term));
    if (query.fuzzy) {
        rank_fuzzy_candidates(query, texts, *index, ids, cancel, visit);
    } else {
        rank_exact(query, texts, *index, ids, cancel, visit);
    }
}

void rank_keyword_chunks(const KeywordQuery& query, std::span<const db::ChunkRow> chunks,
                         const Bm25Index* index, const std::optional<runtime::CancelFlag>& cancel,
                         const ScoredChunkVisitor& visit) {
    rank_keyword_chunks(query, RowChunkTexts(chunks), index, cancel, visit);
}

}  // namespace app_lib::search
