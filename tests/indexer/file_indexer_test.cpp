// The file indexer on the road of a single changed file (the watcher's, the
// sweep's and the scanned-PDF pass's), on real files, a real database and
// both vector stores: new, changed, emptied, left out and failing files,
// refusals remembered until the file changes, images indexed now with their
// model work left to the next folder run, hashes that wait for the saved
// vectors (also while a batch is being embedded), an idle embedder handed a
// forward pass's worth of chunks, the removal of a vanished
// file, and the unchanged test.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <semaphore>
#include <thread>

#include "db/unread_files.h"
#include "indexer/file_indexer.h"
#include "indexer/file_store.h"
#include "lib/json.h"
#include "semantic/vector_store/vector_file.h"
#include "support/counting_extraction.h"
#include "support/fake_text_embedder.h"
#include "support/folder_rows.h"
#include "support/image_fixtures.h"
#include "support/recording_app.h"
#include "support/scripted_media_models.h"
#include "support/zip_fixture.h"

namespace app_lib::indexer {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

constexpr std::size_t kDimension = 16;

std::string prose(std::size_t words) {
    std::string text;
    for (std::size_t i = 0; i < words; ++i) text += "word" + std::to_string(i) + ' ';
    return text;
}

class FileIndexerTest : public testing::Test {
  protected:
    void SetUp() override {
        app_.state().pipeline->embedder.set(embedder_);
        extraction_ = test::count_extractions(app_.state());
    }

    // One batch of the changed-file road, as the watcher makes it: each path
    // indexed, the chunks embedded, the vectors saved when `save`.
    std::vector<Result<bool>> reindex(const std::vector<std::string>& paths, bool save = true) {
        FileIndexer indexer(*app_.state().pipeline, kChangedFileOptions);
        std::vector<Result<bool>> results;
        for (const std::string& path : paths)
            results.push_back(reindex_changed_file(indexer, path));
        indexer.embed_pending();
        if (save) {
            EXPECT_TRUE(indexer.save_vectors());
        }
        return results;
    }
    bool reindexed(const std::string& path) {
        auto done = reindex({path});
        return done[0] && *done[0];
    }
    std::string write(const std::string& name, std::string_view text) {
        test::write_file(folder_.path() / name, text);
        return (folder_.path() / name).string();
    }
    db::Database& db() { return *app_.state().db; }
    std::optional<db::FileRow> row(const std::string& path) {
        auto found = db().get_file_by_path(path);
        EXPECT_TRUE(found);
        return found ? *found : std::nullopt;
    }
    std::vector<db::ChunkRow> chunks(std::int64_t file_id) {
        return db().get_chunks_for_file(file_id).value_or(std::vector<db::ChunkRow>{});
    }
    static std::vector<std::int64_t> file_ids(semantic::SharedVectorStore& store) {
        return store.read([](const auto& vectors) {
            return std::vector<std::int64_t>(vectors.file_ids().begin(), vectors.file_ids().end());
        });
    }
    std::vector<std::int64_t> text_vectors() {
        return file_ids(*app_.state().pipeline->vector_store);
    }
    std::vector<std::int64_t> image_vectors() {
        return file_ids(*app_.state().pipeline->clip_vector_store);
    }
    void add_image_vector(std::int64_t file_id) {
        app_.state().pipeline->clip_vector_store->write([&](auto& store) {
            store.add({0, file_id, std::vector<float>(512, 0.5f)});
        });
    }

    test::TestApp app_{kDimension};
    test::TempDir folder_;
    std::shared_ptr<test::FakeTextEmbedder> embedder_ =
        std::make_shared<test::FakeTextEmbedder>(kDimension);
    std::shared_ptr<test::CountingExtraction> extraction_;
};

TEST_F(FileIndexerTest, ANewThenChangedFileGetsOneRowWithFreshChunksAndVectors) {
    const std::string path = write("report.txt", prose(600));
    ASSERT_TRUE(reindexed(path));
    auto first = row(path);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->chunk_count, 2);
    EXPECT_EQ(first->extension, "txt");
    EXPECT_THAT(text_vectors(), ElementsAre(first->id, first->id));
    add_image_vector(first->id);

    write("report.txt", "a much shorter report");
    ASSERT_TRUE(reindexed(path));
    auto second = row(path);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->chunk_count, 1);
    EXPECT_THAT(chunks(second->id),
                ElementsAre(testing::Field(&db::ChunkRow::text, "a much shorter report")));
    EXPECT_THAT(text_vectors(), ElementsAre(second->id));
    EXPECT_THAT(image_vectors(), IsEmpty());  // nothing left under the replaced id
    EXPECT_GE(second->indexed_at, first->indexed_at);
}

