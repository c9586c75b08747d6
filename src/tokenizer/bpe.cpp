// Byte-pair encoding: a word starts as its characters (or byte tokens) and the pair of lowest
// merge rank is merged until none applies. Results are cached per word.
#include <algorithm>
#include <array>
#include <cstdio>
#include <mutex>
#include <string>
#include <unordered_map>

#include "tokenizer/json_fields.h"
#include "tokenizer/models.h"
#include "tokenizer/unicode.h"

namespace app_lib::tokenizer {
namespace {

// Turns a word into vocabulary tokens by greedy pair merging. parse_bpe checks the JSON spec and
// numbers the merges by their place in the list; Bpe::tokenize then looks the word up in a sharded
// cache, and on a miss runs merge_word and stores the result. There the word is an array of
// symbols linked by index, and a heap of candidate merges joins neighbours until no rule fits. The
// surviving (id, length) pairs are what the cache holds, and emit turns them into tokens with byte
// offsets.
struct Symbol {
    uint32_t id;
    uint32_t len;  // bytes of the word it covers
    // Indices into the symbol array, with -1 at either end of the word. Links replace erasing, so
    // the positions held in queued merges stay valid.
    int32_t prev;
    int32_t next;
};

struct MergeRule {
    uint32_t rank;
    uint32_t new_id;
};

// A candidate merge of the symbol at `pos` with its right neighbour at the time of queueing. The
// neighbour may change before the entry is popped, so merge_word checks it again.
struct QueuedMerge {
    uint32_t rank;
    uint32_t pos;
    uint32_t new_id;
    // Lowest rank first, then leftmost.
    bool operator<(const QueuedMerge& other) const {
        // Inverted on purpose: the standard heap functions keep the largest element on top, so
        // rank 5 must compare as less than rank 2 for rank 2 to come out first.
        return rank != other.rank ? rank > other.rank : pos > other.pos;
    }
};

uint64_t pair_key(uint32_t left, uint32_t right) {
    // The left id fills the high 32 bits, so order matters: (1, 2) and (2, 1) get different keys,
    // and no two pairs share one.
    return (static_cast<uint64_t>(left) << 32) | right;
}

// Word -> (id, length) pieces, sharded so that batch threads rarely wait on each other.
class WordCache {
  public:
    using Pieces = std::vector<std::pair<uint32_t, uint32_t>>;

    bool find(std::string_view word, Pieces& out) const {
        auto& shard = shard_for(word);
        std::lock_guard lock(shard.mutex);
        auto it = shard.map.find(word);
        if (it == shard.map.end()) return false;
        // Copied while the lock is held, so the caller can use the pieces after other threads go
        // on changing the shard.
        out = it->second;
        return true;
    }

    void insert(std::string_view word, const Pieces& pieces) const {
        auto& shard = shard_for(word);
        std::lock_guard lock(shard.mutex);
        // A full shard takes no new words and evicts none; later words are simply merged anew each
        // time. If two threads computed the same word, the second emplace changes nothing.
        if (shard.map.size() < kCapacityPerShard) shard.map.emplace(std::string(word), pieces);
    }

  private:
    static constexpr size_t kShards = 64;
    // Integer division comes first: 10000 / 64 = 156, times 4 = 624 words per shard, 39936 in all.
    static constexpr size_t kCapacityPerShard = 10'000 / kShards * 4;
    struct Shard {
        std::mutex mutex;
        std::unordered_map<std::string, Pieces, StringHash, std::equal_to<>> map;
    };
    // Mutable because tokenize is const yet fills the cache; each shard's own mutex guards its
    // map.
    mutable std::array<Shard, kShards> shards_;

    Shard& shard_for(std::string_view word) const { return shards_[StringHash{}(word) % kShards]; }
};

struct BpeOptions {
    std::optional<std::string> unk_token;
    std::string prefix;
    std::string suffix;
    bool fuse_unk = false;
    bool byte_fallback = false;
    bool ignore_merges = false;
};

class Bpe final : public VocabularyModel {
  public:
    Bpe(Vocabulary vocab, std::unordered_map<uint64_t, MergeRule> merges, BpeOptions options)
        : VocabularyModel(std::move(vocab)),
          merges_(std::move(merges)),
          options_(std::move(options)) {
        char name[8];
        for (int b = 0; b < 256; ++b) {
            // Six characters and the terminator fit the 8-byte buffer; byte 10 is looked up as
            // "<0x0A>".
            snprintf(name, sizeof name, "<0x%02X>", b);
            auto id = vocab_.id(name);
            byte_ids_[b] = id ? static_cast<int64_t>(*id) : -1;
        }
    }

