// Tokenizers of the real models' vocabulary sizes, generated for the tokenizer
// benchmark from the small fixtures: the fixture's normalizer, pre-tokenizer,
// post-processor, decoder and added tokens, with a model grown to
//   - 250,002 Unigram pieces (the multilingual embedder's and reranker's size):
//     every piece of the fixture, every substring of up to 12 characters of the
//     corpus's words (with the word-start marker where they start a word),
//     scored by how often they occur, then pseudo-pieces of the corpus's
//     characters with lower scores;
//   - 151,643 byte-level BPE tokens and 151,387 merges (the Qwen2 decoder's
//     size): the 256 byte tokens, the merges a pair-frequency training learns
//     from the corpus's pre-tokenized words, then merges of random earlier
//     tokens, which text rarely meets but which every lookup searches past.
// Both are deterministic, so our benchmark and the reference's load the same
// files (tools/tokenizer/bench.mjs).
#pragma once

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "tokenizer/byte_level.h"

namespace app_lib::bench {

inline constexpr size_t kUnigramPieces = 250'002;
inline constexpr size_t kBpeTokens = 151'643;

namespace vocabulary_detail {

inline nlohmann::ordered_json read_json(const std::filesystem::path& path) {
    std::ifstream file(path);
    return nlohmann::ordered_json::parse(file);
}

inline void write_json(const std::filesystem::path& path, const nlohmann::ordered_json& json) {
    std::ofstream file(path, std::ios::trunc);
    file << json.dump();
}

inline std::vector<std::string> corpus_words(const std::filesystem::path& corpus) {
    std::ifstream file(corpus);
    std::vector<std::string> words;
    for (std::string word; file >> word;) words.push_back(word);
    return words;
}

// The characters of a UTF-8 text, each as its own string.
inline std::vector<std::string> characters(const std::string& text) {
    std::vector<std::string> out;
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const size_t length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
        out.push_back(text.substr(i, length));
        i += length;
    }
    return out;
}

inline std::string utf8(char32_t cp) {
    std::string out;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xc0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
        out += static_cast<char>(0xe0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    }
    return out;
}

// A text's bytes in the byte-level alphabet.
inline std::string byte_level(const std::string& text) {
    const auto& points = tokenizer::byte_level::byte_code_points();
    std::string out;
    for (unsigned char byte : text) out += utf8(points[byte]);
    return out;
}

}  // namespace vocabulary_detail

// Writes the Unigram tokenizer to `path` from the fixture and the corpus.
inline void write_large_unigram(const std::filesystem::path& fixture,
                                const std::filesystem::path& corpus,
                                const std::filesystem::path& path) {
    using namespace vocabulary_detail;
    auto json = read_json(fixture);
    auto& vocab = json["model"]["vocab"];
    std::set<std::string> seen;
    for (const auto& entry : vocab) seen.insert(entry[0].get<std::string>());
    std::map<std::string, size_t> counts;
    std::vector<std::string> alphabet;
    for (const std::string& word : corpus_words(corpus)) {
        const auto chars = characters("\u2581" + word);
        for (size_t start = 0; start < chars.size(); ++start) {
            std::string piece;
            for (size_t end = start; end < std::min(chars.size(), start + 12); ++end) {
                piece += chars[end];
                ++counts[piece];
            }
            if (start > 0) alphabet.push_back(chars[start]);
        }
    }
    std::sort(alphabet.begin(), alphabet.end());
    alphabet.erase(std::unique(alphabet.begin(), alphabet.end()), alphabet.end());
    for (const auto& [piece, count] : counts) {
        if (!seen.insert(piece).second) continue;
        const double length = static_cast<double>(characters(piece).size());
        vocab.push_back({piece, -4.0 - 0.6 * length + std::log(static_cast<double>(count))});
    }
    std::mt19937_64 random(17);
    std::uniform_int_distribution<size_t> letter(0, alphabet.size() - 1), size(2, 9);
    std::uniform_real_distribution<double> score(-18.0, -11.0);
    while (vocab.size() < kUnigramPieces) {
        std::string piece = random() % 3 == 0 ? "\u2581" : "";
        for (size_t n = size(random); n > 0; --n) piece += alphabet[letter(random)];
        if (seen.insert(piece).second) vocab.push_back({piece, score(random)});
    }
    write_json(path, json);
}

// Writes the byte-level BPE tokenizer to `path` from the fixture and the corpus.
inline void write_large_bpe(const std::filesystem::path& fixture,
                            const std::filesystem::path& corpus,
                            const std::filesystem::path& path) {
    using namespace vocabulary_detail;
    auto json = read_json(fixture);
    std::vector<std::string> tokens;
    std::unordered_map<std::string, size_t> ids;
    const auto add = [&](const std::string& token) {
        if (ids.emplace(token, tokens.size()).second) tokens.push_back(token);
    };
    for (char32_t cp : tokenizer::byte_level::byte_code_points()) add(utf8(cp));
    std::vector<std::pair<std::string, std::string>> merges;
    // The words as the pre-tokenizer leaves them (a space joins the next word),
    // as sequences of tokens, with their counts.
    std::map<std::string, size_t> word_counts;
    bool first = true;
    for (const std::string& word : corpus_words(corpus)) {
        ++word_counts[byte_level(first ? word : " " + word)];
        first = false;
    }
    std::vector<std::vector<std::string>> words;
    std::vector<size_t> counts;
    for (const auto& [word, count] : word_counts) {
        words.push_back(characters(word));
        counts.push_back(count);
    }
    // Pair-frequency training: merge the most frequent pair until none repeats.
    for (;;) {
        std::map<std::pair<std::string, std::string>, size_t> pairs;
        for (size_t w = 0; w < words.size(); ++w) {
            for (size_t i = 0; i + 1 < words[w].size(); ++i) {
                pairs[{words[w][i], words[w][i + 1]}] += counts[w];
            }
        }
        if (pairs.empty()) break;
        const auto best =
            std::max_element(pairs.begin(), pairs.end(),
                             [](const auto& a, const auto& b) { return a.second < b.second; });
        const auto [left, right] = best->first;
        merges.emplace_back(left, right);
        add(left + right);
        for (auto& word : words) {
            std::vector<std::string> merged;
            for (size_t i = 0; i < word.size(); ++i) {
                if (i + 1 < word.size() && word[i] == left && word[i + 1] == right) {
                    merged.push_back(left + right);
                    ++i;
                } else {
                    merged.push_back(word[i]);
                }
            }
            word = std::move(merged);
        }
    }
    std::mt19937_64 random(19);
    while (tokens.size() < kBpeTokens) {
        const std::string& left = tokens[random() % tokens.size()];
        const std::string& right = tokens[random() % tokens.size()];
        if (characters(left).size() + characters(right).size() > 16 || ids.contains(left + right)) {
            continue;
        }
        merges.emplace_back(left, right);
        add(left + right);
    }
    auto& model = json["model"];
    model["vocab"] = nlohmann::ordered_json::object();
    for (size_t i = 0; i < tokens.size(); ++i) model["vocab"][tokens[i]] = i;
    model["merges"] = nlohmann::ordered_json::array();
    for (const auto& [left, right] : merges) model["merges"].push_back(left + " " + right);
    // The added tokens follow the vocabulary, as the real file's do.
    size_t next = tokens.size();
    for (auto& added : json["added_tokens"]) added["id"] = next++;
    write_json(path, json);
}

}  // namespace app_lib::bench