TEST_F(FileIndexerTest, AnEmptiedTextKeepsTheRowWithoutChunksOrVectors) {
    const std::string path = write("draft.md", prose(20));
    ASSERT_TRUE(reindexed(path));
    write("draft.md", " \n\t ");
    ASSERT_TRUE(reindexed(path));

    auto emptied = row(path);
    ASSERT_TRUE(emptied);
    EXPECT_EQ(emptied->chunk_count, 0);
    EXPECT_THAT(chunks(emptied->id), IsEmpty());
    EXPECT_THAT(text_vectors(), IsEmpty());
    EXPECT_EQ(emptied->content_hash, hash_file(path));  // indexed as it is
}

// A small .docx whose text inflates beyond what one file may contribute, as a
// compressed document can: what fits is stored, cut after a whole word, and
// the file says it was cut.
TEST_F(FileIndexerTest, ADocumentThatInflatesContributesNoMoreThanTheLimit) {
    const std::string paragraph = "<w:p><w:r><w:t>harbour ledger minutes</w:t></w:r></w:p>";
    std::string body;
    body.reserve((kMaxTextBytesPerFile / 20 + 100'000) * paragraph.size());
    while (body.size() < (kMaxTextBytesPerFile / 20 + 100'000) * paragraph.size())
        body += paragraph;
    const fs::path path = folder_.path() / "inflating.docx";
    test::write_zip(path, {{"word/document.xml", test::docx_document_xml(body)}});
    body = {};
    ASSERT_LT(fs::file_size(path), std::uintmax_t{4} << 20);
    ASSERT_TRUE(reindexed(path.string()));

    auto stored = row(path.string());
    ASSERT_TRUE(stored && stored->metadata_json);
    const auto metadata = json::parse_strict(*stored->metadata_json);
    ASSERT_TRUE(metadata);
    const std::size_t kept = metadata->at("text_cut").at("kept_bytes");
    const std::size_t extracted = metadata->at("text_cut").at("extracted_bytes");
    EXPECT_LE(kept, kMaxTextBytesPerFile);
    EXPECT_GT(kept, kMaxTextBytesPerFile - 100);
    EXPECT_GT(extracted, kMaxTextBytesPerFile);
    // Three words and their separators to a paragraph; 462 new words a chunk.
    const double chunks_kept = double(kept) / 24.0 * 3.0 / 462.0;
    EXPECT_GT(stored->chunk_count, chunks_kept * 0.95);
    EXPECT_LT(stored->chunk_count, chunks_kept * 1.1);
    const auto last = chunks(stored->id).back().text;
    EXPECT_TRUE(last.ends_with(" harbour") || last.ends_with(" ledger") ||
                last.ends_with(" minutes"))
        << last.substr(last.size() - 40);
    EXPECT_EQ(text_vectors().size(), std::size_t(stored->chunk_count));
}

TEST_F(FileIndexerTest, FilesOutsideTheIndexedKindsAreLeftAsTheyAre) {
    ASSERT_TRUE(db().set_setting("disabled_extensions", R"(["PDF"])"));
    const std::string empty = write("empty.txt", "");
    const std::string huge = write("huge.txt", "x");
    fs::resize_file(huge, 52'428'801);
    const std::string disabled = write("paper.pdf", "%PDF-1.4 not really");
    const std::string nameless = write("data", "no extension and no known name");
    fs::create_directory(folder_.path() / "folder.txt");
    const std::string folder = (folder_.path() / "folder.txt").string();

    for (const std::string& path : {empty, huge, disabled, nameless, folder}) {
        auto done = reindex({path}, false)[0];
        ASSERT_TRUE(done) << path;
        EXPECT_FALSE(*done) << path;
        EXPECT_FALSE(row(path)) << path;
    }
    EXPECT_EQ(extraction_->extractions, 0);
}

// A refusal is remembered with the file's size and modification time: the
// file is not extracted again until it changes, and the index keeps what it
// had of the file.
TEST_F(FileIndexerTest, AnUnreadableFileIsTriedAgainOnlyOnceItChanged) {
    const std::string path = write("letter.docx", "");
    test::write_zip(path, {{"word/document.xml",
                            test::docx_document_xml("<w:p><w:r><w:t>Dear Ann</w:t></w:r></w:p>")}});
    ASSERT_TRUE(reindexed(path));
    const auto before = row(path);
    ASSERT_TRUE(before);

    write("letter.docx", "no longer a zip archive");
    auto refused = reindex({path}, false)[0];
    ASSERT_FALSE(refused);
    auto noted = db::find_unreadable_file(db(), path);
    ASSERT_TRUE(noted && *noted);
    EXPECT_EQ((*noted)->reason, refused.error().message());
    EXPECT_EQ((*noted)->size_bytes, std::int64_t(fs::file_size(path)));
    EXPECT_EQ((*noted)->modified_at, file_time_rfc3339(fs::last_write_time(path)));
    const int extractions = extraction_->extractions;

    auto again = reindex({path}, false)[0];
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), refused.error().message());
    EXPECT_EQ(extraction_->extractions, extractions);  // not extracted again
    EXPECT_EQ(row(path), before);
    EXPECT_THAT(text_vectors(), ElementsAre(before->id));

    test::write_zip(path, {{"word/document.xml",
                            test::docx_document_xml("<w:p><w:r><w:t>Dear Bo</w:t></w:r></w:p>")}});
    ASSERT_TRUE(reindexed(path));
    EXPECT_EQ(extraction_->extractions, extractions + 1);
    EXPECT_THAT(chunks(row(path)->id)[0].text, HasSubstr("Dear Bo"));
    EXPECT_EQ(db::find_unreadable_file(db(), path).value(), std::nullopt);
}

TEST_F(FileIndexerTest, AFileThatCannotBeLookedAtIsAnErrorNamingIt) {
    const std::string gone = (folder_.path() / "gone.txt").string();
    auto done = reindex({gone}, false)[0];
    ASSERT_FALSE(done);
    EXPECT_THAT(done.error().message(), HasSubstr(gone));
    EXPECT_EQ(db::find_unreadable_file(db(), gone).value(), std::nullopt);
}

TEST_F(FileIndexerTest, WithoutAnEmbedderChunksAreStoredWithoutVectors) {
    app_.state().pipeline->embedder.set(nullptr);
    const std::string path = write("README", prose(5));  // a known name without an extension
    ASSERT_TRUE(reindexed(path));
    EXPECT_EQ(row(path)->extension, "");
    EXPECT_EQ(row(path)->chunk_count, 1);
    EXPECT_THAT(text_vectors(), IsEmpty());
}

// A stored hash tells the folder run that a file is indexed and embedded: it
// comes with the saved vectors, and only for files whose chunks all got theirs.
TEST_F(FileIndexerTest, HashesFollowTheSavedVectorsSoTheNextFolderRunSkipsTheFiles) {
    const std::string embedded = write("embedded.txt", prose(40));
    const std::string failing = write("failing.txt", "holds the word refused");
    embedder_->fail_texts_containing = "refused";
    {
        FileIndexer indexer(*app_.state().pipeline, kChangedFileOptions);
        ASSERT_TRUE(reindex_changed_file(indexer, embedded));
        ASSERT_TRUE(reindex_changed_file(indexer, failing));
        indexer.embed_pending();
        EXPECT_FALSE(row(embedded)->content_hash);

        ASSERT_TRUE(indexer.save_vectors());
        EXPECT_EQ(row(embedded)->content_hash, hash_file(embedded));
        EXPECT_FALSE(row(failing)->content_hash);
    }
    auto on_disk = semantic::vector_store::load_vector_store(app_.vectors_path(), test::test_key());
    ASSERT_TRUE(on_disk);
    EXPECT_EQ(on_disk->size(), text_vectors().size());

    embedder_->fail_texts_containing.clear();
    const std::int64_t embedded_id = row(embedded)->id;
    const std::int64_t failing_id = row(failing)->id;
    ASSERT_TRUE(app_.index_folder(folder_.path()));
    EXPECT_EQ(row(embedded)->id, embedded_id);  // skipped, not extracted again
    EXPECT_NE(row(failing)->id, failing_id);    // tried again
    EXPECT_EQ(row(failing)->content_hash, hash_file(failing));
}

// The fake model, held inside each batch until the test lets it go (or,
// should the indexer wait for it, half a minute has passed).
class HeldEmbedder final : public semantic::TextEmbedder {
  public:
    Result<semantic::embedder::BatchEmbeddings> embed_texts(std::span<const std::string> texts,
                                                            std::size_t dimension) override {
        entered.release();
        (void)let_go.try_acquire_for(std::chrono::seconds(30));
        return model.embed_texts(texts, dimension);
    }

    test::FakeTextEmbedder model{kDimension};
    std::counting_semaphore<> entered{0};
    std::counting_semaphore<> let_go{0};
};

// A batch being embedded leaves the indexer free for the next files, and
// its files count as indexed only once it is collected and saved: a save
// meanwhile writes neither their vectors nor their hashes.
TEST_F(FileIndexerTest, TheNextFilesGoInWhileABatchIsEmbeddedAndItsHashesWaitForIt) {
    auto held = std::make_shared<HeldEmbedder>();
    app_.state().pipeline->embedder.set(held);
    const std::string first = write("first.txt", prose(40));
    const std::string next = write("next.txt", prose(30));
    FileIndexer indexer(*app_.state().pipeline, kChangedFileOptions);

    ASSERT_TRUE(reindex_changed_file(indexer, first));
    std::size_t announced = 0;
    EXPECT_EQ(indexer.start_embedding([&](std::size_t chunks) { announced = chunks; }), 0u);
    EXPECT_EQ(announced, 1u);
    held->entered.acquire();
    ASSERT_TRUE(reindex_changed_file(indexer, next));
    EXPECT_EQ(indexer.pending_chunks(), 1u);
    ASSERT_TRUE(indexer.save_vectors());
    EXPECT_FALSE(row(first)->content_hash);
    EXPECT_THAT(text_vectors(), IsEmpty());
    auto saved = semantic::vector_store::load_vector_store(app_.vectors_path(), test::test_key());
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->size(), 0u);

    held->let_go.release(2);
    EXPECT_EQ(indexer.start_embedding(), 1u);  // the first batch, collected
    EXPECT_EQ(indexer.collect_batch(), 1u);
    ASSERT_TRUE(indexer.save_vectors());
    EXPECT_EQ(row(first)->content_hash, hash_file(first));
    EXPECT_EQ(row(next)->content_hash, hash_file(next));
    saved = semantic::vector_store::load_vector_store(app_.vectors_path(), test::test_key());
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->size(), 2u);
}

