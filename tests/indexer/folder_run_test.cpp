// The folder run on real folder trees and a real database, with a fake
// embedder: what a cold run stores and reports, the unchanged re-run, changed
// and failing files, the content hash that waits for saved vectors, a model
// that arrives during the run, pause and stop, the extraction time limit and
// crashes, active hours and an unreadable folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "db/indexing_queries.h"
#include "indexer/file_indexer.h"
#include "indexer/folder_run.h"
#include "indexer/walker.h"
#include "semantic/vector_store/vector_file.h"
#include "support/counting_extraction.h"
#include "support/eventually.h"
#include "support/fake_text_embedder.h"
#include "support/pdf_fixtures.h"
#include "support/recording_app.h"
#include "support/zip_fixture.h"

namespace app_lib::indexer {
namespace {

namespace fs = std::filesystem;
using testing::Contains;
using testing::ElementsAre;
using testing::EndsWith;
using testing::Field;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

constexpr std::size_t kDimension = 16;

std::string prose(std::size_t words, std::string_view seed = "word") {
    std::string text;
    for (std::size_t i = 0; i < words; ++i) text += std::string(seed) + std::to_string(i) + ' ';
    return text;
}

class FolderRunTest : public testing::Test {
  protected:
    void SetUp() override {
        embedder_ = std::make_shared<test::FakeTextEmbedder>(kDimension);
        set_embedder(embedder_);
        // Each record here is one the run reports, none a repeat.
        app_.state().pipeline->limits.progress_every = std::chrono::hours(1);
        test::exec_sql(db(), "INSERT INTO folders (path, created_at) VALUES ('" +
                                 folder().string() + "', '2026-01-01T00:00:00+00:00')");
    }

    db::Database& db() { return *app_.state().db; }
    const fs::path& folder() const { return folder_.path(); }
    void set_embedder(std::shared_ptr<semantic::TextEmbedder> embedder) {
        app_.state().pipeline->embedder.set(std::move(embedder));
    }
    void write(const std::string& name, std::string_view text) {
        fs::create_directories((folder() / name).parent_path());
        test::write_file(folder() / name, text);
    }
    void index() { ASSERT_TRUE(app_.index_folder(folder())); }

    std::optional<db::FileRow> row(const std::string& name) {
        auto found = db().get_file_by_path((folder() / name).string());
        EXPECT_TRUE(found);
        return found ? *found : std::nullopt;
    }
    std::vector<db::ChunkRow> chunks(const std::string& name) {
        auto file = row(name);
        if (!file) return {};
        auto found = db().get_chunks_for_file(file->id);
        EXPECT_TRUE(found);
        return found ? *found : std::vector<db::ChunkRow>{};
    }
    // (chunk id, file id) of every text vector.
    std::vector<std::pair<std::int64_t, std::int64_t>> vectors() {
        return app_.state().pipeline->vector_store->read(
            [](const semantic::vector_store::VectorStore& store) {
                std::vector<std::pair<std::int64_t, std::int64_t>> ids;
                for (std::size_t i = 0; i < store.size(); ++i) {
                    ids.emplace_back(store.chunk_ids()[i], store.file_ids()[i]);
                }
                return ids;
            });
    }
    std::vector<std::string> stages() {
        std::vector<std::string> stages;
        for (const auto& record : app_.app->progress()) stages.push_back(record.stage);
        return stages;
    }
    std::int64_t folder_file_count() {
        auto folders = db().list_folders();
        EXPECT_TRUE(folders);
        return folders && !folders->empty() ? folders->front().file_count : -1;
    }

