/*
 * Checks that slide text is read from presentation archives in slide number order, with a marker
 * before each slide's text. The helpers build minimal slide XML and the expected blocks, and each
 * case writes an archive to the fixture's single path before extracting it. The walk starts at
 * slide 1 and ends at the first number that is absent or cannot be opened.
 */
#include <gtest/gtest.h>

#include "indexer/extractor/pptx.h"
#include "support/temp_dir.h"
#include "support/zip_fixture.h"

namespace app_lib::indexer::extractor {
namespace {

using nlohmann::json;

// The text is inserted without escaping, so it must not contain XML special characters.
std::string slide_xml(const std::string& text) {
    return "<p:sld><p:cSld><p:spTree><p:sp><p:txBody><a:p><a:r><a:t>" + text +
           "</a:t></a:r></a:p></p:txBody></p:sp></p:spTree></p:cSld></p:sld>";
}

// Uses the extractor's own marker function, so the tests fix its place and number but not its
// wording.
std::string block(int n, const std::string& text) {
    return page_break_marker(PageKind::slide, n) + " " + text;
}

class PptxTest : public ::testing::Test {
  protected:
    test::TempDir dir_;
    // Initialised from dir_, which must therefore stay declared before it.
    std::filesystem::path path_ = dir_.path() / "deck.pptx";
};

// A blank slide gives no block but is still counted, hence three slides with blocks 1 and 3. After
// a gap nothing more is read, so slide 4 is neither in the text nor in the count of 2.
TEST_F(PptxTest, SlidesInNumericOrderUntilTheFirstGap) {
    struct Case {
        std::string name;
        std::vector<test::ZipFixtureEntry> entries;
        std::string text;
        int slide_count;
    } cases[] = {
        {"blank middle slide",
         {{"ppt/slides/slide1.xml", slide_xml("One")},
          {"ppt/slides/slide2.xml", slide_xml(" \n ")},
          {"ppt/slides/slide3.xml", slide_xml("Three")}},
         block(1, "One") + "\n\n" + block(3, "Three"),
         3},
        {"gap ends the walk",
         {{"ppt/slides/slide1.xml", slide_xml("A")},
          {"ppt/slides/slide2.xml", slide_xml("B")},
          {"ppt/slides/slide4.xml", slide_xml("D")}},
         block(1, "A") + "\n\n" + block(2, "B"),
         2},
        {"numeric not archive order",
         [] {
             std::vector<test::ZipFixtureEntry> entries;
             // Stored from 10 down to 1, so archive order would give the wrong text, and so would
             // sorting by name, which puts slide10 before slide2.
             for (int n = 10; n >= 1; --n) {
                 entries.push_back({"ppt/slides/slide" + std::to_string(n) + ".xml",
                                    slide_xml("S" + std::to_string(n))});
             }
             return entries;
         }(),
         [] {
             std::string text;
             for (int n = 1; n <= 10; ++n) {
                 text += (n > 1 ? "\n\n" : "") + block(n, "S" + std::to_string(n));
             }
             return text;
         }(),
         10},
        {"no slides", {{"ppt/presentation.xml", "<p:presentation/>"}}, "", 0},
        {"notes and layouts are not read",
         {{"ppt/slides/slide1.xml", slide_xml("Body")},
          {"ppt/notesSlides/notesSlide1.xml", slide_xml("Notes")},
          {"ppt/slideLayouts/slideLayout1.xml", slide_xml("Layout")}},
         block(1, "Body"),
         1},
    };
    for (const auto& c : cases) {
        test::write_zip(path_, c.entries);
        auto content = extract_pptx(path_);
        ASSERT_TRUE(content) << c.name << ": " << content.error().message();
        EXPECT_EQ(content->text, c.text) << c.name;
        EXPECT_EQ(content->metadata, json({{"type", "pptx"}, {"slide_count", c.slide_count}}))
            << c.name;
    }
}

TEST_F(PptxTest, UnopenableSlideEndsTheWalkAndDamagedInputFails) {
    test::write_zip(path_, {{"ppt/slides/slide1.xml", slide_xml("A")},
                            {"ppt/slides/slide2.xml", slide_xml("B"), 0, true},
                            {"ppt/slides/slide3.xml", slide_xml("C")}});
    // Slide 2 is present, but with this method number it cannot be opened. That ends the walk like
    // a gap: slide 3 is left out and the call still succeeds.
    test::set_zip_header_field(path_, "ppt/slides/slide2.xml",
                               test::ZipHeaderField::compression_method, 77);
    auto content = extract_pptx(path_);
    ASSERT_TRUE(content);
    EXPECT_EQ(content->text, block(1, "A"));
    EXPECT_EQ(content->metadata->at("slide_count"), 1);

    // C3 opens a two-byte UTF-8 sequence that never ends. This slide can be opened but not
    // decoded, and that is an error, not the end of the walk.
    test::write_zip(path_, {{"ppt/slides/slide1.xml", "\xC3"}});
    EXPECT_FALSE(extract_pptx(path_));

    test::write_file(path_, "not a zip at all");
    auto garbage = extract_pptx(path_);
    ASSERT_FALSE(garbage);
    EXPECT_TRUE(garbage.error().message().starts_with(
        "the file is damaged or incomplete (Failed to open PPTX as ZIP: "));
}

}  // namespace
}  // namespace app_lib::indexer::extractor