// An embedder with no batch, or whose batch is done, is handed the waiting
// chunks once they fill a forward pass, without waiting for a full batch.
TEST_F(FileIndexerTest, AnIdleEmbedderIsHandedAPassWorthOfChunks) {
    auto held = std::make_shared<HeldEmbedder>();
    app_.state().pipeline->embedder.set(held);
    FileIndexer indexer(*app_.state().pipeline, kChangedFileOptions);
    const auto index_one_chunk_files = [&](int first, int count) {
        for (int i = first; i < first + count; ++i) {
            ASSERT_TRUE(reindex_changed_file(
                indexer, write("file" + std::to_string(i) + ".txt", prose(30))));
        }
    };

    index_one_chunk_files(0, kSmallestBatchChunks - 1);
    EXPECT_FALSE(indexer.embedder_would_wait());
    index_one_chunk_files(kSmallestBatchChunks - 1, 1);
    EXPECT_TRUE(indexer.embedder_would_wait());
    EXPECT_FALSE(indexer.batch_full());

    indexer.start_embedding();
    held->entered.acquire();
    index_one_chunk_files(kSmallestBatchChunks, kSmallestBatchChunks);
    EXPECT_FALSE(indexer.embedder_would_wait()) << "the batch in flight is still being embedded";
    held->let_go.release(2);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!indexer.embedder_would_wait() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(indexer.embedder_would_wait());
    EXPECT_EQ(indexer.embed_pending(), 2 * kSmallestBatchChunks);
}

