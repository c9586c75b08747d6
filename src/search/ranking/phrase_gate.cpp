/*
 * Turns the phrase into demands on a chunk's index terms, so that chunks can be turned down
 * without reading their text. The constructor splits the phrase into runs of word characters,
 * finds the terms each bounded run could be, and records term needs and adjacent-pair needs.
 * Testing a chunk then goes from the query's counts to the pair filters to the chunk's own terms,
 * and holds_phrase searches the lower-cased text where terms do not decide. The gate keeps a view
 * of a one-word phrase and term ids, so the phrase's storage must outlive it and later calls need
 * the same index.
 */
#include "search/ranking/phrase_gate.h"

#include <algorithm>

#include "search/text_classes.h"

namespace app_lib::search::ranking {

PhraseGate::PhraseGate(std::string_view phrase, const Bm25Index& index,
                       std::span<const TermId> query_ids) {
    impossible_ = phrase.empty();
    std::vector<Run> runs;
    text::for_each_word_run(phrase, [&](std::size_t begin, std::size_t end) {
        runs.push_back(describe(index, phrase, begin, end));
    });
    // Such a run is bounded on neither side, so it yields no term need and admits() rests on
    // holds_whole_word. "foo" qualifies; "foo " does not, its run being 3 of 4 bytes.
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
                // One alternative outside the query has no count, so partial slots would turn away
                // a chunk that holds just that one.
                need.slots.clear();
                break;
            }
            need.slots.push_back(static_cast<std::size_t>(it - query_ids.begin()));
        }
        // Only a need with a single alternative names a term that every admitted chunk holds; with
        // two, a chunk may hold either.
        if (need.slots.size() == 1 && (!anchor_ || index.doc_freq(query_ids[need.slots[0]]) <
                                                       index.doc_freq(query_ids[*anchor_])))
            anchor_ = need.slots[0];
    }
}

std::vector<std::uint64_t> PhraseGate::pair_candidates(const Bm25Index& index) const {
    std::vector<std::uint64_t> all(index.doc_bitmap_words(), ~std::uint64_t{0});
    std::vector<std::uint64_t> any(all.size());
    // Alternatives of one pair are united in `any`, then pairs are intersected in `all`. Without
    // pairs every bit stays set.
    for (const std::vector<std::uint64_t>& alternatives : pairs_) {
        std::fill(any.begin(), any.end(), 0);
        for (std::uint64_t pair : alternatives) index.add_documents_holding_adjacent(pair, any);
        for (std::size_t w = 0; w < all.size(); ++w) all[w] &= any[w];
    }
    return all;
}

bool PhraseGate::pairs_admit(const Bm25Index& index, std::size_t doc) const {
    return std::all_of(pairs_.begin(), pairs_.end(), [&](const std::vector<std::uint64_t>& any) {
        return std::any_of(any.begin(), any.end(),
                           [&](std::uint64_t pair) { return index.may_hold_adjacent(doc, pair); });
    });
}

bool PhraseGate::admits(const Bm25Index& index, std::size_t doc,
                        std::span<const std::uint32_t> query_counts) const {
    // Needs the query's own counts settle first, then the pair filter
    // (two bit tests that turn most chunks away), then the chunk's terms.
    for (const TermNeed& need : terms_) {
        // A need with slots is settled here and passed over below, so a zero in `query_counts`
        // must mean the term is absent, not merely not looked up yet.
        if (!need.slots.empty() &&
            std::none_of(need.slots.begin(), need.slots.end(),
                         [&](std::size_t slot) { return query_counts[slot] > 0; }))
            return false;
    }
    // The chunk's terms, read once and only when a need asks for them.
    thread_local Bm25Index::DocumentTerms read;
    // `read` keeps an earlier call's terms, so this flag starts false each time to force a refill
    // before use.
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
    const auto holds_marked = [&](const std::vector<std::uint64_t>& marked) {
        const std::vector<TermId>& terms = doc_terms();
        return std::any_of(terms.begin(), terms.end(),
                           [&](TermId id) { return marked[id / 64] >> (id % 64) & 1; });
    };
    const auto holds_whole_word = [&] {
        // Fills `read`, which the loop uses directly.
        doc_terms();
        for (std::size_t k = 0; k < read.ids.size(); ++k) {
            if (read.whole_runs[k] && index.term_size(read.ids[k]) >= word_.size() &&
                holds_whole(index.term(read.ids[k])))
                return true;
        }
        return false;
    };
    return pairs_admit(index, doc) &&
           std::all_of(terms_.begin(), terms_.end(),
                       [&](const TermNeed& need) {
                           if (!need.slots.empty()) return true;
                           return need.ids ? holds_any(*need.ids) : holds_marked(need.marked);
                       }) &&
           (word_.empty() || holds_whole_word());
}

