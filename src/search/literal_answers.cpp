/*
 * Turns a query into at most 64 weighted words, each with one bit of a mask, grades chunks by the
 * bits they hold and reorders result lists by that grade. The constructor fixes the order of the
 * words, and thereby the bits that the other methods share. chunk_match collects a chunk's bits,
 * tests the phrase and then grades the match. The two free functions work on finished hits: one
 * sorts a list by grade and lowers scores to suit, the other puts strong keyword hits before a
 * semantic list.
 */
#include "search/literal_answers.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "lib/utf8.h"
#include "search/grouping.h"
#include "search/query_terms.h"
#include "search/text_classes.h"

namespace app_lib::search {
namespace {

// A query asks for at most this many words; later ones are not asked for.
constexpr std::size_t kMaxWords = 64;

bool has_digit(std::string_view term) {
    return std::ranges::any_of(term, [](char c) { return c >= '0' && c <= '9'; });
}

bool is_rare(std::uint64_t chunks_holding, std::uint64_t chunk_count) {
    // Both bounds apply: 5 holding chunks are rare among 100 (5 * 20 = 100) but not among 99.
    return chunks_holding <= kRareCodeChunks && chunks_holding * 20 <= chunk_count;
}

TermMask bit_of(std::size_t word) {
    return TermMask{1} << word;
}

// The lower-cased phrase of `text` with each run of blanks made one space;
// empty unless it holds two words or more.
std::string phrase_of(std::string_view text) {
    std::string phrase;
    bool blank = false;
    const std::string lowered = utf8::to_lower(phrase_text(text));
    for (std::size_t pos = 0; pos < lowered.size();) {
        char32_t cp;
        const std::size_t length = text::decode(lowered, pos, cp);
        if (text::is_white_space(cp)) {
            blank = true;
        } else {
            // A blank is written only once another character follows, so leading and trailing runs
            // leave nothing behind.
            if (blank && !phrase.empty()) phrase += ' ';
            blank = false;
            phrase.append(lowered, pos, length);
        }
        pos += length;
    }
    return phrase.find(' ') == std::string::npos ? std::string() : phrase;
}

// The literal place of a hit, for ordering: the place, then (among files that
// hold some of the query's words) the weight they hold.
std::pair<LiteralRank, double> place_of(const SearchResult& hit) {
    const LiteralMatch& literal = hit.literal;
    // Outside some_terms the weight is replaced by 0, so that all files of such a rank tie and
    // form a single place.
    return {literal.rank, literal.rank == LiteralRank::some_terms ? literal.weight : 0.0};
}

// Scores of the files of one place, [begin, end) sorted by score, made no
// higher than `ceiling` (the weakest score above them), in proportion where
// the scores allow it; a score that is no number takes the one before it.
void fit_below(std::vector<SearchResult>::iterator begin, std::vector<SearchResult>::iterator end,
               double ceiling) {
    // Needs a non-empty range. With a ceiling of 0.5, scores 0.8 and 0.4 become 0.5 and 0.25. A
    // ceiling of zero or below cannot serve as a factor, since it would flatten or reverse the
    // order, so scores above it are cut to it instead.
    const double top = begin->score;
    const bool in_proportion =
        std::isfinite(ceiling) && ceiling > 0.0 && top > ceiling && std::isfinite(top);
    double before = ceiling;  // infinite above the first place
    for (auto it = begin; it != end; ++it) {
        if (std::isnan(it->score)) {
            if (std::isfinite(before)) it->score = before;
        } else if (in_proportion) {
            it->score *= ceiling / top;
        } else if (it->score > ceiling) {
            it->score = ceiling;
        }
        before = it->score;
    }
}

}  // namespace

LiteralQuery::LiteralQuery(std::string_view text,
                           std::optional<std::string_view> without_type_words,
                           const TermStats& stats, const Bm25Index* index)
    : index_(index) {
    std::string_view source = text;
    std::vector<std::string> terms = split_terms(text);
    if (without_type_words) {
        std::vector<std::string> rest = split_terms(*without_type_words);
        // "invoice pdf" goes on as "invoice", while "pdf" alone stays as it is, since nothing else
        // would be left to ask for. `source` changes along with `terms`, so the phrase is made
        // from the same wording as the words.
        if (std::ranges::any_of(rest, is_content_term)) {
            source = *without_type_words;
            terms = std::move(rest);
        }
    }
    const bool any_content = std::ranges::any_of(terms, is_content_term);
    for (const std::string& term : terms) {
        if (words_.size() == kMaxWords) break;
        if (any_content && !is_content_term(term)) continue;
        // A repeat must not get its own bit: bit() returns the first match only, so without an
        // index no chunk could ever reach all().
        if (std::ranges::any_of(words_, [&](const Word& w) { return w.term == term; })) continue;
        const auto found = stats.document_frequency.find(term);
        const std::uint64_t holding = found == stats.document_frequency.end() ? 0 : found->second;
        Word word{
            term, index ? index->find(term) : std::nullopt,
            scoring::idf(static_cast<double>(stats.chunk_count), static_cast<double>(holding)),
            any_content && has_digit(term) && is_rare(holding, stats.chunk_count)};
        // Must run before the push_back below: until then the size is the position, and so the
        // bit, that this word will get.
        if (word.rare_code) rare_codes_ |= bit_of(words_.size());
        total_weight_ += word.weight;
        words_.push_back(std::move(word));
    }
    phrase_ = phrase_of(source);
}

LiteralQuery LiteralQuery::of(const Bm25Index& index, std::string_view text,
                              std::optional<std::string_view> without_type_words) {
    // The constructor decides only later which of the two texts it uses, so the stats cover the
    // terms of both. A term without stats would count as held by no chunk and get the highest
    // weight.
    std::vector<std::string> terms = split_terms(text);
    if (without_type_words) {
        std::vector<std::string> rest = split_terms(*without_type_words);
        terms.insert(terms.end(), rest.begin(), rest.end());
    }
    return LiteralQuery(text, without_type_words, index.term_stats(terms), &index);
}

TermMask LiteralQuery::all() const {
    // With 64 words the shift in bit_of would pass the last bit, 63, so the full mask is written
    // directly. Below that, 3 words give 0b1000 - 1 = 0b111.
    return words_.size() == kMaxWords ? ~TermMask{0} : bit_of(words_.size()) - 1;
}

TermMask LiteralQuery::bit(std::string_view term) const {
    for (std::size_t i = 0; i < words_.size(); ++i)
        if (words_[i].term == term) return bit_of(i);
    return 0;
}

TermMask LiteralQuery::held(std::size_t position, std::string_view text) const {
    TermMask held = 0;
    // With an index the text is ignored and `position` must be a position in that index. A word
    // without an id keeps its bit clear.
    if (index_) {
        for (std::size_t i = 0; i < words_.size(); ++i)
            if (words_[i].id && index_->count_in(position, *words_[i].id) > 0) held |= bit_of(i);
        return held;
    }
    for (const std::string& term : split_terms(text)) held |= bit(term);
    return held;
}

LiteralMatch LiteralQuery::chunk_match(std::size_t position, std::string_view text) const {
    LiteralMatch match;
    match.terms = held(position, text);
    // A phrase holds every word of the query: only such chunks are read for it.
    if (!phrase_.empty() && match.terms == all())
        match.phrase = contains_whole_phrase(utf8::to_lower(text), phrase_);
    // Comes last, because the rank depends on both the terms and the phrase flag.
    grade(match);
    return match;
}

void LiteralQuery::grade(LiteralMatch& match) const {
    double held = 0.0;
    for (std::size_t i = 0; i < words_.size(); ++i)
        if (match.terms & bit_of(i)) held += words_[i].weight;
    // The held share of the query's weight: words weighing 3 and 1, of which only the first is
    // held, give 0.75. A query without words gives 0 instead of dividing by zero.
    match.weight = total_weight_ > 0.0 ? held / total_weight_ : 0.0;
    if (match.phrase) {
        match.rank = LiteralRank::phrase;
    } else if (match.terms != 0 && (match.terms == all() || (match.terms & rare_codes_) != 0)) {
        match.rank = LiteralRank::every_term;
    } else {
        match.rank = match.terms != 0 ? LiteralRank::some_terms : LiteralRank::meaning_only;
    }
}

void place_literal_answers(std::vector<SearchResult>& ranked) {
    std::stable_sort(
        ranked.begin(), ranked.end(),
        [](const SearchResult& a, const SearchResult& b) { return place_of(a) > place_of(b); });
    double ceiling = std::numeric_limits<double>::infinity();
    for (auto begin = ranked.begin(); begin != ranked.end();) {
        // Comparing weights exactly works here: grade adds them in word order, so hits of one
        // query with the same bits get the same value.
        const auto end = std::find_if(begin, ranked.end(), [&](const SearchResult& hit) {
            return place_of(hit) != place_of(*begin);
        });
        fit_below(begin, end, ceiling);
        for (auto it = begin; it != end; ++it)
            if (!std::isnan(it->score)) ceiling = std::min(ceiling, it->score);
        begin = end;
    }
}

std::vector<SearchResult> with_whole_query_answers(std::vector<SearchResult> semantic,
                                                   const std::vector<SearchResult>& keyword,
                                                   std::size_t limit) {
    // An empty list does not count as answered from keywords, so the keyword hits can still fill
    // it.
    const bool from_keywords =
        !semantic.empty() && std::ranges::all_of(semantic, [](const SearchResult& hit) {
            return hit.match_type != MatchType::semantic;
        });
    if (from_keywords) return semantic;
    double best = -INFINITY;
    for (const SearchResult& hit : semantic)
        if (!std::isnan(hit.score)) best = std::max(best, hit.score);

    std::vector<SearchResult> merged;
    merged.reserve(semantic.size() + keyword.size());
    std::unordered_map<std::int64_t, std::size_t> semantic_position;
    for (std::size_t i = 0; i < semantic.size(); ++i) semantic_position[semantic[i].file_id] = i;
    std::unordered_set<std::int64_t> whole;
    for (const SearchResult& hit : keyword) {
        // Relies on the order of the LiteralRank values: phrase hits pass too.
        if (hit.literal.rank < LiteralRank::every_term) continue;
        whole.insert(hit.file_id);
        const auto found = semantic_position.find(hit.file_id);
        // A file in both lists keeps its semantic record and takes over only the literal match of
        // the keyword hit.
        SearchResult record = found == semantic_position.end() ? hit : semantic[found->second];
        record.literal = hit.literal;
        // Without a finite semantic score there is nothing to match, and the record keeps its own.
        if (std::isfinite(best)) record.score = best;
        merged.push_back(std::move(record));
    }
    for (SearchResult& hit : semantic) {
        if (whole.contains(hit.file_id)) continue;
        hit.literal = {};
        merged.push_back(std::move(hit));
    }
    // Capping comes before cutting to `limit`, so that later hits can take the places of any that
    // the cap removes.
    merged = cap_per_name_family(merged, 3);
    if (merged.size() > limit) merged.resize(limit);
    return merged;
}

}  // namespace app_lib::search
