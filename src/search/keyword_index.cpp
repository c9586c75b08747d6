#include "search/keyword_index.h"

#include <algorithm>
#include <array>
#include <bit>
#include <numeric>
#include <queue>

#include <omp.h>

#include "search/query_terms.h"
#include "search/text_classes.h"

namespace app_lib::search {
namespace {

constexpr std::uint8_t kLargeCount = 255;

struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
        return std::hash<std::string_view>{}(text);
    }
};

// What one thread learns from its range of chunks, with term ids of its own.
struct Part {
    std::size_t first_doc = 0;
    std::unordered_map<std::string, Bm25Index::TermId, TextHash, std::equal_to<>> vocabulary;
    std::vector<const std::string*> term_of_id;
    std::vector<std::uint64_t> doc_ends;  // entry end of each of its documents
    std::vector<Bm25Index::TermId> terms;
    std::vector<std::uint32_t> counts;
    std::vector<std::uint32_t> lengths;
    std::vector<std::array<std::uint64_t, 32>> pair_filters;
};

std::uint64_t mix(std::uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ull;
    return x ^ (x >> 33);
}

// The two bits of a pair in a filter of 2048 bits.
template <typename Filter>
void pair_bits(std::uint64_t pair, Filter&& on_bit) {
    on_bit(pair & 2047);
    on_bit((pair >> 11) & 2047);
}

// Counts the terms of one chunk into its part.
struct DocumentSink {
    Part& part;
    std::vector<std::uint32_t>& stamp;  // per local id: 1 + the document that holds it last
    std::vector<std::uint32_t>& slot;   // per local id: its entry in the current document
    std::uint64_t doc_begin;
    std::uint32_t doc_stamp;
    std::array<std::uint64_t, 32>& pairs;
    std::string previous_run{};

    void end_run(std::string_view run) {
        if (!run.empty() && !previous_run.empty()) {
            pair_bits(Bm25Index::adjacent_pair(previous_run, run), [&](std::uint64_t bit) {
                pairs[bit / 64] |= std::uint64_t{1} << (bit % 64);
            });
        }
        previous_run.assign(run);
    }

    bool contains(std::string_view term) const {
        const auto it = part.vocabulary.find(term);
        return it != part.vocabulary.end() && stamp[it->second] == doc_stamp;
    }
    void add(std::string_view term) {
        auto it = part.vocabulary.find(term);
        if (it == part.vocabulary.end()) {
            const auto id = static_cast<Bm25Index::TermId>(part.term_of_id.size());
            it = part.vocabulary.emplace(std::string(term), id).first;
            part.term_of_id.push_back(&it->first);
            stamp.push_back(0);
            slot.push_back(0);
        }
        const Bm25Index::TermId id = it->second;
        if (stamp[id] == doc_stamp) {
            ++part.counts[doc_begin + slot[id]];
            return;
        }
        stamp[id] = doc_stamp;
        slot[id] = static_cast<std::uint32_t>(part.terms.size() - doc_begin);
        part.terms.push_back(id);
        part.counts.push_back(1);
    }
};

void tokenize_part(std::span<const db::ChunkRow> chunks, Part& part) {
    std::vector<std::uint32_t> stamp, slot;
    std::string scratch;
    part.doc_ends.reserve(chunks.size());
    part.lengths.reserve(chunks.size());
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        part.pair_filters.emplace_back();
        DocumentSink sink{part,
                          stamp,
                          slot,
                          part.terms.size(),
                          static_cast<std::uint32_t>(i + 1),
                          part.pair_filters.back()};
        for_each_term(chunks[i].text, sink, scratch);
        part.doc_ends.push_back(part.terms.size());
        part.lengths.push_back(static_cast<std::uint32_t>(text::count_words(chunks[i].text)));
    }
}

bool reversed_less(std::string_view a, std::string_view b) {
    return std::lexicographical_compare(a.rbegin(), a.rend(), b.rbegin(), b.rend());
}

// Sorts each document's entries by term id.
void sort_documents(Part& part) {
    std::vector<std::pair<Bm25Index::TermId, std::uint32_t>> entries;
    std::uint64_t begin = 0;
    for (std::uint64_t end : part.doc_ends) {
        entries.clear();
        for (std::uint64_t e = begin; e < end; ++e)
            entries.emplace_back(part.terms[e], part.counts[e]);
        std::sort(entries.begin(), entries.end());
        for (std::uint64_t e = begin; e < end; ++e) {
            part.terms[e] = entries[e - begin].first;
            part.counts[e] = entries[e - begin].second;
        }
        begin = end;
    }
}

}  // namespace