// A changed image is indexed at once by its name, its EXIF metadata and the
// text OCR finds in it; its caption and image vector are the next folder
// run's, which indexes it again for them, and then leaves it alone.
TEST_F(FileIndexerTest, AnImageIsIndexedNowAndGetsItsModelWorkAtTheNextFolderRun) {
    {
        auto& pipeline = *app_.state().pipeline;
        pipeline.captioner.set(std::make_shared<test::ScriptedCaptioner>());
        pipeline.clip_embedder.set(std::make_shared<test::ScriptedImageEmbedder>());
    }
    const std::string photo = (folder_.path() / "IMG_0001.JPG").string();
    test::write_plain_image(folder_.path() / "photo.jpg");
    test::write_exif(folder_.path() / "photo.jpg", {{"Exif.Image.Model", "Pocket Camera"}});
    fs::rename(folder_.path() / "photo.jpg", photo);
    const std::string shot = (folder_.path() / "shot.png").string();
    test::write_text_png(shot, "INVOICE", 480, 120);

    for (const auto& done : reindex({photo, shot})) ASSERT_TRUE(done && *done);
    auto metadata = [&](const std::string& path) {
        return json::parse_strict(row(path)->metadata_json.value_or("{}")).value();
    };
    EXPECT_EQ(metadata(photo)["camera"], "Pocket Camera");
    EXPECT_FALSE(metadata(photo).contains("ai_caption"));
    EXPECT_THAT(chunks(row(shot)->id)[0].text, HasSubstr("OCR text: INVOICE"));
    EXPECT_EQ(metadata(shot)["has_ocr"], true);
    EXPECT_THAT(image_vectors(), IsEmpty());
    EXPECT_TRUE(row(photo)->content_hash);  // the sweep leaves it alone

    test::add_folder_row(db(), folder_.path().string());
    ASSERT_TRUE(app_.index_folder(folder_.path()));
    EXPECT_EQ(metadata(photo)["ai_caption"], "a grey square");
    EXPECT_EQ(metadata(photo)["camera"], "Pocket Camera");
    EXPECT_THAT(image_vectors(), testing::UnorderedElementsAre(row(photo)->id, row(shot)->id));

    const std::int64_t photo_id = row(photo)->id;
    ASSERT_TRUE(app_.index_folder(folder_.path()));
    EXPECT_EQ(row(photo)->id, photo_id);
}

