// GCC 12 takes the copy of an emplaced optional cancel flag in the filters for
// a read of uninitialised memory once it is inlined here.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "search/search_engine.h"
#include "support/db_test_database.h"
#include "support/eventually.h"
#include "support/fake_text_embedder.h"

namespace app_lib::search {
namespace {

constexpr std::size_t kDimension = 16;

// The image-text model's query side: every text embeds to one fixed vector.
class FixedImageEmbedder final : public semantic::ImageEmbedder,
                                 public semantic::ImageQueryEmbedder {
  public:
    Result<std::vector<float>> embed_image(const std::filesystem::path&) override {
        return vector();
    }
    Result<std::vector<float>> embed_query_text(std::string_view) override { return vector(); }
    static std::vector<float> vector() {
        std::vector<float> v(kDimension, 0.0f);
        v[0] = 1.0f;
        return v;
    }
};

// Raises the search's cancel flag while the semantic channel embeds the query.
class CancellingEmbedder final : public semantic::TextEmbedder {
  public:
    explicit CancellingEmbedder(runtime::CancelFlag flag) : flag_(std::move(flag)) {}
    Result<semantic::embedder::BatchEmbeddings> embed_texts(std::span<const std::string> texts,
                                                            std::size_t dimension) override {
        flag_.cancel();
        return inner_.embed_texts(texts, dimension);
    }

  private:
    runtime::CancelFlag flag_;
    test::FakeTextEmbedder inner_{kDimension};
};

// The two query embeddings of one search, the text embedder's and the image
// model's, each wait (a few seconds at most) for the other to begin: both
// see the other only when the channels run side by side.
struct Rendezvous {
    std::mutex mutex;
    std::condition_variable changed;
    int arrived = 0;
    int met = 0;

    void meet() {
        std::unique_lock lock(mutex);
        ++arrived;
        changed.notify_all();
        if (changed.wait_for(lock, std::chrono::seconds(5), [&] { return arrived == 2; })) ++met;
    }
};

class MeetingTextEmbedder final : public semantic::TextEmbedder {
  public:
    explicit MeetingTextEmbedder(Rendezvous& meeting) : meeting_(meeting) {}
    Result<semantic::embedder::BatchEmbeddings> embed_texts(std::span<const std::string> texts,
                                                            std::size_t dimension) override {
        meeting_.meet();
        return inner_.embed_texts(texts, dimension);
    }

  private:
    Rendezvous& meeting_;
    test::FakeTextEmbedder inner_{kDimension};
};

class MeetingImageEmbedder final : public semantic::ImageEmbedder,
                                   public semantic::ImageQueryEmbedder {
  public:
    explicit MeetingImageEmbedder(Rendezvous& meeting) : meeting_(meeting) {}
    Result<std::vector<float>> embed_image(const std::filesystem::path&) override {
        return FixedImageEmbedder::vector();
    }
    Result<std::vector<float>> embed_query_text(std::string_view) override {
        meeting_.meet();
        return FixedImageEmbedder::vector();
    }

  private:
    Rendezvous& meeting_;
};

class SearchEngineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        add_file("/docs/budget_plan.txt", "txt", "the quarterly budget plan for marketing");
        add_file("/docs/holiday.txt", "txt", "travel notes from the summer holiday in italy");
        add_file("/docs/recipes.md", "md", "pasta with tomato sauce and basil");
        engine->reset_query_embedder(std::make_shared<test::FakeTextEmbedder>(kDimension));
        connect_index_changed(hook, engine);
    }

    // The keyword index and chunk texts kept beside the database, written at once.
    KeywordIndexStore stored_index() const {
        return {.path = database.dir.path() / "keyword_index.bin",
                .texts_path = database.dir.path() / "chunk_texts.bin",
                .key = test::test_key(),
                .quiet = std::chrono::milliseconds(0)};
    }

    std::int64_t add_file(std::string_view path, std::string_view extension,
                          std::string_view text) {
        std::vector<db::ChunkRow> chunks;
        if (!text.empty()) chunks.push_back(test::make_chunk(0, text));
        auto stored = database.db->store_file_with_chunks(test::make_file(path, extension), chunks);
        EXPECT_TRUE(stored) << stored.error().message();
        if (text.empty()) return stored->file_id;
        const auto vector = test::FakeTextEmbedder::vector_for(text, kDimension);
        text_store->write([&](auto& store) {
            store.add({stored->chunk_ids[0], stored->file_id, vector});
        });
        return stored->file_id;
    }

