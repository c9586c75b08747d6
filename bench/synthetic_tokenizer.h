// A Qwen-style tokenizer of a decoder's whole vocabulary for the answer
// benchmarks (bench_answer_stream, bench_question), whose random weights pick
// any id: every generated token is a piece of text of its own.
#pragma once

#include <cctype>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.h"
#include "tokenizer/byte_level.h"
#include "tokenizer/unicode.h"

namespace app_lib::bench {

inline std::string byte_symbols(std::string_view bytes) {
    std::string symbols;
    for (const char byte : bytes) {
        tokenizer::unicode::append(
            symbols, tokenizer::byte_level::byte_code_points()[static_cast<unsigned char>(byte)]);
    }
    return symbols;
}

// A Qwen-style byte-level BPE tokenizer with `vocab_size` ids: the 256 byte
// symbols, merges that spell out every word of `text` (so that it splits into
// about as many tokens as under a real vocabulary), random merges of existing
// ASCII tokens for the rest, and the three special tokens last.
class SyntheticTokenizer {
  public:
    std::string build(std::size_t vocab_size, std::string_view text) {
        for (std::size_t byte = 0; byte < 256; ++byte) {
            std::string symbol;
            tokenizer::unicode::append(symbol, tokenizer::byte_level::byte_code_points()[byte]);
            add(symbol);
            if (byte < 0x80) ascii_.push_back(symbol);
        }
        for (const std::string& word : words(text)) {
            std::string prefix = byte_symbols(word.substr(0, 1));
            for (std::size_t i = 1; i < word.size(); ++i) {
                prefix = merge(prefix, byte_symbols(word.substr(i, 1)));
            }
        }
        std::mt19937_64 random(3);
        const std::size_t regular = vocab_size - 3;
        while (tokens_.size() < regular) {
            std::uniform_int_distribution<std::size_t> any(0, ascii_.size() - 1);
            const std::string left = ascii_[any(random)];
            const std::string right = ascii_[any(random)];
            if (left.size() + right.size() <= 16) merge(left, right);
        }
        json::Json tokenizer = json::Json::parse(
            std::ifstream(std::filesystem::path(QS_FIXTURES_DIR) / "tokenizer" / "qwen_bpe.json",
                          std::ios::binary));
        json::Json vocab = json::Json::object();
        for (std::size_t id = 0; id < tokens_.size(); ++id) vocab[tokens_[id]] = id;
        tokenizer["model"]["vocab"] = std::move(vocab);
        tokenizer["model"]["merges"] = std::move(merges_);
        std::size_t id = regular;
        for (json::Json& added : tokenizer["added_tokens"]) added["id"] = id++;
        return tokenizer.dump();
    }

  private:
    // Runs of letters, each also with the blank before it.
    static std::set<std::string> words(std::string_view text) {
        std::set<std::string> found;
        std::string word;
        for (const char c : text) {
            if (std::isalpha(static_cast<unsigned char>(c))) {
                word += c;
                continue;
            }
            if (word.size() > 1) {
                found.insert(word);
                found.insert(" " + word);
            }
            word.clear();
        }
        return found;
    }

    void add(const std::string& token) {
        if (known_.insert(token).second) tokens_.push_back(token);
    }
    // Merges of ASCII tokens are ASCII.
    std::string merge(const std::string& left, const std::string& right) {
        std::string merged = left + right;
        if (!known_.contains(merged)) {
            merges_.push_back(left + " " + right);
            add(merged);
            ascii_.push_back(merged);
        }
        return merged;
    }

    std::vector<std::string> tokens_;
    std::vector<std::string> ascii_;
    std::set<std::string> known_;
    json::Json merges_ = json::Json::array();
};

}  // namespace app_lib::bench
