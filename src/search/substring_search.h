// Byte-wise substring search over large texts, for the file-name channel's
// scans of all names and folders: an AVX2 path chosen at run time, which
// tests the first and last byte of the needle at 32 places at once, and the
// plain path it must agree with.
#pragma once

#include <cstddef>
#include <string_view>

namespace app_lib::search {

// The first position at or after `from` where `needle` occurs in `haystack`,
// or npos; like std::string_view::find, an empty needle is found at `from`.
std::size_t find_substring(std::string_view haystack, std::string_view needle,
                           std::size_t from = 0);

namespace scalar {
std::size_t find_substring(std::string_view haystack, std::string_view needle,
                           std::size_t from = 0);
}  // namespace scalar

}  // namespace app_lib::search