bool PhraseGate::bounds(std::string_view phrase, std::size_t pos) {
    char32_t cp;
    text::decode(phrase, pos, cp);
    return cp != kCombiningDotAbove;
}

bool PhraseGate::bounded_before(std::string_view phrase, std::size_t begin) {
    if (begin == 0) return false;
    // Steps back over UTF-8 continuation bytes to the character's first byte: for "é" (C3 A9)
    // before begin 2, start goes from 1 to 0.
    std::size_t start = begin - 1;
    while (start > 0 && (static_cast<unsigned char>(phrase[start]) & 0xC0) == 0x80) --start;
    return bounds(phrase, start);
}

// In "foo bar baz", "foo" is bounded on the right only and may end a longer term, "bar" on both
// sides and must be a term itself, and "baz" on the left only and may begin one.
PhraseGate::Run PhraseGate::describe(const Bm25Index& index, std::string_view phrase,
                                     std::size_t begin, std::size_t end) {
    Run run{phrase.substr(begin, end - begin),
            bounded_before(phrase, begin),
            end < phrase.size() && bounds(phrase, end),
            std::nullopt,
            {}};
    if (run.text.size() < 2) return run;  // shorter terms are not indexed
    if (run.left && run.right) {
        const auto id = index.find(run.text);
        // An unknown term gives an empty list, which makes the phrase impossible; no list at all
        // would mean the terms were not enumerated.
        run.terms = id ? std::vector<TermId>{*id} : std::vector<TermId>{};
    } else if (run.left) {
        // The phrase ends inside the term, so the term's next byte must
        // pass the phrase's closing test.
        list_sides(index, run, &Bm25Index::terms_starting_with, [&](std::string_view term) {
            // For a phrase ending in "ba", the term "ba" stays and "bar" is dropped, because an
            // ASCII letter follows the match.
            return term.size() == run.text.size() ||
                   !text::is_ascii_alphanumeric(static_cast<unsigned char>(term[run.text.size()]));
        });
    } else if (run.right) {
        // Likewise at the phrase's opening.
        list_sides(index, run, &Bm25Index::terms_ending_with, [&](std::string_view term) {
            // The size test comes first, since for a term equal to the run the index below would
            // wrap under zero.
            return term.size() == run.text.size() ||
                   !text::is_ascii_alphanumeric(
                       static_cast<unsigned char>(term[term.size() - run.text.size() - 1]));
        });
    }
    return run;
}

void PhraseGate::list_sides(const Bm25Index& index, Run& run, SideTerms side,
                            const Bm25Index::TermTest& keep) {
    run.terms = (index.*side)(run.text, kMaxAlternatives, keep);
    if (run.terms) return;
    // Too many to list (a common word begins or ends thousands of terms): a
    // chunk's terms are then tested by one bit each, not by their bytes.
    const std::vector<TermId> every = *(index.*side)(run.text, SIZE_MAX, keep);
    // One bit per term id, rounded up to whole words: 65 terms take 2 words, and id 64 is bit 0 of
    // the second.
    run.marked.assign((index.unique_terms() + 63) / 64, 0);
    for (const TermId id : every) run.marked[id / 64] |= std::uint64_t{1} << (id % 64);
}

void PhraseGate::require_term(const Run& run) {
    // These runs have neither a list nor a bitmap, so a need made from them would have
    // holds_marked index an empty vector.
    if (run.text.size() < 2 || (!run.left && !run.right)) return;
    if (run.terms && run.terms->empty()) impossible_ = true;
    terms_.push_back({run.terms, run.marked, {}});
}

void PhraseGate::require_pair(const Bm25Index& index, const Run& first, const Run& second) {
    if (!first.right || !second.left || !first.terms || !second.terms) return;
    // Leaving a pair out only weakens the filter and never turns away a holder: 4 by 4
    // alternatives are kept, 3 by 6 are not.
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

bool PhraseGate::holds_whole(std::string_view term) const {
    // Each occurrence is tried, as an early one may fail: for "foo" in "foobar_foo", the match at
    // 0 is followed by "b", but the one at 7 ends the term.
    for (std::size_t at = term.find(word_); at != std::string_view::npos;
         at = term.find(word_, at + 1)) {
        const std::size_t end = at + word_.size();
        if ((at == 0 || !text::is_ascii_alphanumeric(static_cast<unsigned char>(term[at - 1]))) &&
            (end == term.size() ||
             !text::is_ascii_alphanumeric(static_cast<unsigned char>(term[end]))))
            return true;
    }
    return false;
}

bool holds_phrase(const KeywordQuery& query, const ChunkTexts& texts, std::size_t doc,
                  std::string& scratch) {
    const std::optional<std::string_view> text = texts.text(doc);
    if (!text) return false;
    text::lower_into(*text, scratch);
    return contains_whole_phrase(scratch, query.lowered_query);
}

}  // namespace app_lib::search::ranking