    std::vector<std::string> names(std::string_view query, SearchFilters filters = {},
                                   std::size_t limit = 10) {
        auto results = engine->search(query, std::move(filters), limit);
        EXPECT_TRUE(results) << results.error().message();
        std::vector<std::string> out;
        if (results)
            for (const auto& r : *results) out.push_back(r.filename);
        return out;
    }

    static SearchFilters mode(std::string name) {
        SearchFilters filters;
        filters.mode = search_mode_from_text(name);
        return filters;
    }

    test::TestDatabase database;
    std::shared_ptr<semantic::SharedVectorStore> text_store =
        std::make_shared<semantic::SharedVectorStore>(
            semantic::vector_store::VectorStore(kDimension));
    std::shared_ptr<semantic::SharedVectorStore> image_store =
        std::make_shared<semantic::SharedVectorStore>(
            semantic::vector_store::VectorStore(kDimension));
    std::shared_ptr<SearchEngine> engine =
        std::make_shared<SearchEngine>(database.db, text_store, image_store);
    db::IndexChangedHook hook;
};

TEST_F(SearchEngineTest, EveryModeFindsItsFiles) {
    hook();  // fill the cache as start-up does
    using Names = std::vector<std::string>;
    EXPECT_EQ(names("budget plan", mode("keyword")), Names{"budget_plan.txt"});
    EXPECT_EQ(names("travel notes from the summer holiday in italy", mode("semantic")).front(),
              "holiday.txt");
    // Only the file-name channel knows "recipes": keyword mode misses it, while
    // hybrid and any unknown mode word (a capital K included) find it.
    EXPECT_TRUE(names("recipes", mode("keyword")).empty());
    for (const char* word : {"hybrid", "", "Keyword", "anything"}) {
        SCOPED_TRACE(word);
        const auto found = names("recipes", mode(word));
        ASSERT_FALSE(found.empty());
        EXPECT_EQ(found.front(), "recipes.md");
    }
    EXPECT_TRUE(names("   ").empty());
    EXPECT_TRUE(names("budget", {}, 0).empty());
}

TEST_F(SearchEngineTest, CancelledSearchesAnswerEmpty) {
    hook();
    SearchFilters before;
    before.cancel_flag.emplace();
    before.cancel_flag->cancel();
    EXPECT_TRUE(names("budget", before).empty());

    SearchFilters during;
    during.cancel_flag.emplace();
    engine->reset_query_embedder(std::make_shared<CancellingEmbedder>(*during.cancel_flag));
    EXPECT_TRUE(names("budget", during).empty());
    EXPECT_TRUE(during.cancel_flag->is_cancelled());
}

// A type word keeps the search to its type while something of the type
// matches, unless it was said in passing among other words that a file of
// another type answers as well: then it hides nothing and weighs nothing.
TEST_F(SearchEngineTest, TypeWordsSaidInPassingHideNothing) {
    add_file("/docs/school play.docx", "docx", "the script for the school play about a tailor");
    add_file("/code/backup.py", "py", "def backup(): copy the photo library with rsync");
    add_file("/code/deploy scripts.sh", "sh", "# deploy scripts: copy the site to the server");
    add_file("/notes/server.txt", "txt",
             "the maintainer scripts of the server run every night and copy the photo library");
    hook();
    const struct {
        const char* query;
        const char* mode;
        std::vector<std::string> first;   // the answer's first files, in order
        std::vector<std::string> listed;  // anywhere in it
        std::vector<std::string> absent;
    } cases[] = {
        {"school play script", "keyword", {"school play.docx"}, {}, {}},
        {"school play script", "hybrid", {}, {"school play.docx"}, {}},
        {"when do the maintainer scripts run", "keyword", {"server.txt"}, {}, {}},
        {"when do the maintainer scripts run", "hybrid", {}, {"server.txt"}, {}},
        // A file of the type answers the other words best: the type stands.
        {"backup script rsync", "keyword", {"backup.py"}, {}, {"school play.docx"}},
        // The type alone: only files of it, while one matches.
        {"scripts", "hybrid", {"deploy scripts.sh"}, {}, {"school play.docx", "server.txt"}},
        {"my photo", "keyword", {}, {"backup.py", "server.txt"}, {}},  // no image holds it
        // A quoted phrase names no type.
        {"\"the script for the school play\"", "keyword", {"school play.docx"}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.query) + " / " + c.mode);
        const auto found = names(c.query, mode(c.mode));
        ASSERT_GE(found.size(), c.first.size());
        EXPECT_EQ(std::vector(found.begin(), found.begin() + c.first.size()), c.first);
        for (const std::string& listed : c.listed)
            EXPECT_EQ(std::ranges::count(found, listed), 1) << listed;
        for (const std::string& absent : c.absent)
            EXPECT_EQ(std::ranges::count(found, absent), 0) << absent;
    }

    // The user's own types, or the switch, are never second-guessed.
    SearchFilters code_only = mode("keyword");
    code_only.file_types = {"py"};
    EXPECT_TRUE(names("school play", code_only).empty());
    SearchFilters no_auto = mode("hybrid");
    no_auto.no_auto_type_filter = true;
    EXPECT_EQ(names("scripts", no_auto).front(), "deploy scripts.sh");
    EXPECT_GT(names("scripts", no_auto).size(), 1u);
}

