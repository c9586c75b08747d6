// The tokenizer's regex library, Oniguruma, also defines the POSIX regex
// functions under the C library's names. Libraries in our processes that call
// the C library's (Mesa, Exiv2, Kerberos) must still get the C library's.
#include <gtest/gtest.h>

#include <link.h>
#include <regex.h>

#include <string>
#include <vector>

namespace app_lib::tokenizer {
namespace {

std::vector<std::string> loaded_objects() {
    std::vector<std::string> names;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            static_cast<std::vector<std::string>*>(data)->emplace_back(info->dlpi_name);
            return 0;
        },
        &names);
    return names;
}

std::ptrdiff_t position_of(const std::vector<std::string>& names, std::string_view library) {
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i].find(library) != std::string::npos) return static_cast<std::ptrdiff_t>(i);
    }
    return -1;
}

TEST(PosixRegex, IsTheCLibrarysBesideOniguruma) {
    // The symbol search follows the load order: the C library must come first.
    const std::vector<std::string> names = loaded_objects();
    const std::ptrdiff_t onig = position_of(names, "/libonig.so");
    const std::ptrdiff_t libc = position_of(names, "/libc.so.6");
    ASSERT_GE(onig, 0) << "the test program does not load Oniguruma";
    ASSERT_GE(libc, 0);
    ASSERT_LT(libc, onig) << "Oniguruma's regcomp and regexec would stand in for the C library's";

    // Oniguruma reads the C library's REG_EXTENDED as its ignore-case flag and
    // compiles basic syntax, where + is a plain character.
    regex_t regex;
    ASSERT_EQ(regcomp(&regex, "^a+b$", REG_EXTENDED | REG_NOSUB), 0);
    EXPECT_EQ(regexec(&regex, "aab", 0, nullptr, 0), 0);
    EXPECT_EQ(regexec(&regex, "A+B", 0, nullptr, 0), REG_NOMATCH);
    EXPECT_EQ(regexec(&regex, "a+b", 0, nullptr, 0), REG_NOMATCH);
    regfree(&regex);
}

}  // namespace
}  // namespace app_lib::tokenizer
