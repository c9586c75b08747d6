// Reading a file never looks like writing it: every kind of file the walker
// indexes, read in a watched folder by its extractor and by the readers of the
// enrichment (fingerprint, OCR, image decoding, audio decoding), raises no
// change. A library that opens a file for writing, even without writing,
// raises one when the file is closed, and the watcher would re-index the file
// for ever.
#include <gtest/gtest.h>

#include <mutex>
#include <set>

#include "indexer/extractor/extractor.h"
#include "indexer/extractor/ocr.h"
#include "indexer/walker.h"
#include "platform/directory_watcher.h"
#include "semantic/square_image.h"
#include "semantic/whisper_transcriber/audio_decoder.h"
#include "support/audio_fixtures.h"
#include "support/audio_mp4_fixture.h"
#include "support/eventually.h"
#include "support/image_fixtures.h"
#include "support/image_ocr_fake.h"
#include "support/pdf_fixtures.h"
#include "support/temp_dir.h"
#include "support/xls_fixture.h"
#include "support/zip_fixture.h"

namespace app_lib::indexer::extractor {
namespace {

namespace fs = std::filesystem;

// One file of each kind, as a user's folder holds them.
std::vector<fs::path> write_every_kind(const fs::path& folder) {
    const auto at = [&](const char* name) { return folder / name; };
    test::write_text_pdf(at("report.pdf"), {"First page of the report", "Second page"});
    test::write_scanned_pdf(at("scan.pdf"), {"SCANNED"});
    test::write_zip(at("letter.docx"),
                    {{"word/document.xml",
                      test::docx_document_xml("<w:p><w:r><w:t>Dear reader</w:t></w:r></w:p>")}});
    test::write_zip(at("deck.pptx"),
                    {{"ppt/slides/slide1.xml", "<p:sld><a:t>Slide</a:t></p:sld>"}});
    for (const char* name : {"notes.odt", "table.ods", "talk.odp"}) {
        test::write_zip(at(name), {{"mimetype", "application/vnd.oasis", 0, true},
                                   {"content.xml", "<text:p>Open text</text:p>"}});
    }
    test::write_zip(at("book.epub"),
                    {{"OEBPS/one.xhtml", "<html><body><p>Chapter text</p></body></html>"}});
    test::write_xls(at("legacy.xls"), {{"Sheet1", {{0, 0, std::string("cell")}}}});
    test::write_xlsx(at("table.xlsx"),
                     {R"(<row r="1"><c r="A1" t="inlineStr"><is><t>cell</t></is></c></row>)"});
    test::write_file(at("paper.tex"), "\\section{Intro} Some text.");
    test::write_file(at("mail.eml"), "Subject: Hello\nFrom: a@b\n\nBody text\n");
    test::write_file(at("notes.txt"), "plain text\n");
    test::write_file(at("README"), "read me\n");
    test::write_file(at("legacy.doc"), "not read at all");
    test::write_plain_image(at("photo.jpg"));
    // Adds the tag to the picture that the line above has just written, so the two calls must stay
    // in this order.
    test::write_exif(at("photo.jpg"), {{"Exif.Image.Model", "Camera"}});
    test::write_plain_image(at("scan.tif"));
    test::write_text_png(at("sign.png"), "OPEN", 200, 80);
    test::write_plain_image(at("still.webp"));
    const test::AudioTags tags{.title = "Song", .artist = "Band"};
    for (const auto& [name, container] : {std::pair{"song.mp3", test::AudioContainer::mp3},
                                          std::pair{"song.flac", test::AudioContainer::flac},
                                          std::pair{"clip.wav", test::AudioContainer::wav},
                                          std::pair{"clip.ogg", test::AudioContainer::ogg}}) {
        test::write_noise(at(name), container, 1.5);
        test::write_tags(at(name), tags);
    }
    test::write_minimal_mp4(at("tune.m4a"), 2000, "Tune");
    test::write_minimal_mp4(at("film.mp4"), 2000, "Film");
    // 4096 bytes of the letter x under an audio name: the readers are also exercised on a file
    // that they cannot make sense of, where an error path might close the file differently.
    test::write_file(at("damaged.mp3"), std::string(4096, 'x'));

    // The list comes from the folder itself rather than from the names above, so a kind added to
    // this function is read by the test without further change. The order is whatever the
    // directory iterator gives.
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
    return files;
}

TEST(ReadOnly, ReadingAnyIndexedFileRaisesNoChange) {
    test::TempDir dir;
    // The files must be written before the watcher starts, or their own writes would be reported
    // and counted as changes caused by reading.
    const std::vector<fs::path> files = write_every_kind(dir.path());

    // The watcher's callback and the test body both touch the set, so both take this lock. Mutex
    // and set are declared before the watcher and therefore outlive it.
    std::mutex mutex;
    std::set<fs::path> changed;
    auto watcher = platform::create_inotify_watcher([&](platform::FileChange change) {
        std::lock_guard lock(mutex);
        // A set, because one file may be reported several times and what matters is which files
        // were reported, not how often.
        changed.insert(change.paths.begin(), change.paths.end());
    });
    ASSERT_TRUE(watcher) << watcher.error().message();
    ASSERT_TRUE((*watcher)->watch(dir.path()));

    // The engine is a fake with a fixed answer, so the OCR readers run on the real files without
    // depending on a recognition result.
    test::FakeOcrEngineFactory ocr;
    ocr.profile_language = "eng";
    ocr.add_language("eng", "RECOGNISED TEXT");
    // The files go through the extractor, the fingerprint, the square image decoder and the audio
    // decoder whatever their kind, so a text file also reaches the audio decoder. Results are
    // discarded because a refusal is as good as a success here: what counts is how the file was
    // opened and closed.
    for (const fs::path& file : files) {
        (void)extract_file(file, ocr);
        (void)hash_file(file);
        if (is_ocr_image(file)) (void)ocr_image_file(file, ocr);
        if (file.extension() == ".pdf") (void)ocr_pdf_file(file, ocr, {});
        (void)semantic::decode_square_rgb(file, 32);
        (void)semantic::whisper_transcriber::decode_audio(file, 1.0);
    }

    // A marker written last: once it is reported, every earlier event was read.
    const fs::path marker = dir.path() / "marker.txt";
    test::write_file(marker, "m");
    // The condition takes the lock anew at each try and releases it on return, which lets the
    // callback add the marker in between. Holding the lock across the wait would block the
    // callback.
    ASSERT_TRUE(test::eventually([&] {
        std::lock_guard lock(mutex);
        return changed.contains(marker);
    }));
    // Declared after the watcher, so the lock is released before the watcher is destroyed at the
    // end of the test.
    std::lock_guard lock(mutex);
    // The marker is a genuine write and must go before the set is compared with empty.
    changed.erase(marker);
    // The message is evaluated on failure alone, when the set has at least one element, so begin()
    // is not dereferenced on an empty set.
    EXPECT_TRUE(changed.empty()) << "reading raised a change for " << changed.begin()->filename()
                                 << " (" << changed.size() << " files)";
}

}  // namespace
}  // namespace app_lib::indexer::extractor