TEST_F(SearchEngineTest, SearchFollowsIndexChangesThroughTheHook) {
    hook();
    add_file("/docs/invoice.txt", "txt", "invoice for the garden furniture");
    EXPECT_TRUE(names("garden furniture", mode("keyword")).empty());  // cached snapshot

    hook();
    EXPECT_EQ(names("garden furniture", mode("keyword")), std::vector<std::string>{"invoice.txt"});

    ASSERT_TRUE(database.db->delete_file_by_path("/docs/invoice.txt"));
    hook();
    EXPECT_TRUE(names("garden furniture", mode("keyword")).empty());

    // With the last file gone the cache empties instead of keeping old rows.
    for (const char* path : {"/docs/budget_plan.txt", "/docs/holiday.txt", "/docs/recipes.md"})
        ASSERT_TRUE(database.db->delete_file_by_path(path));
    hook();
    EXPECT_TRUE(names("budget plan", mode("keyword")).empty());
    EXPECT_TRUE(names("recipes").empty());
}

// A re-indexed file gets a new row; a watcher batch then names its path.
void reindex(test::TestDatabase& database, std::string_view path) {
    ASSERT_TRUE(database.db->delete_file_by_path(path));
}

TEST_F(SearchEngineTest, ChangedFilesReachEveryChannelWhenTheHookReturns) {
    hook();
    reindex(database, "/docs/budget_plan.txt");
    add_file("/docs/budget_plan.txt", "txt", "the yearly orchard plan");
    add_file("/docs/apples.txt", "txt", "apples picked in the autumn");
    ASSERT_TRUE(database.db->delete_file_by_path("/docs/recipes.md"));
    hook.files_changed({"/docs/budget_plan.txt", "/docs/apples.txt", "/docs/recipes.md"});

    // The old texts and the removed file are gone from every channel, the new
    // texts are found by words, phrase, name and meaning.
    EXPECT_TRUE(names("quarterly budget", mode("keyword")).empty());
    EXPECT_THAT(names("recipes"), testing::Not(testing::Contains("recipes.md")));
    EXPECT_EQ(names("apples").front(), "apples.txt");
    EXPECT_EQ(names("the yearly orchard plan", mode("semantic")).front(), "budget_plan.txt");
    EXPECT_EQ(names("yearly orchard", mode("keyword")),
              std::vector<std::string>{"budget_plan.txt"});
    EXPECT_EQ(names("picked in the autumn", mode("exact")), std::vector<std::string>{"apples.txt"});
    // Unchanged files keep their hits.
    EXPECT_EQ(names("summer holiday", mode("keyword")), std::vector<std::string>{"holiday.txt"});
    EXPECT_EQ(engine->keyword_index_stats()->documents, 3u);
}

// A row changed in place keeps its id: a refresh takes in its new row in
// place of the one the snapshots shared, beside the rows it keeps.
TEST_F(SearchEngineTest, ARowChangedInPlaceIsTakenIn) {
    hook();
    const std::int64_t id = database.db->get_file_by_path("/docs/holiday.txt").value()->id;
    ASSERT_TRUE(database.db->set_file_path(id, "/trips/italy_diary.txt", "italy_diary.txt"));
    hook();

    auto found = engine->search("summer holiday", mode("keyword"), 10);
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ(found->front().file_id, id);
    EXPECT_EQ(found->front().file_path, "/trips/italy_diary.txt");
    EXPECT_EQ(names("diary").front(), "italy_diary.txt");
    EXPECT_THAT(names("holiday"), testing::Not(testing::Contains("holiday.txt")));
    EXPECT_EQ(names("budget plan", mode("keyword")), std::vector<std::string>{"budget_plan.txt"});
}

