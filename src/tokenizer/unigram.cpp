// Unigram: the segmentation of highest total piece score (Viterbi over a lattice of vocabulary
// pieces found with a byte trie); stretches no piece covers become the unknown token.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "tokenizer/json_fields.h"
#include "tokenizer/models.h"
#include "tokenizer/piece_trie.h"
#include "tokenizer/unicode.h"

namespace app_lib::tokenizer {
namespace {

// Splits a word into vocabulary pieces so that the sum of their scores is highest, and turns the
// result into tokens with byte offsets. parse_unigram checks the JSON and builds the model, whose
// constructor derives the id map, the trie and the lowest score from the piece list. tokenize then
// has segment find the best path, and resolves stretches without an id by lookup, byte tokens or
// the unknown token. Scratch buffers are thread_local, so concurrent calls on one model do not
// share them.
class Unigram final : public Model {
  public:
    Unigram(std::vector<std::pair<std::string, double>> pieces, std::optional<uint32_t> unk_id,
            bool byte_fallback)
        : pieces_(std::move(pieces)), unk_id_(unk_id), byte_fallback_(byte_fallback) {
        ids_.reserve(pieces_.size());
        std::vector<std::pair<std::string_view, uint32_t>> entries;
        entries.reserve(pieces_.size());
        min_score_ = std::numeric_limits<double>::infinity();
        for (uint32_t id = 0; id < pieces_.size(); ++id) {
            // A piece's id is its position in the list. If a text occurs twice, the map keeps the
            // later id, while the trie is given both entries.
            ids_[pieces_[id].first] = id;
            entries.emplace_back(pieces_[id].first, id);
            min_score_ = std::min(min_score_, pieces_[id].second);
        }
        trie_.build(std::move(entries));
    }

    Status tokenize(std::string_view word, std::vector<Token>& out) const override {
        thread_local std::vector<Segment> segments;
        // segment appends to its output, so results of the previous call on this thread must be
        // cleared first.
        segments.clear();
        auto status = segment(word, segments);
        if (!status) return status;
        for (const auto& [start, end, id] : segments) {
            std::string_view piece = word.substr(start, end - start);
            if (id) {
                // Offsets are bytes within `word`, not within the whole text.
                out.push_back(Token{*id, std::string(piece), start, end});
            } else if (auto known = token_to_id(piece)) {
                // Tried before the byte fallback so that a stretch that is itself a piece stays
                // whole. The unknown token's own text can arrive here, since segment drops the id
                // of any step carrying unk_id_.
                out.push_back(Token{*known, std::string(piece), start, end});
            } else if (byte_fallback_ && push_bytes(piece, start, end, out)) {
                // Pushed as byte tokens.
            } else {
                // unk_id_ has a value here: without one, segment fails on every non-empty word,
                // and an empty word gives no segments.
                out.push_back(Token{*unk_id_, std::string(piece), start, end});
            }
        }
        return {};
    }

    std::optional<uint32_t> token_to_id(std::string_view token) const override {
        auto it = ids_.find(token);
        return it == ids_.end() ? std::nullopt : std::optional<uint32_t>(it->second);
    }
    std::optional<std::string_view> id_to_token(uint32_t id) const override {
        if (id >= pieces_.size()) return std::nullopt;
        // The view points into pieces_, so it must not outlive the model.
        return pieces_[id].first;
    }
    size_t vocab_size() const override { return pieces_.size(); }
    size_t id_end() const override { return pieces_.size(); }

  private:
    // Places an unknown character below the worst piece: with a lowest score of -12 it scores -22.
    static constexpr double kUnknownPenalty = 10.0;

    std::vector<std::pair<std::string, double>> pieces_;
    TokenIds ids_;
    PieceTrie trie_;
    std::optional<uint32_t> unk_id_;
    bool byte_fallback_;
    double min_score_ = 0.0;

    // A piece of the best segmentation; unknown stretches have no id.
    struct Segment {
        size_t start;
        size_t end;
        std::optional<uint32_t> id;
    };

    struct BestPath {
        // Sum of the scores from the start of the word up to this position.
        double score;
        int64_t starts_at;  // -1 while no path ends here
        uint32_t id;
    };

    bool push_bytes(std::string_view piece, size_t start, size_t end,
                    std::vector<Token>& out) const {
        // Remembers where this stretch begins, so that one missing byte token undoes those already
        // pushed and the caller can use the unknown token instead.
        size_t first = out.size();
        char name[8];
        for (unsigned char b : piece) {
            snprintf(name, sizeof name, "<0x%02X>", b);
            auto id = token_to_id(name);
            if (!id) {
                out.resize(first);
                return false;
            }
            // Each byte token carries the offsets of the whole stretch, not of its own byte.
            out.push_back(Token{*id, name, start, end});
        }
        return true;
    }

