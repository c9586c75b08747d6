// Writes of single files beside folder runs: the re-index of a changed file
// (new, changed, emptied, skipped, failing) and the removal of a vanished
// one, on real files, a real database and both vector stores.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "index_queue/index_writer.h"
#include "indexer/file_store.h"
#include "semantic/vector_store/vector_file.h"
#include "support/fake_text_embedder.h"
#include "support/recording_app.h"
#include "support/zip_fixture.h"

namespace app_lib::index_queue {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::IsEmpty;

// Re-indexes and removes single files, then compares what the database and the two vector stores
// hold with what is on disk. A test writes a file into a temporary folder, passes its path to
// reindex_changed_file() or remove_file(), and reads back the row, chunks and vector ids. Text
// vectors come from a fake embedder that a test can make fail or take away. Re-indexing changes
// the vectors in memory; save_text_vectors() must follow before they are on disk and the rows
// carry hashes.
constexpr std::size_t kDimension = 16;

// The words are numbered and so all differ. The count steers the chunking: 600 words become two
// chunks below, 5 words become one.
std::string prose(std::size_t words) {
    std::string text;
    for (std::size_t i = 0; i < words; ++i) text += "word" + std::to_string(i) + ' ';
    return text;
}

class IndexWriterTest : public testing::Test {
  protected:
    // The function handed over reads embedder_ when it is called, so a test may replace the
    // embedder first. It refers to this fixture, which the writer must not outlive.
    IndexWriter writer() {
        return index_writer(*app_.app, [this] { return embedder_; });
    }
    // Writing the same name again replaces the content. The returned full path is the key under
    // which the row is found.
    std::string write(const std::string& name, std::string_view text) {
        test::write_file(folder_.path() / name, text);
        return (folder_.path() / name).string();
    }
    // A failed query is reported as a test failure and then returned like a missing row.
    std::optional<db::FileRow> row(const std::string& path) {
        auto found = app_.state().db->get_file_by_path(path);
        EXPECT_TRUE(found);
        return found ? *found : std::nullopt;
    }
    std::vector<db::ChunkRow> chunks(std::int64_t file_id) {
        return app_.state().db->get_chunks_for_file(file_id).value_or(std::vector<db::ChunkRow>{});
    }
    // Gives one id per vector, so a file with two chunks appears twice. The ids are copied inside
    // the callback, while the store is open for reading.
    static std::vector<std::int64_t> file_ids(semantic::SharedVectorStore& store) {
        return store.read([](const auto& vectors) {
            return std::vector<std::int64_t>(vectors.file_ids().begin(), vectors.file_ids().end());
        });
    }
    std::vector<std::int64_t> text_vectors() { return file_ids(*app_.state().vector_store); }
    std::vector<std::int64_t> image_vectors() { return file_ids(*app_.state().clip_vector_store); }
    // Puts a vector straight into the image store, without a picture or a model, so a test can see
    // whether a write takes it out or leaves it.
    void add_image_vector(std::int64_t file_id) {
        app_.state().clip_vector_store->write([&](auto& store) {
            store.add({0, file_id, std::vector<float>(512, 0.5f)});
        });
    }

    // The app and the fake embedder below share one dimension, so that the embedder's vectors fit
    // the text store.
    test::TestApp app_{kDimension};
    test::TempDir folder_;
    std::shared_ptr<test::FakeTextEmbedder> embedder_ =
        std::make_shared<test::FakeTextEmbedder>(kDimension);
};

TEST_F(IndexWriterTest, ANewThenChangedFileGetsOneRowWithFreshChunksAndVectors) {
    const std::string path = write("report.txt", prose(600));
    ASSERT_TRUE(reindex_changed_file(writer(), path));
    auto first = row(path);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->chunk_count, 2);
    EXPECT_EQ(first->extension, "txt");
    EXPECT_FALSE(first->content_hash);  // not before its vectors are saved
    // The same id twice: one vector for each of the two chunks.
    EXPECT_THAT(text_vectors(), ElementsAre(first->id, first->id));
    // Planted under the first id, so that the next write has something to clean up in the image
    // store.
    add_image_vector(first->id);

