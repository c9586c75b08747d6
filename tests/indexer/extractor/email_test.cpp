/*
 * Writes mail messages to a temporary file, runs extract_email on it and checks the layout it
 * returns: four header lines, an empty line, then the body. One test compares the whole text and
 * the metadata, while the transfer encoding and multipart rows go through a helper that cuts off
 * the header lines first. The last test covers extreme nesting and a file that does not exist.
 */
#include <gtest/gtest.h>

#include <glib.h>

#include "indexer/extractor/email.h"
#include "support/temp_dir.h"
#include "support/zip_fixture.h"

namespace app_lib::indexer::extractor {
namespace {

using nlohmann::json;

// Builds the expected metadata. The five keys are present in every result these tests compare with
// it, and a header the message lacks is an empty string, not a missing key.
json email_metadata(const std::string& subject, const std::string& from, const std::string& to,
                    const std::string& date) {
    return {{"type", "email"}, {"subject", subject}, {"from", from}, {"to", to}, {"date", date}};
}

std::string base64(std::string_view bytes) {
    // The encoder returns memory that the caller must release with g_free, so the characters are
    // copied into the string first.
    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    std::string out(encoded);
    g_free(encoded);
    return out;
}

// The test framework builds a new fixture for each test, so tests share no directory. Within one
// test the rows reuse a single path, and each extract() call writes its message there before
// reading it back.
class Email : public ::testing::Test {
  protected:
    Result<ExtractedContent> extract(std::string_view message) {
        test::write_file(path_, message);
        return extract_email(path_);
    }
    // The body of the layout: what follows the four header lines and the empty line.
    std::string body(std::string_view message) {
        auto content = extract(message);
        // An ASSERT macro returns without a value and so cannot be used in a function that returns
        // a string. The failure is recorded here and the next line leaves before the missing
        // content is touched.
        EXPECT_TRUE(content) << content.error().message();
        if (!content) return {};
        // The first empty line is the one after the headers, because each of the four header lines
        // begins with its label even when its value is empty. Later empty lines belong to the body
        // and stay in it.
        const std::size_t start = content->text.find("\n\n");
        // Skips both line breaks. With an empty body the position equals the text's length, which
        // substr accepts and answers with an empty string.
        return start == std::string::npos ? std::string() : content->text.substr(start + 2);
    }