    Status tokenize(std::string_view word, std::vector<Token>& out) const override {
        if (word.empty()) return {};
        // A per-thread buffer that keeps its capacity between words. It may still hold an earlier
        // word until find or merge_word overwrites it.
        thread_local WordCache::Pieces pieces;
        if (!cache_.find(word, pieces)) {
            // With ignore_merges a word that is itself a vocabulary entry becomes one token. This
            // path bypasses the cache, and other words go on to the merge loop.
            if (options_.ignore_merges) {
                if (auto id = vocab_.id(word)) {
                    emit({{*id, static_cast<uint32_t>(word.size())}}, out);
                    return {};
                }
            }
            auto status = merge_word(word, pieces);
            // A failed word leaves before the insert, so the cache holds complete results only.
            if (!status) return status;
            cache_.insert(word, pieces);
        }
        emit(pieces, out);
        return {};
    }

  private:
    std::unordered_map<uint64_t, MergeRule> merges_;
    BpeOptions options_;
    // Wider than an id, so that -1 can mark a byte without a token beside the full uint32_t range.
    std::array<int64_t, 256> byte_ids_{};
    WordCache cache_;

    // Offsets are running sums of the lengths, which needs the pieces in word order: lengths 2 and
    // 3 give 0-2 and 2-5. The text comes from the vocabulary, not from the word, so an unknown
    // token shows its own name.
    void emit(const WordCache::Pieces& pieces, std::vector<Token>& out) const {
        size_t offset = 0;
        for (auto [id, len] : pieces) {
            auto value = vocab_.token(id);
            out.push_back(Token{id, std::string(value.value_or("")), offset, offset + len});
            offset += len;
        }
    }

    // Initial symbols of the word: characters with the continuation prefix and end-of-word
    // suffix where they apply, byte tokens or the unknown token for the rest.
    Status initial_symbols(std::string_view word, std::vector<Symbol>& symbols) const {
        thread_local std::string piece;
        // A pending unknown token (kept open so that neighbours can be fused into it).
        bool has_unknown = false;
        uint32_t unknown_id = 0;
        uint32_t unknown_len = 0;
        auto push = [&](uint32_t id, uint32_t len) {
            // Links each symbol to its neighbours by position. The first gets prev -1; the last
            // one's next points past the end until it is set to -1 after the loop.
            symbols.push_back({id, len, static_cast<int32_t>(symbols.size()) - 1,
                               static_cast<int32_t>(symbols.size()) + 1});
        };
        for (size_t pos = 0; pos < word.size();) {
            size_t len = unicode::char_len(static_cast<unsigned char>(word[pos]));
            piece.clear();
            // With prefix "##" and suffix "</w>", the word "ab" is looked up as "a" and then
            // "##b</w>".
            if (pos > 0) piece += options_.prefix;
            piece += word.substr(pos, len);
            if (pos + len == word.size()) piece += options_.suffix;
            if (auto id = vocab_.id(piece)) {
                // The pending unknown covers earlier text, so it has to be pushed before this
                // character to keep the symbols in word order.
                if (has_unknown) push(unknown_id, unknown_len);
                has_unknown = false;
                push(*id, static_cast<uint32_t>(len));
            } else if (options_.byte_fallback && all_bytes_known(piece)) {
                for (unsigned char b : piece) push(static_cast<uint32_t>(byte_ids_[b]), 1);
            } else if (options_.unk_token) {
                // Looked up only when a character needs it, so a missing unknown token is an error
                // for such words alone.
                auto unk_id = vocab_.id(*options_.unk_token);
                if (!unk_id) {
                    return fail("BPE: unknown token '{}' is not in the vocabulary",
                                *options_.unk_token);
                }
                // Two unknown characters of 3 bytes each become one symbol of length 6 when fused,
                // otherwise two of length 3.
                if (has_unknown && options_.fuse_unk) {
                    unknown_len += static_cast<uint32_t>(len);
                } else {
                    if (has_unknown) push(unknown_id, unknown_len);
                    has_unknown = true;
                    unknown_id = *unk_id;
                    unknown_len = static_cast<uint32_t>(len);
                }
            }
            pos += len;
        }
        if (has_unknown) push(unknown_id, unknown_len);
        if (!symbols.empty()) symbols.back().next = -1;
        return {};
    }

