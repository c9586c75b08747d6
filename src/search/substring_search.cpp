/*
 * Finds a needle in a text by one of two routes with the same result: std::string_view::find, or
 * an AVX2 scan picked from the processor's features. The public function sends short needles and
 * starts past the end to the plain route, because the vector code relies on both being ruled out.
 */
#include "search/substring_search.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "ml/kernel_table.h"
#include "ml/simd_math.h"

namespace app_lib::search {

namespace scalar {

std::size_t find_substring(std::string_view haystack, std::string_view needle, std::size_t from) {
    return haystack.find(needle, from);
}

}  // namespace scalar

namespace {

// Positions whose first and last needle bytes both match, 32 at a time; each
// such position is confirmed by comparing the bytes between. The tail that
// holds fewer than 32 candidate positions is left to the plain search.
QS_AVX2 std::size_t find_substring_avx2(std::string_view haystack, std::string_view needle,
                                        std::size_t from) {
    const std::size_t length = needle.size();
    const char* text = haystack.data();
    const __m256i first = _mm256_set1_epi8(needle.front());
    const __m256i last = _mm256_set1_epi8(needle.back());
    std::size_t at = from;
    // Both 32-byte loads must stay inside the text. A 3-byte needle at 0 needs 34 bytes, since the
    // second load covers bytes 2 to 33.
    for (; at + length - 1 + 32 <= haystack.size(); at += 32) {
        const __m256i starts = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + at));
        const __m256i ends =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + at + length - 1));
        auto hits = static_cast<std::uint32_t>(_mm256_movemask_epi8(
            _mm256_and_si256(_mm256_cmpeq_epi8(starts, first), _mm256_cmpeq_epi8(ends, last))));
        while (hits != 0) {
            const std::size_t candidate = at + static_cast<std::size_t>(std::countr_zero(hits));
            // The end bytes already match. For a 2-byte needle this compares zero bytes and
            // succeeds.
            if (std::memcmp(text + candidate + 1, needle.data() + 1, length - 2) == 0)
                return candidate;
            // Clears the lowest set bit, so candidates are tried from left to right and the first
            // confirmed one is the leftmost.
            hits &= hits - 1;
        }
    }
    return haystack.find(needle, at);
}

struct SubstringKernels {
    std::size_t (*find)(std::string_view haystack, std::string_view needle, std::size_t from);
};

SubstringKernels choose_substring_kernels(const ml::CpuFeatures& features) {
    return {features.avx2() ? find_substring_avx2 : scalar::find_substring};
}

}  // namespace

std::size_t find_substring(std::string_view haystack, std::string_view needle, std::size_t from) {
    // Under two bytes, `length - 2` would wrap around, and a `from` near npos would overflow the
    // loop's bound.
    if (needle.size() < 2 || from >= haystack.size())
        return scalar::find_substring(haystack, needle, from);
    static const ml::KernelTable<SubstringKernels> table(choose_substring_kernels);
    return table->find(haystack, needle, from);
}

}  // namespace app_lib::search