// Each file stored reaches the search within seconds, with no refresh asked
// for and no caller waiting for one.
TEST_F(SearchEngineTest, EachStoredFileIsTakenInSoonWithoutAWait) {
    hook();
    add_file("/docs/invoice.txt", "txt", "invoice for the garden furniture");
    hook.file_changed();
    EXPECT_TRUE(test::eventually(
        [&] {
            return names("garden furniture", mode("keyword")) ==
                   std::vector<std::string>{"invoice.txt"};
        },
        std::chrono::seconds(60)));
}

// While the cache is behind the rows, a result names the row its file has
// now (a file stored again has a new id), and a file gone is no result.
TEST_F(SearchEngineTest, ResultsNameRowsThatExistWhileTheCacheIsBehind) {
    hook();
    const std::int64_t before = database.db->get_file_by_path("/docs/holiday.txt").value()->id;
    const std::int64_t again =
        add_file("/docs/holiday.txt", "txt", "travel notes from the summer holiday in italy");
    ASSERT_NE(again, before);
    ASSERT_TRUE(database.db->delete_file_by_path("/docs/recipes.md"));
    for (const char* name : {"keyword", "hybrid", "semantic"}) {
        SCOPED_TRACE(name);
        auto found = engine->search("holiday in italy", mode(name), 10);
        ASSERT_TRUE(found);
        for (const SearchResult& result : *found) {
            EXPECT_TRUE(database.db->get_file_by_id(result.file_id).value()) << result.filename;
            if (result.filename == "holiday.txt") {
                EXPECT_EQ(result.file_id, again);
            }
        }
    }
    // Its name is found as the snapshot holds it, under the row it has now.
    auto by_name = engine->search("holiday", mode("hybrid"), 10);
    ASSERT_TRUE(by_name);
    ASSERT_FALSE(by_name->empty());
    EXPECT_EQ(by_name->front().file_id, again);
    EXPECT_THAT(names("recipes"), testing::Not(testing::Contains("recipes.md")));
}

TEST_F(SearchEngineTest, ChangesMadeWhileTheCacheIsBuiltAreTakenIn) {
    add_file("/docs/late.txt", "txt", "a late note about lanterns");
    bool installed = false;
    ASSERT_TRUE(engine->warm_search_cache([&](std::size_t chunks, std::size_t files) {
        EXPECT_EQ(chunks, 4u);
        EXPECT_EQ(files, 4u);
        installed = true;
        ASSERT_TRUE(database.db->delete_file_by_path("/docs/late.txt"));
        add_file("/docs/early.txt", "txt", "an early memo of candles");
    }));
    EXPECT_TRUE(installed);
    EXPECT_THAT(names("late lanterns"), testing::Not(testing::Contains("late.txt")));
    EXPECT_TRUE(names("late note about lanterns", mode("keyword")).empty());
    EXPECT_EQ(names("early memo of candles", mode("keyword")),
              std::vector<std::string>{"early.txt"});
}

TEST_F(SearchEngineTest, AStoredIndexIsReadAtTheNextStartAndCaughtUpWithTheLog) {
    const KeywordIndexStore store = stored_index();
    {
        SearchEngine first(database.db, text_store, image_store, store);
        ASSERT_TRUE(first.refresh_search_cache());
    }  // writes what it holds as it goes
    ASSERT_TRUE(std::filesystem::exists(store.path));
    // The log was cut up to what the file holds.
    auto connection = database.db->connection();
    ASSERT_TRUE(connection);
    EXPECT_EQ(*(*connection)
                   ->query_optional("SELECT count(*) FROM search_index_changes",
                                    [](const db::Row& row) { return row.integer(0); }),
              0);

    // A text changed behind the log's back shows that the file is read, not
    // rebuilt from the chunks; a file stored since is taken in from the log.
    test::exec_sql(*database.db, "DROP TRIGGER search_index_chunk_changed");
    test::exec_sql(*database.db, "UPDATE chunks SET text = 'nothing of before'");
    add_file("/docs/since.txt", "txt", "a file stored since the index was written");
    SearchEngine second(database.db, text_store, image_store, store);
    ASSERT_TRUE(second.warm_search_cache());
    const auto keyword = [&](std::string_view query) {
        std::vector<std::string> out;
        const auto found = second.search(query, mode("keyword"), 10);
        EXPECT_TRUE(found);
        if (found)
            for (const SearchResult& hit : *found) out.push_back(hit.filename);
        return out;
    };
    EXPECT_EQ(keyword("quarterly budget"), std::vector<std::string>{"budget_plan.txt"});
    EXPECT_EQ(keyword("stored since"), std::vector<std::string>{"since.txt"});
    // The snippet comes from the text store kept beside the index.
    const auto shown = second.search("quarterly budget", mode("keyword"), 10);
    ASSERT_TRUE(shown && !shown->empty());
    EXPECT_EQ(shown->front().chunk_text, "the quarterly budget plan for marketing");

    // Without its text store the index is built again from the database.
    std::filesystem::remove(store.texts_path);
    SearchEngine third(database.db, text_store, image_store, store);
    ASSERT_TRUE(third.warm_search_cache());
    const auto gone = third.search("quarterly budget", mode("keyword"), 10);
    ASSERT_TRUE(gone);
    EXPECT_TRUE(gone->empty());
    const auto now = third.search("nothing of before", mode("exact"), 10);
    ASSERT_TRUE(now);
    EXPECT_EQ(now->size(), 3u);  // every file stored before the change
}