    bool all_bytes_known(std::string_view piece) const {
        return std::all_of(piece.begin(), piece.end(),
                           [&](char c) { return byte_ids_[static_cast<unsigned char>(c)] >= 0; });
    }

    const MergeRule* find_merge(uint32_t left, uint32_t right) const {
        auto it = merges_.find(pair_key(left, right));
        return it == merges_.end() ? nullptr : &it->second;
    }

    // Applies the merges to one word. With rules (b, c) at rank 0 and (a, b) at rank 1, "abc"
    // first becomes a + bc; the queued (a, b) then finds bc as its neighbour and is dropped unless
    // a rule for that pair gives the same id. On failure `pieces` is left as it was.
    Status merge_word(std::string_view word, WordCache::Pieces& pieces) const {
        thread_local std::vector<Symbol> symbols;
        thread_local std::vector<QueuedMerge> queue;
        symbols.clear();
        queue.clear();
        auto status = initial_symbols(word, symbols);
        if (!status) return status;

        // Written as i + 1 < size because size - 1 would wrap around for an empty list.
        for (size_t i = 0; i + 1 < symbols.size(); ++i) {
            if (auto* rule = find_merge(symbols[i].id, symbols[i + 1].id)) {
                queue.push_back({rule->rank, static_cast<uint32_t>(i), rule->new_id});
            }
        }
        std::make_heap(queue.begin(), queue.end());
        while (!queue.empty()) {
            std::pop_heap(queue.begin(), queue.end());
            QueuedMerge top = queue.back();
            queue.pop_back();
            Symbol& left = symbols[top.pos];
            // Length 0 marks a symbol already absorbed by its left neighbour; a negative next
            // means there is nothing to the right to merge with.
            if (left.len == 0 || left.next < 0) continue;
            Symbol right = symbols[static_cast<size_t>(left.next)];
            // Skip entries made stale by an earlier merge.
            auto* rule = find_merge(left.id, right.id);
            if (rule == nullptr || rule->new_id != top.new_id) continue;

            size_t right_pos = static_cast<size_t>(left.next);
            left.id = top.new_id;
            left.len += right.len;
            left.next = right.next;
            // The slot stays in the array as a dead entry, which keeps all other positions
            // unchanged.
            symbols[right_pos].len = 0;
            if (right.next >= 0) {
                symbols[static_cast<size_t>(right.next)].prev = static_cast<int32_t>(top.pos);
            }
            // The merged symbol has a new id, so both of its neighbour pairs are new candidates.
            // Old entries for them stay queued and are filtered out when popped.
            if (left.prev >= 0) {
                const Symbol& previous = symbols[static_cast<size_t>(left.prev)];
                if (auto* r = find_merge(previous.id, left.id)) {
                    queue.push_back({r->rank, static_cast<uint32_t>(left.prev), r->new_id});
                    std::push_heap(queue.begin(), queue.end());
                }
            }
            if (left.next >= 0) {
                const Symbol& following = symbols[static_cast<size_t>(left.next)];
                if (auto* r = find_merge(left.id, following.id)) {
                    queue.push_back({r->rank, top.pos, r->new_id});
                    std::push_heap(queue.begin(), queue.end());
                }
            }
        }
        pieces.clear();
        for (const auto& symbol : symbols) {
            if (symbol.len != 0) pieces.emplace_back(symbol.id, symbol.len);
        }
        return {};
    }
};

// Accepts both ways of writing a merge: "a b" as one string, or ["a", "b"], where the parts may
// contain spaces themselves.
Result<std::pair<std::string, std::string>> split_merge(const nlohmann::json& merge) {
    if (merge.is_string()) {
        const auto& text = merge.get_ref<const std::string&>();
        // The search starts at index 1, so a left part that begins with a space is not cut to
        // nothing.
        auto space = text.find(' ', 1);
        if (space == std::string::npos) return fail("BPE model: invalid merge '{}'", text);
        return std::pair{text.substr(0, space), text.substr(space + 1)};
    }
    if (merge.is_array() && merge.size() == 2 && merge[0].is_string() && merge[1].is_string()) {
        return std::pair{merge[0].get<std::string>(), merge[1].get<std::string>()};
    }
    return fail("BPE model: invalid merge {}", merge.dump());
}

}  // namespace

Result<std::unique_ptr<const Model>> parse_bpe(const nlohmann::json& spec, size_t added_count) {
    constexpr std::string_view where = "BPE model";
    auto vocab_field = json_fields::require(spec, "vocab", where);
    if (!vocab_field) return std::unexpected(vocab_field.error());
    auto vocab = Vocabulary::from_json(**vocab_field, where, added_count);
    if (!vocab) return std::unexpected(vocab.error());

    auto unk = json_fields::nullable<std::string>(spec, "unk_token", where);
    auto prefix = json_fields::optional(spec, "continuing_subword_prefix", std::string(), where);
    auto suffix = json_fields::optional(spec, "end_of_word_suffix", std::string(), where);
    auto fuse = json_fields::optional(spec, "fuse_unk", false, where);
    auto byte_fallback = json_fields::optional(spec, "byte_fallback", false, where);
    auto ignore_merges = json_fields::optional(spec, "ignore_merges", false, where);
    // All fields are checked here at once, since they are dereferenced below when the options are
    // built.
    if (auto status =
            json_fields::first_error(unk, prefix, suffix, fuse, byte_fallback, ignore_merges);
        !status) {
        return std::unexpected(status.error());
    }
    auto dropout = spec.find("dropout");
    // A missing, null or zero dropout means plain deterministic merging, the one kind merge_word
    // does; a value such as 0.1 is refused.
    if (dropout != spec.end() && !dropout->is_null() &&
        !(dropout->is_number() && dropout->get<double>() == 0.0)) {
        return fail("{}: dropout is not supported", where);
    }
    BpeOptions options{*unk, *prefix, *suffix, *fuse, *byte_fallback, *ignore_merges};

    auto merges_field = json_fields::require(spec, "merges", where);
    if (!merges_field) return std::unexpected(merges_field.error());
    if (!(*merges_field)->is_array()) return fail("{}: field `merges` is not a list", where);
    std::unordered_map<uint64_t, MergeRule> merges;
    merges.reserve((*merges_field)->size());
    uint32_t rank = 0;
    for (const auto& item : **merges_field) {
        auto parts = split_merge(item);
        if (!parts) return std::unexpected(parts.error());
        auto& [left, right] = *parts;
        auto left_id = vocab->id(left);
        auto right_id = vocab->id(right);
        if (!left_id) return fail("{}: merge token '{}' is not in the vocabulary", where, left);
        if (!right_id) return fail("{}: merge token '{}' is not in the vocabulary", where, right);
        // The right part loses the continuation prefix inside a merged token: "a" and "##b" give
        // "ab". The minimum keeps substr within a part shorter than the prefix.
        size_t strip = std::min(options.prefix.size(), right.size());
        std::string merged = left + right.substr(strip);
        auto merged_id = vocab->id(merged);
        if (!merged_id) {
            return fail("{}: merged token '{}' is not in the vocabulary", where, merged);
        }
        // A repeated pair keeps its last rank, as the reference does.
        merges.insert_or_assign(pair_key(*left_id, *right_id), MergeRule{rank, *merged_id});
        // Rank is the position in the list, and repeated pairs use up a number too: a pair at
        // positions 3 and 7 ends with rank 7.
        ++rank;
    }
    return std::make_unique<Bpe>(std::move(*vocab), std::move(merges), std::move(options));
}

}  // namespace app_lib::tokenizer