std::optional<Bm25Index::TermId> Bm25Index::find(std::string_view term) const {
    const auto it = term_ids_.find(term);
    if (it == term_ids_.end()) return std::nullopt;
    return it->second;
}

std::uint64_t Bm25Index::adjacent_pair(std::string_view first, std::string_view second) {
    const std::hash<std::string_view> hash;
    return mix(hash(first) * 0x9E3779B97F4A7C15ull ^ hash(second));
}

bool Bm25Index::may_hold_adjacent(std::size_t doc, std::uint64_t pair) const {
    bool all = true;
    pair_bits(pair, [&](std::uint64_t bit) {
        all = all && (pair_slices_[bit * pair_slice_words_ + doc / 64] >> (doc % 64) & 1) != 0;
    });
    return all;
}

void Bm25Index::add_documents_holding_adjacent(std::uint64_t pair,
                                               std::span<std::uint64_t> bitmap) const {
    std::array<const std::uint64_t*, 2> slices{};
    std::size_t k = 0;
    pair_bits(pair,
              [&](std::uint64_t bit) { slices[k++] = &pair_slices_[bit * pair_slice_words_]; });
    for (std::size_t w = 0; w < pair_slice_words_; ++w) bitmap[w] |= slices[0][w] & slices[1][w];
}

