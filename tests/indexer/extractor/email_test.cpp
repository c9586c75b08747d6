#include <gtest/gtest.h>

#include "indexer/extractor/email.h"
#include "support/temp_dir.h"
#include "support/zip_fixture.h"

namespace app_lib::indexer::extractor {
namespace {

using nlohmann::json;

json email_metadata(const std::string& subject, const std::string& from, const std::string& to,
                    const std::string& date) {
    return {{"type", "email"}, {"subject", subject}, {"from", from}, {"to", to}, {"date", date}};
}

TEST(Email, FourHeadersAsWrittenThenTheBodyVerbatim) {
    struct Case {
        std::string name;
        std::string message;
        std::string text;
        json metadata;
    } cases[] = {
        {"plain message",
         "Received: by relay\r\nFrom: Ann <ann@example.org>\r\nTo: bo@example.org\r\n"
         "Cc: cy@example.org\r\nReply-To: no@example.org\r\nsubject: lower case ignored\r\n"
         "Subject: =?UTF-8?B?SGk=?=\r\n  folded continuation\r\nDate: Tue, 1 Oct 2024 10:00:00 "
         "+0000\r\n"
         "\r\nHello,\r\n\r\nsee you.\r\n",
         "Subject: =?UTF-8?B?SGk=?=\nFrom: Ann <ann@example.org>\nTo: bo@example.org\n"
         "Date: Tue, 1 Oct 2024 10:00:00 +0000\n\nHello,\n\nsee you.",
         email_metadata("=?UTF-8?B?SGk=?=", "Ann <ann@example.org>", "bo@example.org",
                        "Tue, 1 Oct 2024 10:00:00 +0000")},
        {"later header replaces earlier", "To: a\nTo: b\n\nbody",
         "Subject: \nFrom: \nTo: b\nDate: \n\nbody", email_metadata("", "", "b", "")},
        {"no empty line means no body", "Subject: only headers\nFrom: x",
         "Subject: only headers\nFrom: x\nTo: \nDate: \n\n",
         email_metadata("only headers", "x", "", "")},
        {"multipart body kept as is",
         "Subject: parts\n\n--b1\nContent-Type: text/plain\n\nU29tZQ==\n--b1--\n",
         "Subject: parts\nFrom: \nTo: \nDate: \n\n--b1\nContent-Type: "
         "text/plain\n\nU29tZQ==\n--b1--",
         email_metadata("parts", "", "", "")},
        {"empty file", "", "Subject: \nFrom: \nTo: \nDate: \n\n", email_metadata("", "", "", "")},
    };
    test::TempDir dir;
    for (const auto& c : cases) {
        auto path = dir.path() / "message.eml";
        test::write_file(path, c.message);
        auto content = extract_email(path);
        ASSERT_TRUE(content) << c.name;
        EXPECT_EQ(content->text, c.text) << c.name;
        EXPECT_EQ(content->metadata, c.metadata) << c.name;
    }
}

TEST(Email, CodePageBytesAndMissingFilesFail) {
    test::TempDir dir;
    auto path = dir.path() / "latin1.eml";
    test::write_file(path, "Subject: caf\xE9\n\nbody");
    auto content = extract_email(path);
    ASSERT_FALSE(content);
    EXPECT_NE(content.error().message().find("valid UTF-8"), std::string::npos);
    EXPECT_FALSE(extract_email(dir.path() / "missing.eml"));
}

}  // namespace
}  // namespace app_lib::indexer::extractor