    write("report.txt", "a much shorter report");
    ASSERT_TRUE(reindex_changed_file(writer(), path));
    // Looked up by path again, because the id may have changed with the re-index.
    auto second = row(path);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->chunk_count, 1);
    EXPECT_THAT(chunks(second->id),
                ElementsAre(testing::Field(&db::ChunkRow::text, "a much shorter report")));
    EXPECT_THAT(text_vectors(), ElementsAre(second->id));
    EXPECT_THAT(image_vectors(), IsEmpty());  // nothing left under the replaced id
    // Equality is allowed, since both writes can fall on the same clock value.
    EXPECT_GE(second->indexed_at, first->indexed_at);
}

TEST_F(IndexWriterTest, EmptiedTextRemovesChunksAndVectorsAndZeroesTheCount) {
    const std::string path = write("draft.md", prose(20));
    ASSERT_TRUE(reindex_changed_file(writer(), path));
    // The file is not empty but holds only white space. The row then stays with a count of 0,
    // unlike a file of zero bytes, which gets no row at all.
    write("draft.md", " \n\t ");
    ASSERT_TRUE(reindex_changed_file(writer(), path));

    auto emptied = row(path);
    ASSERT_TRUE(emptied);
    EXPECT_EQ(emptied->chunk_count, 0);
    EXPECT_THAT(chunks(emptied->id), IsEmpty());
    EXPECT_THAT(text_vectors(), IsEmpty());
}

TEST_F(IndexWriterTest, FilesOutsideTheIndexedKindsAreLeftAsTheyAre) {
    // The setting is written in capitals and the file below ends in .pdf, so the match ignores
    // case.
    ASSERT_TRUE(app_.state().db->set_setting("disabled_extensions", R"(["PDF"])"));
    const std::string empty = write("empty.txt", "");
    const std::string huge = write("huge.txt", "x");
    // One byte more than 50 MiB (50 * 1,048,576 = 52,428,800), reached by stretching the file
    // instead of writing that much text.
    fs::resize_file(huge, 52'428'801);
    const std::string disabled = write("paper.pdf", "%PDF-1.4 not really");
    const std::string image = write("IMG_0001.JPG", "not really a picture");
    // The row is stored directly, as if a folder run had indexed the image before.
    auto image_id = app_.state().db->upsert_file(test::make_file(image, "JPG"));
    ASSERT_TRUE(image_id);
    add_image_vector(*image_id);

    for (const std::string& path : {empty, huge, disabled, image}) {
        // Leaving a file alone counts as success, not as an error.
        EXPECT_TRUE(reindex_changed_file(writer(), path)) << path;
    }
    EXPECT_FALSE(row(empty));
    EXPECT_FALSE(row(huge));
    EXPECT_FALSE(row(disabled));
    EXPECT_EQ(row(image)->id, *image_id);  // the folder run's enrichment stays
    EXPECT_THAT(image_vectors(), ElementsAre(*image_id));
}

TEST_F(IndexWriterTest, AFailureLeavesTheIndexUnchanged) {
    const std::string path = write("letter.docx", "");
    // The empty write above only supplied the path; this puts a readable document there.
    test::write_zip(path, {{"word/document.xml",
                            test::docx_document_xml("<w:p><w:r><w:t>Dear Ann</w:t></w:r></w:p>")}});
    ASSERT_TRUE(reindex_changed_file(writer(), path));
    const auto before = row(path);
    ASSERT_TRUE(before);

    // The content no longer matches the extension, so extraction fails after a good version has
    // been indexed.
    write("letter.docx", "no longer a zip archive");
    EXPECT_FALSE(reindex_changed_file(writer(), path));
    fs::remove(path);
    // A vanished file is an error for a re-index, which does not turn into a removal by itself.
    auto gone = reindex_changed_file(writer(), path);
    ASSERT_FALSE(gone);
    EXPECT_THAT(gone.error().message(), testing::HasSubstr(path));
    // Compares the whole row, so a changed id, count or time would show as well.
    EXPECT_EQ(row(path), before);
    EXPECT_THAT(text_vectors(), ElementsAre(before->id));
}

