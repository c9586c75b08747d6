/*
 * Compares the lowercasing that writes into a caller's string with utf8::to_lower, which serves as
 * the reference for ASCII and non-ASCII text.
 */
#include <gtest/gtest.h>

#include <string>

#include "lib/utf8.h"
#include "search/text_classes.h"

namespace app_lib::search {
namespace {

TEST(LowerInto, MatchesFullCaseMappingAtEveryLengthAndByte) {
    // Every ASCII byte, at each offset of the eight-byte steps and in the tail.
    std::string all;
    for (int c = 1; c < 128; ++c) all += static_cast<char>(c);
    // Reused for every call, so leftovers from a longer result would show in the next shorter one.
    std::string lowered;
    for (std::size_t begin = 0; begin < 9; ++begin) {
        for (std::size_t length : {0, 1, 7, 8, 9, 16, 63, 100}) {
            const std::string text = all.substr(begin, length);
            text::lower_into(text, lowered);
            ASSERT_EQ(lowered, utf8::to_lower(text)) << begin << " " << length;
        }
    }
    // Lowercasing can change the byte count: the Kelvin sign's three bytes become a one-byte k.
    for (const char* text : {"Straße ÜBER", "İnvoice", "ABC\xE2\x84\xAA", "MiXeD CaSe Words ok"}) {
        text::lower_into(text, lowered);
        EXPECT_EQ(lowered, utf8::to_lower(text)) << text;
    }
}

}  // namespace
}  // namespace app_lib::search