    // Best segmentation of `word`; adjacent unknown stretches are fused into one piece.
    Status segment(std::string_view word, std::vector<Segment>& out) const {
        if (word.empty()) return {};
        if (!unk_id_) return fail("Unigram: the model has no unknown token");
        const double unknown_score = min_score_ - kUnknownPenalty;
        thread_local std::vector<BestPath> best;
        // best[i] describes the best path ending at byte i; best[0] is the empty path with score
        // 0.
        best.assign(word.size() + 1, BestPath{0.0, -1, 0});
        // Moves one character at a time, which requires complete UTF-8 characters in `word`. Steps
        // only lead forward, so best[start] is final once it is read.
        for (size_t start = 0; start < word.size();) {
            const double score_here = best[start].score;
            const size_t char_len = unicode::char_len(static_cast<unsigned char>(word[start]));
            bool has_single_char = false;
            trie_.common_prefixes(word.substr(start), [&](size_t length, uint32_t id) {
                BestPath& target = best[start + length];
                double candidate = score_here + pieces_[id].second;
                // The starts_at test is needed because the initial score 0.0 would beat negative
                // candidates. On a tie the path found first stays, which is the one whose last
                // piece starts earlier.
                if (target.starts_at < 0 || candidate > target.score) {
                    target = {candidate, static_cast<int64_t>(start), id};
                }
                if (length == char_len) has_single_char = true;
            });
            // Guarantees that the next character boundary is reachable even if no piece covers
            // this character alone. With "xy" at -8 as the only piece, x and y cost -18 each as
            // unknowns, so the piece wins by -8 to -36.
            if (!has_single_char) {
                BestPath& target = best[start + char_len];
                double candidate = score_here + unknown_score;
                if (target.starts_at < 0 || candidate > target.score) {
                    target = {candidate, static_cast<int64_t>(start), *unk_id_};
                }
            }
            start += char_len;
        }
        size_t end = word.size();
        size_t unknown_end = end;
        bool in_unknown = false;
        size_t first = out.size();
        // Walks back from the end of the word, so segments come out last first. For "abxy" with
        // only "ab" known, the steps at 4 and 3 merge into {2, 4}, then {0, 2} follows.
        while (end > 0) {
            const BestPath& node = best[end];
            auto start = static_cast<size_t>(node.starts_at);
            if (node.id == *unk_id_) {
                if (!in_unknown) unknown_end = end;
                in_unknown = true;
            } else {
                if (in_unknown) out.push_back({end, unknown_end, std::nullopt});
                in_unknown = false;
                out.push_back({start, end, node.id});
            }
            end = start;
        }
        // A run reaching the start of the word has no known piece before it to trigger the push in
        // the loop.
        if (in_unknown) out.push_back({0, unknown_end, std::nullopt});
        // Reverses only what this call added, leaving earlier contents of `out` in place.
        std::reverse(out.begin() + static_cast<ptrdiff_t>(first), out.end());
        return {};
    }
};

}  // namespace

Result<std::unique_ptr<const Model>> parse_unigram(const nlohmann::json& spec) {
    constexpr std::string_view where = "Unigram model";
    auto vocab = json_fields::require(spec, "vocab", where);
    if (!vocab) return std::unexpected(vocab.error());
    if (!(*vocab)->is_array()) return fail("{}: field `vocab` is not a list", where);
    std::vector<std::pair<std::string, double>> pieces;
    pieces.reserve((*vocab)->size());
    for (const auto& entry : **vocab) {
        if (!entry.is_array() || entry.size() != 2 || !entry[0].is_string() ||
            !entry[1].is_number() || !std::isfinite(entry[1].get<double>())) {
            // One bad entry fails the whole load; skipping it would shift the ids of all later
            // pieces. Non-finite scores are refused because the path search compares and adds
            // them.
            return fail("{}: invalid vocabulary entry {}", where, entry.dump());
        }
        pieces.emplace_back(entry[0].get<std::string>(), entry[1].get<double>());
    }
    auto unk_id = json_fields::nullable<uint32_t>(spec, "unk_id", where);
    auto byte_fallback = json_fields::optional(spec, "byte_fallback", false, where);
    if (auto status = json_fields::first_error(unk_id, byte_fallback); !status) {
        return std::unexpected(status.error());
    }
    // A missing unk_id is accepted here; such a model loads but reports an error for any non-empty
    // word.
    if (*unk_id && **unk_id >= pieces.size()) {
        return fail("{}: unk_id {} is outside the vocabulary", where, **unk_id);
    }
    return std::make_unique<Unigram>(std::move(pieces), *unk_id, *byte_fallback);
}

}  // namespace app_lib::tokenizer