    test::TempDir dir_;
    // Initialized from dir_, so it has to stay declared after it: members are initialized in order
    // of declaration.
    std::filesystem::path path_ = dir_.path() / "message.eml";
};

TEST_F(Email, FourHeadersUnfoldedAndDecodedThenTheBody) {
    // Unfolding removes only the line break. The two blanks that start the continuation line stay,
    // which is why "Hi" and "folded" are two blanks apart. The Received, Cc and Reply-To fields of
    // the same row leave no trace in text or metadata.
    struct Case {
        std::string name;
        std::string message;
        std::string text;
        json metadata;
    } cases[] = {
        {"plain message",
         "Received: by relay\r\nFrom: Ann <ann@example.org>\r\nTo: bo@example.org\r\n"
         "Cc: cy@example.org\r\nReply-To: no@example.org\r\n"
         "Subject: =?UTF-8?B?SGk=?=\r\n  folded continuation\r\nDate: Tue, 1 Oct 2024 10:00:00 "
         "+0000\r\n"
         "\r\nHello,\r\n\r\nsee you.\r\n",
         "Subject: Hi  folded continuation\nFrom: Ann <ann@example.org>\nTo: bo@example.org\n"
         "Date: Tue, 1 Oct 2024 10:00:00 +0000\n\nHello,\n\nsee you.",
         email_metadata("Hi  folded continuation", "Ann <ann@example.org>", "bo@example.org",
                        "Tue, 1 Oct 2024 10:00:00 +0000")},
        {"encoded words in other character sets, field names in any case",
         "FROM: =?ISO-8859-1?Q?Am=E9lie_Durand?= <amelie@example.fr>\n"
         "subject: =?ISO-8859-1?Q?R=E9union_du_comit=E9?=\nto: Bo <bo@x.org>\n\nx",
         "Subject: Réunion du comité\nFrom: Amélie Durand <amelie@example.fr>\nTo: Bo <bo@x.org>\n"
         "Date: \n\nx",
         email_metadata("Réunion du comité", "Amélie Durand <amelie@example.fr>", "Bo <bo@x.org>",
                        "")},
        {"raw 8-bit header text", "Subject: caf\xE9 cr\xC3\xA8me\n\nbody",
         "Subject: caf\xC3\xA9 cr\xC3\xA8me\nFrom: \nTo: \nDate: \n\nbody",
         email_metadata("café crème", "", "", "")},
        {"later header replaces earlier", "To: a\nTo: b\n\nbody",
         "Subject: \nFrom: \nTo: b\nDate: \n\nbody", email_metadata("", "", "b", "")},
        {"no empty line means no body", "Subject: only headers\nFrom: x",
         "Subject: only headers\nFrom: x\nTo: \nDate: \n\n",
         email_metadata("only headers", "x", "", "")},
        {"empty file", "", "Subject: \nFrom: \nTo: \nDate: \n\n", email_metadata("", "", "", "")},
        {"text without any header is all body", "just a note\nwith two lines\n",
         "Subject: \nFrom: \nTo: \nDate: \n\njust a note\nwith two lines",
         email_metadata("", "", "", "")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto content = extract(c.message);
        // The error text is evaluated only when the check fails, so error() is not called on a
        // good result.
        ASSERT_TRUE(content) << content.error().message();
        // A header without a value still gets its line, with the blank after the colon. An empty
        // file therefore gives the four labels and the empty line, not an empty text.
        EXPECT_EQ(content->text, c.text);
        EXPECT_EQ(content->metadata, c.metadata);
    }
}

// Every transfer encoding and character set is undone, an HTML-only message
// reads as text, one alternative of each set is kept and attachments stay out.
TEST_F(Email, BodiesReadAsAMailProgramShowsThem) {
    // Holds one complete header line with its line break. A row that appends "\n" directly ends
    // the header block there, while one that appends another field first continues it.
    const std::string plain_utf8 = "Content-Type: text/plain; charset=utf-8\n";
    struct Case {
        std::string name;
        std::string message;
        std::string body;
    } cases[] = {
        {"quoted-printable with soft line breaks",
         plain_utf8 + "Content-Transfer-Encoding: quoted-printable\n\n"
                      "a table at the restaur=\nant=2C Gr=C3=BC=C3=9Fe\n",
         "a table at the restaurant, Grüße"},
        {"base64",
         plain_utf8 + "Content-Transfer-Encoding: base64\n\n" +
             base64("Booking reference QX7PLM,\nseat 14C\n") + "\n",
         "Booking reference QX7PLM,\nseat 14C"},
        {"8-bit Latin-1",
         "Content-Type: text/plain; charset=iso-8859-1\nContent-Transfer-Encoding: 8bit\n\n"
         "la r\xE9union \xE0 la mairie\n",
         "la réunion à la mairie"},
        {"quoted-printable Windows-1252",
         "Content-Type: text/plain; charset=windows-1252\n"
         "Content-Transfer-Encoding: quoted-printable\n\nthe =93key box=94\n",
         "the \u201Ckey box\u201D"},
        {"unlabelled 8-bit text", "Subject: x\n\nna\xEFve caf\xE9\n", "naïve café"},
        {"a declared character set that does not fit",
         "Content-Type: text/plain; charset=us-ascii\n\n"
         "caf\xC3\xA9\n",
         "café"},
        {"HTML only",
         "Content-Type: text/html; charset=utf-8\nContent-Transfer-Encoding: quoted-printable\n\n"
         "<html><head><style>p{color:red}</style></head><body><h1 class=3D\"t\">Harvest&nbsp;fe=\n"
         "stival</h1><p>on 21 September</p></body></html>\n",
         "Harvest festival\non 21 September"},
        {"plain text before HTML",
         "Content-Type: multipart/alternative; boundary=\"b\"\n\n--b\n" + plain_utf8 +
             "\nplain words\n--b\nContent-Type: text/html\n\n<p>html words</p>\n--b--\n",
         "plain words"},
        {"HTML when no plain alternative",
         "Content-Type: multipart/alternative; boundary=\"b\"\n\n--b\n"
         "Content-Type: text/html\n\n<p>only html</p>\n--b--\n",
         "only html"},
        {"attachments stay out",
         "Content-Type: multipart/mixed; boundary=\"m\"\n\n--m\n" + plain_utf8 +
             "\nsee the draft\n--m\nContent-Type: text/plain; name=\"notes.txt\"\n"
             "Content-Disposition: attachment; filename=\"notes.txt\"\n\nzeppelin\n"
             "--m\nContent-Type: text/plain; name=\"more.txt\"\n\nwarehouse\n"
             "--m\nContent-Type: application/pdf\nContent-Transfer-Encoding: base64\n\n" +
             base64("%PDF-1.4 hangar") + "\n--m--\n",
         "see the draft"},
        {"text parts and an inline message, in order",
         "Content-Type: multipart/mixed; boundary=\"m\"\n\n--m\n" + plain_utf8 +
             "\nfirst part\n--m\nContent-Type: message/rfc822\n\nSubject: inner\n\nforwarded "
             "words\n--m--\n",
         "first part\n\nforwarded words"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The row's own headers join the block that this Subject line opens, so a row starting
        // with Content-Type describes the whole message. Two rows worth knowing: a text part with
        // only a name, more.txt, is left out like a declared attachment, and the forwarded message
        // adds its body but not its Subject, one empty line after the first part.
        EXPECT_EQ(body("Subject: s\n" + c.message), c.body);
    }
}

TEST_F(Email, HostileNestingIsCutShortAndMissingFilesFail) {
    std::string nested = "Subject: deep\n";
    // Deep enough that the innermost part must not be reached; the expected text below depends on
    // this being beyond the depth the extractor follows.
    constexpr int kLevels = 200;
    // Each round declares a multipart with its own boundary and opens its first part, and the next
    // round's Content-Type becomes that part's header. The first round continues the header block
    // begun by the Subject line. Distinct boundaries b0 to b199 keep one level's delimiter from
    // matching another's.
    for (int i = 0; i < kLevels; ++i)
        nested += "Content-Type: multipart/mixed; boundary=\"b" + std::to_string(i) + "\"\n\n--b" +
                  std::to_string(i) + "\n";
    nested += "Content-Type: text/plain\n\nburied\n";
    // Closes the levels from the inside out, b199 first, so the message is well formed and depth
    // is the only unusual thing about it.
    for (int i = kLevels - 1; i >= 0; --i) nested += "--b" + std::to_string(i) + "--\n";
    auto content = extract(nested);
    ASSERT_TRUE(content) << content.error().message();
    // Too much nesting is not an error: the headers are still delivered, and only the body, with
    // the word "buried", is gone.
    EXPECT_EQ(content->text, "Subject: deep\nFrom: \nTo: \nDate: \n\n");

    EXPECT_FALSE(extract_email(dir_.path() / "missing.eml"));
}

}  // namespace
}  // namespace app_lib::indexer::extractor