    test::TempDir folder_;
    test::TestApp app_{kDimension};
    std::shared_ptr<test::FakeTextEmbedder> embedder_;
};

TEST_F(FolderRunTest, ColdRunStoresRowsChunksAndVectorsAndReportsEachStep) {
    write("long.txt", prose(600));
    write("notes.md", "# Notes\nshort text");
    fs::create_directory(folder() / "sub");
    test::write_zip(folder() / "sub" / "letter.docx",
                    {{"word/document.xml",
                      test::docx_document_xml("<w:p><w:r><w:t>Dear reader</w:t></w:r></w:p>")}});
    write("broken.docx", "this is not a zip archive");
    write("blank.txt", " \n\t ");
    index();

    const auto long_chunks = chunks("long.txt");
    ASSERT_EQ(long_chunks.size(), 2u);
    EXPECT_EQ(long_chunks[0].token_count, 512);
    EXPECT_EQ(long_chunks[1].token_count, 138);
    auto long_row = row("long.txt");
    ASSERT_TRUE(long_row);
    EXPECT_EQ(long_row->chunk_count, 2);
    EXPECT_EQ(long_row->extension, "txt");
    EXPECT_EQ(long_row->size_bytes, std::int64_t(fs::file_size(folder() / "long.txt")));
    EXPECT_EQ(long_chunks[0].created_at, long_row->indexed_at);
    EXPECT_EQ(long_row->content_hash, hash_file(folder() / "long.txt"));
    ASSERT_TRUE(row("sub/letter.docx"));
    EXPECT_THAT(chunks("sub/letter.docx")[0].text, HasSubstr("Dear reader"));
    ASSERT_TRUE(row("notes.md"));
    EXPECT_FALSE(row("broken.docx"));  // failed extraction: skipped, run goes on
    // No text: stored by its name and metadata, so that the next run and the
    // sweep leave it alone.
    const auto blank = row("blank.txt");
    ASSERT_TRUE(blank);
    EXPECT_EQ(blank->chunk_count, 0);
    EXPECT_EQ(blank->metadata_json, "{}");
    EXPECT_EQ(blank->content_hash, hash_file(folder() / "blank.txt"));

    // One vector per chunk, under the chunk's own ids, and saved to the file.
    auto stored = vectors();
    EXPECT_EQ(stored.size(), 4u);
    for (const auto& chunk : long_chunks) {
        EXPECT_THAT(stored, Contains(std::pair(chunk.id, chunk.file_id)));
    }
    auto saved = semantic::vector_store::load_vector_store(app_.vectors_path(), test::test_key());
    ASSERT_TRUE(saved) << saved.error().message();
    EXPECT_EQ(saved->size(), 4u);
    // The folder counts the files in the index, as Home does: not the broken one.
    EXPECT_EQ(folder_file_count(), 4);

    auto progress = app_.app->progress();
    ASSERT_GE(progress.size(), 3u);
    EXPECT_EQ(progress.front(), IndexingProgress{.stage = "discovering"});
    EXPECT_EQ(std::ranges::count(stages(), "extracting"), 5);
    EXPECT_EQ(std::ranges::count(stages(), "embedding"), 1);
    const IndexingProgress& last = progress.back();
    EXPECT_EQ(last.stage, "complete");
    EXPECT_EQ(last.files_found, 5u);
    EXPECT_EQ(last.files_total, 5u);
    EXPECT_EQ(last.files_processed, 5u);
    EXPECT_EQ(last.chunks_created, 4u);
    EXPECT_EQ(last.embeddings_created, 4u);
    // The file that could not be read is counted and named.
    EXPECT_EQ(last.error, "1 file could not be read: " + (folder() / "broken.docx").string());
    EXPECT_EQ(app_.state().pipeline->last_progress->get(), last);
}

TEST_F(FolderRunTest, ManyUnreadableFilesAreCountedAndTheFirstFewNamed) {
    for (int i = 0; i < 7; ++i) write(fmt::format("broken_{}.docx", i), "not a zip archive");
    write("fine.txt", prose(30));
    index();
    const IndexingProgress last = app_.app->progress().back();
    EXPECT_EQ(last.stage, "complete");
    ASSERT_TRUE(last.error);
    EXPECT_THAT(*last.error, StartsWith("7 files could not be read: " + folder().string()));
    EXPECT_THAT(*last.error, EndsWith(" and 2 more"));
    EXPECT_EQ(std::ranges::count(*last.error, ','), 4);
    EXPECT_TRUE(row("fine.txt"));
}

TEST_F(FolderRunTest, UnchangedFilesAreSkippedAndAChangedOneReplaced) {
    write("same.txt", prose(30, "same"));
    write("changed.txt", prose(600, "old"));
    index();
    const auto same_before = row("same.txt");
    const auto old_changed = row("changed.txt");
    const std::size_t embedded_before = embedder_->texts_embedded;
    ASSERT_TRUE(same_before && old_changed);

    // Unchanged: no extraction, no embedding, no report per file.
    auto* recorded = app_.app.get();
    index();
    EXPECT_EQ(embedder_->texts_embedded, embedded_before);
    EXPECT_EQ(row("same.txt"), same_before);
    auto second_run = recorded->progress();
    EXPECT_THAT(std::vector(second_run.end() - 2, second_run.end()),
                ElementsAre(Field(&IndexingProgress::stage, "discovering"),
                            Field(&IndexingProgress::stage, "complete")));
    EXPECT_EQ(second_run.back().files_processed, 2u);

    write("changed.txt", prose(20, "new"));
    index();
    const auto new_changed = row("changed.txt");
    ASSERT_TRUE(new_changed);
    EXPECT_NE(new_changed->id, old_changed->id);
    EXPECT_EQ(row("same.txt"), same_before);
    auto old_chunks = db().get_chunks_for_file(old_changed->id);
    ASSERT_TRUE(old_chunks);
    EXPECT_TRUE(old_chunks->empty());
    EXPECT_THAT(
        vectors(),
        Not(Contains(Field(&std::pair<std::int64_t, std::int64_t>::second, old_changed->id))));
    const auto new_chunks = chunks("changed.txt");
    ASSERT_EQ(new_chunks.size(), 1u);
    EXPECT_THAT(vectors(), Contains(std::pair(new_chunks[0].id, new_changed->id)));
}

// The hash reads the first MiB and the size: a longer file edited further on,
// its size kept, is told changed by its modification time.
TEST_F(FolderRunTest, AnEditPastTheFirstMibThatKeepsTheSizeIsIndexed) {
    std::string text = prose(180'000);
    ASSERT_GT(text.size(), kHashedBytes + 200'000);
    write("long.txt", text);
    index();
    const auto before = row("long.txt");
    ASSERT_TRUE(before);

    const std::string old_word = "word179990 ";
    const std::size_t at = text.rfind(old_word);
    ASSERT_GT(at, kHashedBytes);
    text.replace(at, old_word.size(), "quokka9999 ");
    write("long.txt", text);
    fs::last_write_time(folder() / "long.txt",
                        fs::file_time_type::clock::now() + std::chrono::seconds(5));
    ASSERT_EQ(hash_file(folder() / "long.txt"), before->content_hash);
    index();

    const auto after = row("long.txt");
    ASSERT_TRUE(after);
    EXPECT_NE(after->id, before->id);
    EXPECT_TRUE(std::ranges::any_of(chunks("long.txt"), [](const db::ChunkRow& chunk) {
        return chunk.text.find("quokka9999") != std::string::npos;
    }));
}

// A refusal is remembered with the file's size and modification time: later
// runs still name the file, but read it again only once it changed.
TEST_F(FolderRunTest, AFileThatCouldNotBeReadIsNotExtractedAgainUntilItChanges) {
    write("broken.docx", "not a zip archive");
    write("fine.txt", prose(10));
    auto counting = test::count_extractions(app_.state());
    const std::string named = "1 file could not be read: " + (folder() / "broken.docx").string();
    index();
    EXPECT_EQ(counting->extractions, 2);

    index();
    EXPECT_EQ(counting->extractions, 2);
    EXPECT_EQ(app_.app->progress().back().error, named);

    write("broken.docx", "still not a zip archive, but longer");
    index();
    EXPECT_EQ(counting->extractions, 3);
    EXPECT_EQ(app_.app->progress().back().error, named);
}

TEST_F(FolderRunTest, AHashIsStoredOnlyOnceTheFilesVectorsAreSaved) {
    // No embedder loaded: the file counts as indexed, and the first run with
    // an embedder gives its chunks their vectors before it completes.
    write("early.txt", prose(40, "early"));
    set_embedder(nullptr);
    index();
    EXPECT_EQ(row("early.txt")->content_hash, hash_file(folder() / "early.txt"));
    EXPECT_EQ(app_.app->progress().back().embeddings_created, 0u);
    EXPECT_TRUE(vectors().empty());

    // An embedder that fails: stored without a hash, so the next run extracts
    // the files again.
    write("a.txt", prose(40, "alpha"));
    write("b.txt", prose(40, "beta"));
    set_embedder(embedder_);
    embedder_->fail_batches = true;
    index();
    EXPECT_EQ(embedder_->texts_embedded, 0u);
    EXPECT_EQ(row("a.txt")->content_hash, std::nullopt);
    EXPECT_TRUE(vectors().empty());

    // A working embedder that refuses one file's text: only that file stays
    // unhashed (and early.txt gets its vector).
    embedder_->fail_batches = false;
    embedder_->fail_texts_containing = "beta";
    index();
    EXPECT_EQ(row("a.txt")->content_hash, hash_file(folder() / "a.txt"));
    EXPECT_EQ(row("b.txt")->content_hash, std::nullopt);
    EXPECT_EQ(vectors().size(), 2u);

    embedder_->fail_texts_containing.clear();
    index();
    EXPECT_EQ(row("b.txt")->content_hash, hash_file(folder() / "b.txt"));
    EXPECT_EQ(app_.app->progress().back().embeddings_created, 1u);  // only b.txt again
    EXPECT_EQ(vectors().size(), 3u);
}

// Runs the folder on a thread of its own; the test steers it through the control.
class SteeredRun {
  public:
    explicit SteeredRun(test::TestApp& app, const fs::path& folder)
        : thread_([&app, folder, this] { status_ = app.index_folder(folder); }) {}
    Result<RunEnd> finish() {
        thread_.join();
        return status_;
    }

  private:
    Result<RunEnd> status_;
    std::jthread thread_;
};

TEST_F(FolderRunTest, APauseWaitsUntilResumedOrStopped) {
    write("a.txt", "alpha");
    struct Case {
        IndexingControl after_pause;
        std::vector<std::string> stages_after;
        std::int64_t file_count;
    } cases[] = {
        {IndexingControl::run, {"extracting", "extracting", "embedding", "complete"}, 1},
        {IndexingControl::stop, {"stopped"}, 0},
    };
    for (const Case& c : cases) {
        test::TestApp app(kDimension);
        app.state().pipeline->embedder.set(embedder_);
        app.state().pipeline->limits.progress_every = std::chrono::hours(1);
        test::exec_sql(*app.state().db, "INSERT INTO folders (path, created_at) VALUES ('" +
                                            folder().string() + "', 'x')");
        app.state().pipeline->indexing_control->store(IndexingControl::pause);
        SteeredRun run(app, folder());
        ASSERT_TRUE(app.app->wait_for_stage("paused"));
        app.state().pipeline->indexing_control->store(c.after_pause);
        ASSERT_TRUE(run.finish());

        std::vector<std::string> stages;
        for (const auto& record : app.app->progress()) stages.push_back(record.stage);
        std::vector<std::string> expected{"discovering", "paused"};
        expected.insert(expected.end(), c.stages_after.begin(), c.stages_after.end());
        EXPECT_EQ(stages, expected);
        if (c.after_pause == IndexingControl::run) {
            EXPECT_EQ(app.app->progress()[2].current_file, "Resuming...");
        }
        auto folders = app.state().db->list_folders();
        ASSERT_TRUE(folders);
        EXPECT_EQ(folders->front().file_count, c.file_count);
    }
}

// A stop holds the embedding: the batch in flight is collected and saved,
// no batch starts after it, and no record says that the run embeds.
TEST_F(FolderRunTest, AStopSavesTheBatchInFlightAndStartsNoOther) {
    // Two files of a full batch each: whatever the walk's order, a file
    // comes after the first batch has started.
    for (const char* name : {"a.txt", "b.txt"}) write(name, prose(80 * kChunkWords, name));
    write("c.txt", prose(10, "c"));
    // The user presses pause while the file after that batch is read, then stop.
    auto& control = *app_.state().pipeline->indexing_control;
    std::vector<std::string> stages;
    ProgressReporter reporter{
        .broadcast =
            [&](const IndexingProgress& progress) {
                if (progress.stage == "extracting" && std::ranges::count(stages, "embedding") > 0)
                    control.store(IndexingControl::pause);
                if (progress.stage == "paused") control.store(IndexingControl::stop);
                stages.push_back(progress.stage);
            },
        .last_progress = nullptr};
    auto& pipeline = *app_.state().pipeline;
    ASSERT_TRUE(index_folder(pipeline, reporter, folder().string(), control, control.stop_flag()));

    EXPECT_EQ(std::ranges::count(stages, "embedding"), 1);
    const auto paused = std::ranges::find(stages, "paused");
    ASSERT_NE(paused, stages.end());
    EXPECT_THAT(std::vector<std::string>(paused, stages.end()), ElementsAre("paused", "stopped"));
    // The batch's files have their vectors on disk and their hashes; the
    // file read after it is stored, for the vector fill, without either.
    auto saved = semantic::vector_store::load_vector_store(app_.vectors_path(), test::test_key());
    ASSERT_TRUE(saved);
    std::size_t embedded_chunks = 0, unembedded_files = 0;
    auto files = db().list_all_files();
    ASSERT_TRUE(files);
    for (const auto& file : *files) {
        if (file.content_hash) {
            embedded_chunks += chunks(file.filename).size();
        } else {
            ++unembedded_files;
        }
    }
    EXPECT_EQ(unembedded_files, 1u);
    EXPECT_GE(embedded_chunks, kEmbedBatchChunks);
    EXPECT_EQ(saved->size(), embedded_chunks);
    EXPECT_EQ(vectors().size(), embedded_chunks);
    EXPECT_EQ(folder_file_count(), std::int64_t(files->size()));
}

// A batch being embedded leaves the user without word no longer than the
// longest silence allowed: the run's newest record comes again meanwhile.
TEST_F(FolderRunTest, WhileABatchIsEmbeddedItsRecordComesAgain) {
    auto gated = std::make_shared<test::GatedTextEmbedder>(embedder_);
    gated->gated = true;
    set_embedder(gated);
    app_.state().pipeline->limits.progress_every = std::chrono::milliseconds(20);
    write("a.txt", "alpha");
    SteeredRun run(app_, folder());
    gated->entered.acquire();  // the run's last batch is being embedded
    const auto embedding = [&] {
        return std::ranges::count_if(app_.app->progress(), [](const IndexingProgress& record) {
            return record.stage == "embedding";
        });
    };
    EXPECT_TRUE(test::eventually([&] { return embedding() >= 3; }));
    gated->let_go.release();
    ASSERT_TRUE(run.finish());
    EXPECT_EQ(app_.app->progress().back().stage, "complete");
}

// A model installed while the run goes on embeds the files after it, and the
// files before it get their vectors before the run is complete.
TEST_F(FolderRunTest, AModelInstalledDuringTheRunGivesEveryChunkAVectorBeforeComplete) {
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) write(name, prose(10, name));
    set_embedder(nullptr);
    int extracting = 0;
    std::vector<IndexingProgress> records;
    ProgressReporter reporter{.broadcast =
                                  [&](const IndexingProgress& progress) {
                                      records.push_back(progress);
                                      if (progress.stage == "extracting" && ++extracting == 2)
                                          set_embedder(embedder_);
                                  },
                              .last_progress = nullptr};
    const IndexingSwitch& control = *app_.state().pipeline->indexing_control;
    ASSERT_TRUE(index_folder(*app_.state().pipeline, reporter, folder().string(), control,
                             control.stop_flag()));

    EXPECT_EQ(vectors().size(), 3u);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().stage, "complete");
    EXPECT_EQ(records.back().embeddings_created, 3u);
    EXPECT_THAT(records,
                Contains(Field(&IndexingProgress::current_file,
                               std::optional<std::string>("Generating embeddings (1 chunks)..."))));
}

TEST_F(FolderRunTest, AnExtractionPastTheTimeLimitIsSkipped) {
    app_.state().pipeline->limits.extraction_timeout = std::chrono::milliseconds(30);
    // A scanned PDF goes to OCR, which takes far longer than the limit.
    test::write_scanned_pdf(folder() / "scan.pdf", {"A SCANNED PAGE", "ANOTHER PAGE"});
    write("plain.txt", "plain text");
    index();
    EXPECT_FALSE(row("scan.pdf"));
    EXPECT_TRUE(row("plain.txt"));
    EXPECT_EQ(app_.app->progress().back().stage, "complete");
    EXPECT_EQ(app_.app->progress().back().files_processed, 2u);
}

TEST_F(FolderRunTest, AFileThatCrashesItsExtractorIsSkippedAndTheRunGoesOn) {
    app_.state().pipeline->extraction = worker_process_extraction({.executable = QS_FAULT_WORKER});
    test::write_zip(folder() / "fault-crash.docx", {{"word/document.xml", "<w:document/>"}});
    test::write_zip(
        folder() / "report.docx",
        {{"word/document.xml",
          test::docx_document_xml("<w:p><w:r><w:t>quarterly report</w:t></w:r></w:p>")}});
    write("plain.txt", "plain text");
    index();
    EXPECT_FALSE(row("fault-crash.docx"));
    EXPECT_TRUE(row("report.docx"));
    EXPECT_TRUE(row("plain.txt"));
    EXPECT_EQ(app_.app->progress().back().stage, "complete");
    EXPECT_EQ(app_.app->progress().back().files_processed, 3u);
}

void set_active_hours(db::Database& db, int from, int to) {
    test::exec_sql(db, fmt::format("UPDATE folders SET active_hours_start = {}, "
                                   "active_hours_end = {}",
                                   from, to));
}

// A window that begins two minutes from now and lasts one minute.
void set_active_hours_later(db::Database& db) {
    const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local{};
    localtime_r(&now, &local);
    const int start = (local.tm_hour * 60 + local.tm_min + 2) % 1440;
    set_active_hours(db, start, (start + 1) % 1440);
}

// The hours open two minutes from now; edited to the whole day, they let the
// run go on at once.
TEST_F(FolderRunTest, OutsideItsActiveHoursTheRunWaitsForThem) {
    write("a.txt", "alpha");
    set_active_hours_later(db());

    SteeredRun run(app_, folder());
    ASSERT_TRUE(app_.app->wait_for_stage("paused"));
    EXPECT_FALSE(row("a.txt"));
    set_active_hours(db(), 0, 0);
    app_.state().pipeline->indexing_control->hours_changed();  // as the commands that edit them do
    ASSERT_TRUE(run.finish());

    auto progress = app_.app->progress();
    ASSERT_GE(progress.size(), 3u);
    EXPECT_EQ(progress[1].stage, "paused");
    EXPECT_EQ(progress[1].current_file, "Outside active hours");
    EXPECT_EQ(progress[2].current_file, "Resuming — back in active hours");
    EXPECT_EQ(progress.back().stage, "complete");
    EXPECT_TRUE(row("a.txt"));
}

// The hours open two minutes from now: the stop alone ends the wait.
TEST_F(FolderRunTest, AStopEndsTheWaitForActiveHoursAtOnce) {
    write("a.txt", "alpha");
    set_active_hours_later(db());

    SteeredRun run(app_, folder());
    ASSERT_TRUE(app_.app->wait_for_stage("paused"));
    app_.state().pipeline->indexing_control->store(IndexingControl::stop);
    ASSERT_TRUE(run.finish());
    EXPECT_EQ(app_.app->progress().back().stage, "stopped");
    EXPECT_FALSE(row("a.txt"));
}

TEST_F(FolderRunTest, AVectorFileThatCannotBeWrittenLeavesTheRunIncompleteUntilASaveSucceeds) {
    write("a.txt", prose(40));
    write("b.txt", prose(40, "other"));
    // A folder where the file should be: every save of the text store fails.
    const fs::path blocker = app_.vectors_path() / "in the way";
    fs::remove(app_.vectors_path());
    fs::create_directories(blocker);

    auto ran = app_.index_folder(folder());
    ASSERT_TRUE(ran);
    EXPECT_EQ(*ran, RunEnd::incomplete);
    const IndexingProgress last = app_.app->progress().back();
    EXPECT_EQ(last.stage, "error");
    ASSERT_TRUE(last.error);
    EXPECT_THAT(*last.error, StartsWith("The vectors could not be saved: failed to"));
    auto folders = db().list_folders();
    ASSERT_TRUE(folders);
    EXPECT_FALSE(folders->front().fully_indexed_at);

    // The files whose vectors never reached the disk count as changed.
    fs::remove_all(app_.vectors_path());
    ran = app_.index_folder(folder());
    ASSERT_TRUE(ran);
    EXPECT_EQ(*ran, RunEnd::complete);
    EXPECT_EQ(app_.app->progress().back().stage, "complete");
    EXPECT_EQ(app_.app->progress().back().error, std::nullopt);
    EXPECT_EQ(app_.app->progress().back().files_processed, 2u);
    EXPECT_EQ(vectors().size(), 2u);
    EXPECT_TRUE(fs::is_regular_file(app_.vectors_path()));
}

TEST_F(FolderRunTest, AFolderThatCannotBeReadIsAnErrorOfTheRun) {
    const IndexingSwitch& control = *app_.state().pipeline->indexing_control;
    auto status = index_folder(
        *app_.state().pipeline,
        index_queue::indexing_progress_reporter(app_.app, app_.state().pipeline->last_progress),
        (folder() / "missing").string(), control, control.stop_flag());
    ASSERT_FALSE(status);
    EXPECT_THAT(status.error().message(), HasSubstr("Cannot read folder"));
    auto progress = app_.app->progress();
    ASSERT_EQ(progress.size(), 2u);
    EXPECT_EQ(progress.back().stage, "error");
    EXPECT_EQ(progress.back().error, status.error().message());
}

TEST_F(FolderRunTest, TheMaxProfileSummarisesFilesOf500CharactersOrMore) {
    struct RecordingSummarizer final : semantic::FileSummarizer {
        bool summaries_enabled() override { return enabled; }
        Status generate_file_summary(std::int64_t file_id) override {
            summarised.push_back(file_id);
            return {};
        }
        bool enabled = true;
        std::vector<std::int64_t> summarised;
    };
    auto summarizer = std::make_shared<RecordingSummarizer>();
    app_.state().pipeline->llm.set(summarizer);
    write("short.txt", std::string(499, 'x'));
    write("long.txt", std::string(250, 'y') + " " + std::string(249, 'z'));  // 500 characters
    write("unicode.txt", std::string(499, 'u') + "\xC3\xA9");

    ASSERT_TRUE(db().set_setting("performance_profile", "balanced"));
    index();
    EXPECT_TRUE(summarizer->summarised.empty());

    ASSERT_TRUE(db().set_setting("performance_profile", "max"));
    test::exec_sql(db(), "DELETE FROM files");
    index();
    EXPECT_THAT(summarizer->summarised,
                testing::UnorderedElementsAre(row("long.txt")->id, row("unicode.txt")->id));
}

}  // namespace
}  // namespace app_lib::indexer