std::optional<std::vector<Bm25Index::TermId>> Bm25Index::terms_starting_with(
    std::string_view part, std::size_t limit, const TermTest& keep) const {
    auto it = std::lower_bound(by_text_.begin(), by_text_.end(), part,
                               [&](TermId id, std::string_view value) { return term(id) < value; });
    std::vector<TermId> ids;
    for (; it != by_text_.end() && term(*it).starts_with(part); ++it) {
        if (!keep(term(*it))) continue;
        if (ids.size() == limit) return std::nullopt;
        ids.push_back(*it);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::optional<std::vector<Bm25Index::TermId>> Bm25Index::terms_ending_with(
    std::string_view part, std::size_t limit, const TermTest& keep) const {
    auto it = std::lower_bound(
        by_reversed_text_.begin(), by_reversed_text_.end(), part,
        [&](TermId id, std::string_view value) { return reversed_less(term(id), value); });
    std::vector<TermId> ids;
    for (; it != by_reversed_text_.end() && term(*it).ends_with(part); ++it) {
        if (!keep(term(*it))) continue;
        if (ids.size() == limit) return std::nullopt;
        ids.push_back(*it);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::uint32_t Bm25Index::document_count(std::size_t doc, std::size_t k) const {
    const std::uint64_t entry = fwd_offsets_[doc] + k;
    const std::uint8_t count = fwd_counts_[entry];
    if (count < kLargeCount) return count;
    return fwd_large_counts_.at(entry);
}

std::uint32_t Bm25Index::count_in(std::size_t doc, TermId id) const {
    const auto terms = document_terms(doc);
    const auto it = std::lower_bound(terms.begin(), terms.end(), id);
    if (it == terms.end() || *it != id) return 0;
    return document_count(doc, static_cast<std::size_t>(it - terms.begin()));
}

TermStats Bm25Index::term_stats(std::span<const std::string> terms) const {
    TermStats stats;
    stats.chunk_count = doc_count();
    stats.average_length = avg_doc_len_;
    for (const std::string& text : terms) {
        if (const auto id = find(text)) stats.document_frequency[text] = doc_freq(*id);
    }
    return stats;
}

std::size_t Bm25Index::count_documents_with_any(std::span<const std::string> terms,
                                                std::size_t limit) const {
    std::vector<TermId> ids;
    for (const std::string& text : terms) {
        if (const auto id = find(text)) ids.push_back(*id);
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    for (TermId id : ids) {
        if (doc_freq(id) >= limit) return limit;
    }
    // Every list is short here: merge them, counting each document once.
    std::vector<std::uint32_t> docs;
    for (TermId id : ids) {
        const auto postings = posting_docs(id);
        docs.insert(docs.end(), postings.begin(), postings.end());
    }
    std::sort(docs.begin(), docs.end());
    const auto distinct =
        static_cast<std::size_t>(std::unique(docs.begin(), docs.end()) - docs.begin());
    return std::min(distinct, limit);
}

std::size_t Bm25Index::memory_bytes() const {
    const std::size_t map_bytes =
        term_ids_.bucket_count() * sizeof(void*) +
        term_ids_.size() * (sizeof(std::string_view) + sizeof(TermId) + 2 * sizeof(void*));
    return term_bytes_.capacity() +
           (term_offsets_.capacity() + term_characters_.capacity()) * sizeof(std::uint64_t) +
           map_bytes + (by_text_.capacity() + by_reversed_text_.capacity()) * sizeof(TermId) +
           term_heads_.capacity() * sizeof(TermHead) + lengths_.capacity() * sizeof(std::uint32_t) +
           pair_slices_.capacity() * sizeof(std::uint64_t) +
           fwd_offsets_.capacity() * sizeof(std::uint64_t) +
           fwd_terms_.capacity() * sizeof(TermId) + fwd_counts_.capacity() +
           fwd_large_counts_.size() * 32 + post_offsets_.capacity() * sizeof(std::uint64_t) +
           post_docs_.capacity() * sizeof(std::uint32_t) + post_counts_.capacity();
}

Bm25Index bm25_corpus_stats(std::span<const db::ChunkRow> chunks, std::uint64_t generation) {
    Bm25Index index;
    index.generation_ = generation;
    index.term_offsets_.push_back(0);
    index.fwd_offsets_.push_back(0);
    index.post_offsets_.push_back(0);
    if (chunks.empty()) return index;

    // 1. Each thread tokenizes a contiguous range of chunks with ids of its own.
    const std::size_t n = chunks.size();
    const std::size_t threads =
        std::clamp<std::size_t>(n / 256, 1, static_cast<std::size_t>(omp_get_max_threads()));
    std::vector<Part> parts(threads);
#pragma omp parallel for schedule(static, 1) num_threads(static_cast <int>(threads))
    for (std::size_t t = 0; t < threads; ++t) {
        const std::size_t begin = n * t / threads, end = n * (t + 1) / threads;
        parts[t].first_doc = begin;
        tokenize_part(chunks.subspan(begin, end - begin), parts[t]);
    }

    // 2. One vocabulary: global ids in order of first appearance across parts.
    std::vector<std::vector<Bm25Index::TermId>> to_global(threads);
    std::unordered_map<std::string_view, Bm25Index::TermId, Bm25Index::TermHash> global;
    std::vector<const std::string*> global_terms;
    for (std::size_t t = 0; t < threads; ++t) {
        to_global[t].reserve(parts[t].term_of_id.size());
        for (const std::string* term : parts[t].term_of_id) {
            const auto [it, inserted] = global.try_emplace(
                std::string_view(*term), static_cast<Bm25Index::TermId>(global_terms.size()));
            if (inserted) global_terms.push_back(term);
            to_global[t].push_back(it->second);
        }
    }
    const std::size_t vocabulary = global_terms.size();
    index.term_characters_.reserve(vocabulary);
    index.term_heads_.reserve(vocabulary);
    for (const std::string* term : global_terms) {
        index.term_bytes_.insert(index.term_bytes_.end(), term->begin(), term->end());
        index.term_offsets_.push_back(index.term_bytes_.size());
        index.term_characters_.push_back(character_set(*term));
        index.term_heads_.push_back(
            {term->front(), static_cast<std::uint8_t>(std::min<std::size_t>(term->size(), 255))});
    }
    index.term_ids_.reserve(vocabulary);
    for (std::size_t id = 0; id < vocabulary; ++id) {
        index.term_ids_.emplace(index.term(static_cast<Bm25Index::TermId>(id)),
                                static_cast<Bm25Index::TermId>(id));
    }
    global.clear();
    index.by_text_.resize(vocabulary);
    std::iota(index.by_text_.begin(), index.by_text_.end(), Bm25Index::TermId{0});
    index.by_reversed_text_ = index.by_text_;
    std::sort(
        index.by_text_.begin(), index.by_text_.end(),
        [&](Bm25Index::TermId a, Bm25Index::TermId b) { return index.term(a) < index.term(b); });
    std::sort(index.by_reversed_text_.begin(), index.by_reversed_text_.end(),
              [&](Bm25Index::TermId a, Bm25Index::TermId b) {
                  return reversed_less(index.term(a), index.term(b));
              });

    // 3. Each part in global ids, documents sorted; document frequencies per part.
    std::vector<std::vector<std::uint64_t>> frequencies(threads);
#pragma omp parallel for schedule(static, 1) num_threads(static_cast <int>(threads))
    for (std::size_t t = 0; t < threads; ++t) {
        Part& part = parts[t];
        for (auto& id : part.terms) id = to_global[t][id];
        sort_documents(part);
        frequencies[t].assign(vocabulary, 0);
        for (auto id : part.terms) ++frequencies[t][id];
    }

    // 4. The pair filters turned into bit slices, each thread owning whole
    // words of them (64 documents), then lengths and the forward entries.
    const std::size_t slice_words = (n + 63) / 64;
    index.pair_slice_words_ = slice_words;
    index.pair_slices_.assign(Bm25Index::kPairBits * slice_words, 0);
#pragma omp parallel for schedule(static) num_threads(static_cast <int>(threads))
    for (std::size_t word = 0; word < slice_words; ++word) {
        const std::size_t first = word * 64, last = std::min(n, first + 64);
        std::size_t t = 0;
        for (std::size_t doc = first; doc < last; ++doc) {
            while (t + 1 < threads && parts[t + 1].first_doc <= doc) ++t;
            const auto& filter = parts[t].pair_filters[doc - parts[t].first_doc];
            for (std::size_t w = 0; w < filter.size(); ++w) {
                for (std::uint64_t bits = filter[w]; bits != 0; bits &= bits - 1) {
                    const std::size_t bit =
                        w * 64 + static_cast<std::size_t>(std::countr_zero(bits));
                    index.pair_slices_[bit * slice_words + word] |= std::uint64_t{1}
                                                                    << (doc - first);
                }
            }
        }
    }

    std::vector<std::uint64_t> entry_base(threads + 1, 0);
    for (std::size_t t = 0; t < threads; ++t) {
        entry_base[t + 1] = entry_base[t] + parts[t].terms.size();
    }
    const std::uint64_t entries = entry_base[threads];
    index.lengths_.resize(n);
    index.fwd_offsets_.resize(n + 1);
    index.fwd_terms_.resize(entries);
    index.fwd_counts_.resize(entries);
    std::vector<std::unordered_map<std::uint64_t, std::uint32_t>> large(threads);
#pragma omp parallel for schedule(static, 1) num_threads(static_cast <int>(threads))
    for (std::size_t t = 0; t < threads; ++t) {
        Part& part = parts[t];
        std::copy(part.lengths.begin(), part.lengths.end(),
                  index.lengths_.begin() + static_cast<std::ptrdiff_t>(part.first_doc));
        for (std::size_t d = 0; d < part.doc_ends.size(); ++d) {
            index.fwd_offsets_[part.first_doc + d + 1] = entry_base[t] + part.doc_ends[d];
        }
        for (std::uint64_t e = 0; e < part.terms.size(); ++e) {
            const std::uint64_t entry = entry_base[t] + e;
            index.fwd_terms_[entry] = part.terms[e];
            const std::uint32_t count = part.counts[e];
            index.fwd_counts_[entry] =
                static_cast<std::uint8_t>(std::min<std::uint32_t>(count, kLargeCount));
            if (count >= kLargeCount) large[t].emplace(entry, count);
        }
        part = Part{};
    }
    for (auto& map : large) index.fwd_large_counts_.merge(map);

    std::uint64_t words = 0;
    for (std::uint32_t length : index.lengths_) words += length;
    index.avg_doc_len_ = static_cast<double>(words) / static_cast<double>(n);

    // 5. Postings: each part writes its documents after those of earlier parts.
    index.post_offsets_.resize(vocabulary + 1);
    for (std::size_t id = 0; id < vocabulary; ++id) {
        std::uint64_t total = 0;
        for (std::size_t t = 0; t < threads; ++t) {
            const std::uint64_t count = frequencies[t][id];
            frequencies[t][id] = index.post_offsets_[id] + total;  // now the part's cursor
            total += count;
        }
        index.post_offsets_[id + 1] = index.post_offsets_[id] + total;
    }
    index.post_docs_.resize(entries);
    index.post_counts_.resize(entries);
#pragma omp parallel for schedule(static, 1) num_threads(static_cast <int>(threads))
    for (std::size_t t = 0; t < threads; ++t) {
        std::vector<std::uint64_t>& cursor = frequencies[t];
        const std::size_t begin = n * t / threads, end = n * (t + 1) / threads;
        for (std::size_t doc = begin; doc < end; ++doc) {
            for (std::uint64_t e = index.fwd_offsets_[doc]; e < index.fwd_offsets_[doc + 1]; ++e) {
                const std::uint64_t at = cursor[index.fwd_terms_[e]]++;
                index.post_docs_[at] = static_cast<std::uint32_t>(doc);
                index.post_counts_[at] = index.fwd_counts_[e];
            }
        }
    }
    return index;
}

}  // namespace app_lib::search
