// Texts as source trees and documents have them, for the benchmarks that
// index a home folder's worth: lines of made-up words drawn from a
// Zipf-distributed vocabulary of 200,000 words, now and then an identifier of
// their own (a word and a number), so that an index of them holds millions of
// distinct terms as a real one does.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace app_lib::bench {

// A made-up word for each rank: syllables spelled from the rank's digits in base 24.
inline std::string word_of(std::size_t rank) {
    static const char* const kSyllables[] = {"ka", "lo", "mi", "ne", "su", "ta", "ri", "vo",
                                             "pe", "da", "go", "zu", "an", "el", "or", "is",
                                             "ba", "cu", "fe", "hi", "jo", "ly", "wa", "xe"};
    std::string word;
    do {
        word += kSyllables[rank % 24];
        rank /= 24;
    } while (rank > 0);
    return word;
}

// The words of a vocabulary and the cumulative weights of a Zipf law over them.
class ZipfVocabulary {
  public:
    static constexpr std::size_t kWords = 200000;

    ZipfVocabulary() {
        double total = 0;
        for (std::size_t rank = 0; rank < kWords; ++rank) {
            words_.push_back(word_of(rank + 24));  // at least two syllables
            total += 1.0 / double(rank + 1);
            cumulative_.push_back(total);
        }
    }
    const std::string& draw(std::mt19937_64& random) const {
        const double at = std::uniform_real_distribution<double>(0, cumulative_.back())(random);
        return words_[std::size_t(std::upper_bound(cumulative_.begin(), cumulative_.end(), at) -
                                  cumulative_.begin())];
    }

    // The text of file `n`: lines of words, now and then an identifier; its
    // length in words log-uniform between `fewest` and `most`.
    std::string file_text(std::size_t n, double fewest = 80, double most = 5000) const {
        constexpr std::size_t kWordsPerLine = 12;
        constexpr std::uint32_t kIdentifierEvery = 40;
        std::mt19937_64 random(n * 7919 + 17);
        const double words = std::exp(
            std::uniform_real_distribution<double>(std::log(fewest), std::log(most))(random));
        std::string text;
        for (std::size_t i = 0; i < std::size_t(words); ++i) {
            text += draw(random);
            if (random() % kIdentifierEvery == 0) text += fmt::format("_{}", random() % 1000000);
            text += (i + 1) % kWordsPerLine == 0 ? '\n' : ' ';
        }
        return text;
    }

  private:
    std::vector<std::string> words_;
    std::vector<double> cumulative_;
};

}  // namespace app_lib::bench
