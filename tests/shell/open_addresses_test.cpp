// The addresses the shell opens with the system: the four kinds of address
// with a word character after the scheme, and no mail with more than a
// subject and a body, however it is written.
#include "shell/open_addresses.h"

#include <gtest/gtest.h>

#include <string>

namespace app_lib::shell {
namespace {

TEST(OpenAddresses, OpensOnlyAddressesOfTheFourKinds) {
    struct Case {
        std::string target;
        bool opens;
    };
    const Case cases[] = {
        {"https://example.org/page", true},
        {"http://localhost:8080", true},
        {"mailto:someone@example.org", true},
        {"mailto:someone@example.org?subject=Hello&body=attached%20below", true},
        {"tel:0123456", true},
        {"https://x", false},  // the word character must be followed by more
        {"https:///x", false},
        {"https://", false},
        {"mailto:", false},
        {"mailto:?to=someone", false},
        {"tel:+49123", false},
        {"HTTPS://example.org", false},
        {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},
        {"ftp://example.org", false},
        {"/etc/passwd", false},
        {"mailto:a@b.org?attach=/etc/passwd", false},
        {"mailto:a@b.org?subject=x&ATTACHMENT=/home/me/.ssh/id_rsa", false},
        {"mailto:a@b.org?%61ttach=/etc/passwd", false},
        {"mailto:a@b.org%3Fattach=/etc/passwd", false},
        {"mailto:a@b.org?%2561ttach=/etc/passwd", false},
        {"mailto:a@b.org?subject=x%25253Battach%25253D/etc/passwd", false},
        {"mailto:a@b.org?subject=x;attach=/etc/passwd", false},
        {"mailto:a@b.org?body=x&Attachment=file:///etc/passwd", false},
        {"mailto:a@b.org?cc=c@d.org", false},
        {"mailto:a@b.org?subject=%25252525252525252525252541", false},
        {"mailto:a@b.org?subject=Hi&", true},
        {"mailto:a@b.org?SUBJECT=Hi%20there&Body=What%3F", true},
        {"https://example.org/\nsecond line", false},
        {std::string("https://example.org/\0x", 22), false},
        {"https://example.org/\x7f", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(may_open_externally(c.target), c.opens) << c.target;
    }
}

TEST(OpenAddresses, TellsAddressesFromLocalPaths) {
    for (std::string_view address : {"mailto:", "https:///x", "Tel:1", "HTTP://a"}) {
        EXPECT_TRUE(names_external_scheme(address)) << address;
    }
    for (std::string_view path : {"/home/me/a.pdf", "relative/file", "", "mailt"}) {
        EXPECT_FALSE(names_external_scheme(path)) << path;
    }
}

}  // namespace
}  // namespace app_lib::shell