TEST_F(IndexWriterTest, WithoutAnEmbedderChunksAreStoredWithoutVectors) {
    // Must come before writer() is used, whose function then hands out null.
    embedder_ = nullptr;
    const std::string path = write("plain", prose(5));  // no extension: indexed all the same
    ASSERT_TRUE(reindex_changed_file(writer(), path));
    EXPECT_EQ(row(path)->extension, "");
    EXPECT_EQ(row(path)->chunk_count, 1);
    EXPECT_THAT(text_vectors(), IsEmpty());
}

// A stored hash tells the folder run that a file is indexed and embedded: it
// comes with the saved vectors, and only for files whose chunks all got theirs.
TEST_F(IndexWriterTest, HashesFollowTheSavedVectorsSoTheNextFolderRunSkipsTheFiles) {
    const std::string embedded = write("embedded.txt", prose(40));
    const std::string failing = write("failing.txt", "holds the word refused");
    // Only texts with this word fail to embed. The re-index of such a file still succeeds, with
    // its chunk left without a vector.
    embedder_->fail_texts_containing = "refused";
    // One writer serves both files and the save after them, so the save covers the two together.
    const IndexWriter batch = writer();
    ASSERT_TRUE(reindex_changed_file(batch, embedded));
    ASSERT_TRUE(reindex_changed_file(batch, failing));
    EXPECT_FALSE(row(embedded)->content_hash);

    ASSERT_TRUE(save_text_vectors(app_.state(), batch));
    EXPECT_EQ(row(embedded)->content_hash, indexer::hash_file(embedded));
    EXPECT_FALSE(row(failing)->content_hash);
    // Reads the file back with the key, which shows that the vectors reached the disk and not just
    // the store in memory.
    auto on_disk = semantic::vector_store::load_vector_store(app_.vectors_path(), test::test_key());
    ASSERT_TRUE(on_disk);
    EXPECT_EQ(on_disk->size(), text_vectors().size());

    embedder_->fail_texts_containing.clear();
    // The ids tell the two outcomes apart: a skipped file keeps its row and id, a file indexed
    // again gets a new one.
    const std::int64_t embedded_id = row(embedded)->id;
    const std::int64_t failing_id = row(failing)->id;
    ASSERT_TRUE(app_.index_folder(folder_.path()));
    EXPECT_EQ(row(embedded)->id, embedded_id);  // skipped, not extracted again
    EXPECT_NE(row(failing)->id, failing_id);    // tried again
    EXPECT_EQ(row(failing)->content_hash, indexer::hash_file(failing));
}

TEST_F(IndexWriterTest, RemovingAFileTakesItsRowChunksAndVectorsOfBothStores) {
    const std::string path = write("gone.txt", prose(10));
    ASSERT_TRUE(reindex_changed_file(writer(), path));
    // Noted before the removal, since the chunks and vectors can be checked only by id once the
    // row is gone.
    const std::int64_t id = row(path)->id;
    add_image_vector(id);
    fs::remove(path);

    EXPECT_TRUE(remove_file(writer(), path));
    EXPECT_FALSE(row(path));
    EXPECT_THAT(chunks(id), IsEmpty());
    EXPECT_THAT(text_vectors(), IsEmpty());
    EXPECT_THAT(image_vectors(), IsEmpty());
    EXPECT_FALSE(remove_file(writer(), path));  // no row: nothing to remove
}

// A path below a regular file counts as missing. A name of 300 characters exceeds the usual limit
// of 255, so the lookup itself fails, and a failed lookup is no proof that the file has gone.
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
}  // namespace app_lib::index_queue