TEST_F(SearchEngineTest, AStoredIndexOfAnotherDatabaseIsBuiltAgain) {
    const KeywordIndexStore store = stored_index();
    {
        SearchEngine first(database.db, text_store, image_store, store);
        ASSERT_TRUE(first.refresh_search_cache());
    }
    test::TestDatabase other;
    ASSERT_TRUE(other.db->store_file_with_chunks(test::make_file("/other/apples.txt"),
                                                 std::vector{test::make_chunk(0, "red apples")}));
    SearchEngine second(other.db, text_store, image_store, store);
    const auto warmed = second.warm_search_cache();
    ASSERT_TRUE(warmed);
    EXPECT_EQ(warmed->documents, 1u);
    const auto apples = second.search("red apples", mode("keyword"), 10);
    ASSERT_TRUE(apples && apples->size() == 1u);
    EXPECT_EQ(apples->front().filename, "apples.txt");
    const auto budget = second.search("quarterly budget", mode("keyword"), 10);
    ASSERT_TRUE(budget);
    EXPECT_TRUE(budget->empty());
}

TEST_F(SearchEngineTest, NothingIsFoundBeforeTheFirstFillAndNothingWaitsForIt) {
    EXPECT_FALSE(engine->keyword_index_stats());
    for (const char* word : {"keyword", "hybrid", "exact", "semantic"})
        EXPECT_TRUE(names("budget plan", mode(word)).empty()) << word;
    hook();
    EXPECT_EQ(names("budget plan", mode("keyword")), std::vector<std::string>{"budget_plan.txt"});
}

TEST_F(SearchEngineTest, ImageChannelAddsImagesThatPassTheFilters) {
    const std::int64_t photo = add_file("/pics/beach.jpg", "jpg", "");  // no text, no chunk
    image_store->write([&](auto& store) {
        store.add({1000, photo, FixedImageEmbedder::vector()});
    });
    engine->reset_query_embedder(nullptr);  // keep the semantic channel out of the way
    hook();
    EXPECT_TRUE(names("sunset photo").empty());  // no image model yet
    engine->set_image_embedder(std::make_shared<FixedImageEmbedder>());

    const auto found = engine->search("sunset photo", {}, 10);
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ(found->front().filename, "beach.jpg");
    EXPECT_EQ(found->front().match_type, MatchType::image);

    SearchFilters documents;
    documents.file_types = {"pdf"};
    EXPECT_TRUE(names("sunset photo", documents).empty());
}

// The semantic channel runs beside the others, and the search still answers
// from all of them.
TEST_F(SearchEngineTest, TheSemanticChannelRunsBesideTheOthers) {
    hook();
    Rendezvous meeting;
    engine->reset_query_embedder(std::make_shared<MeetingTextEmbedder>(meeting));
    engine->set_image_embedder(std::make_shared<MeetingImageEmbedder>(meeting));
    const auto found = engine->search("travel notes from the summer holiday in italy", {}, 10);
    ASSERT_TRUE(found) << found.error().message();
    EXPECT_EQ(meeting.met, 2);
    ASSERT_FALSE(found->empty());
    EXPECT_EQ(found->front().filename, "holiday.txt");
}

}  // namespace
}  // namespace app_lib::search