TEST_F(FileIndexerTest, RemovingAFileTakesItsRowChunksVectorsAndRefusal) {
    const std::string path = write("gone.txt", prose(10));
    ASSERT_TRUE(reindexed(path));
    const std::int64_t id = row(path)->id;
    add_image_vector(id);
    ASSERT_TRUE(db::note_unreadable_file(
        db(),
        {.path = path, .size_bytes = 1, .modified_at = "t", .reason = "why", .noted_at = "t"}));
    fs::remove(path);

    FileIndexer indexer(*app_.state().pipeline, kChangedFileOptions);
    EXPECT_TRUE(indexer.remove_file(path));
    EXPECT_FALSE(row(path));
    EXPECT_THAT(chunks(id), IsEmpty());
    EXPECT_THAT(text_vectors(), IsEmpty());
    EXPECT_THAT(image_vectors(), IsEmpty());
    EXPECT_EQ(db::find_unreadable_file(db(), path).value(), std::nullopt);
    EXPECT_FALSE(indexer.remove_file(path));  // no row: nothing to remove
}

// The hash reads the first MiB and the size: an equal hash vouches for the
// content of a file no longer than that, and of a longer one only while its
// modification time is the stored one.
TEST(HoldsIndexedContentTest, AnEqualHashCountsOnlyWhereItCoversTheFile) {
    const auto stored_time = fs::file_time_type::clock::now();
    const std::string stored_text = file_time_rfc3339(stored_time);
    const auto later = stored_time + std::chrono::seconds(5);
    const std::optional<std::string> hash = "h";
    struct Case {
        const char* what;
        std::uint64_t size;
        std::optional<fs::file_time_type> modified;
        std::optional<std::string> stored_hash;
        std::optional<std::string> new_hash;
        bool unchanged;
    } cases[] = {
        {"small, equal hash, later time", kHashedBytes, later, hash, hash, true},
        {"small, other hash", 10, stored_time, hash, "other", false},
        {"large, equal hash, same time", kHashedBytes + 1, stored_time, hash, hash, true},
        {"large, equal hash, later time", kHashedBytes + 1, later, hash, hash, false},
        {"large, equal hash, no time", kHashedBytes + 1, std::nullopt, hash, hash, false},
        {"no stored hash", 10, stored_time, std::nullopt, hash, false},
        {"unreadable now", 10, stored_time, hash, std::nullopt, false},
    };
    for (const Case& c : cases) {
        const WalkEntry file{.path = "/f/a.txt", .size_bytes = c.size, .modified = c.modified};
        EXPECT_EQ(holds_indexed_content({c.stored_hash, stored_text}, file, c.new_hash),
                  c.unchanged)
            << c.what;
    }
}

TEST(IsGoneTest, OnlyAMissingEntryIsGone) {
    test::TempDir dir;
    test::write_file(dir.path() / "file.txt", "x");
    const std::pair<fs::path, bool> cases[] = {
        {dir.path() / "file.txt", false},
        {dir.path() / "missing.txt", true},
        {dir.path() / "file.txt" / "below", true},    // a file where a folder was
        {dir.path() / std::string(300, 'n'), false},  // the name cannot even be looked up
    };
    for (const auto& [path, gone] : cases) EXPECT_EQ(is_gone(path), gone) << path;
}

}  // namespace
}  // namespace app_lib::indexer
