// What indexing reports done is searchable at once, through the program's own
// set-up step and the command dispatcher, with no text model and with one of
// the default embedder's shape: a keyword, exact, hybrid or file-name search
// sent right after the run's `complete` finds the run's files, one sent right
// after a watcher batch's "reindexed" finds the batch's files, and a start
// over the same data folder answers from the stored keyword index, from its
// first search on. What a run stores is found before its vectors exist, and
// after the run is stopped; after a restart mid-run, results name rows that
// exist.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <ostream>
#include <set>

#include "lib/time.h"
#include "search/keyword_index_file.h"
#include "semantic/embedder/embedder.h"
#include "support/desktop_setup.h"
#include "support/eventually.h"
#include "support/fake_text_embedder.h"
#include "support/temp_dir.h"
#include "support/test_model.h"
#include "support/zip_fixture.h"

namespace app_lib {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct TextModel {
    const char* name;
    bool default_shape;
};

void PrintTo(const TextModel& model, std::ostream* out) {
    *out << model.name;
}

constexpr int kNotes = 40;

std::string code_word(int note) {
    return "qz" + std::to_string(note) + "code";
}

std::set<std::string> found(test::Desktop& desktop, const std::string& query,
                            const std::string& mode) {
    auto hits =
        desktop.call("search", {{"query", query}, {"topK", 10u}, {"filters", {{"mode", mode}}}})
            .get();
    EXPECT_TRUE(hits) << hits.error().message();
    std::set<std::string> names;
    if (hits)
        for (const auto& hit : *hits) names.insert(hit["filename"].get<std::string>());
    return names;
}

// Every way a user looks for a file finds it.
void expect_found_every_way(test::Desktop& desktop, const std::string& word,
                            const std::string& file) {
    for (const char* mode : {"keyword", "exact", "hybrid"})
        EXPECT_TRUE(found(desktop, word, mode).contains(file)) << word << " by " << mode;
}

class SearchFreshness : public testing::TestWithParam<TextModel> {
  protected:
    test::DesktopOptions options() {
        if (!GetParam().default_shape) return {};
        if (auto written = test::write_default_shaped_embedder(model_.path()); !written)
            ADD_FAILURE() << written.error().message();
        return {.text_embedder = [folder = model_.path()] {
            return semantic::embedder::load_custom_embedder(folder.string(), true);
        }};
    }
    test::TempDir appdata_, folder_, model_;
};

TEST_P(SearchFreshness, WhatIndexingReportsDoneIsFoundAtOnce) {
    for (int note = 0; note < kNotes; ++note) {
        test::write_file(folder_.path() / ("ledger_" + std::to_string(note) + ".txt"),
                         "minutes of the harbour committee, item " + code_word(note) +
                             ", with the usual words about budgets and boats");
    }
    const std::string folder = folder_.path().string();
    {
        test::Desktop desktop(appdata_.path(), options());
        ASSERT_TRUE(desktop.set_up());
        if (GetParam().default_shape) {
            ASSERT_TRUE(desktop.wait_for(
                [](const test::RecordedEvent& event) {
                    return event.name == "model-status" && event.payload == "ready";
                },
                120s));
        }
        ASSERT_TRUE(desktop.call("add_folder", {{"path", folder}}).get());
        ASSERT_TRUE(desktop.wait_for_stage("complete"));
        for (int note = 0; note < kNotes; ++note)
            expect_found_every_way(desktop, code_word(note),
                                   "ledger_" + std::to_string(note) + ".txt");
        EXPECT_TRUE(found(desktop, "ledger 23", "hybrid").contains("ledger_23.txt"));

        // A watcher batch: changed files and a new one, searchable once reported.
        ASSERT_TRUE(test::eventually(
            [&] {
                auto slot = desktop.state().watcher->lock();
                return *slot && (*slot)->watched_count() > 0;
            },
            60s));
        for (const int note : {3, 4, 5})
            test::write_file(folder_.path() / ("ledger_" + std::to_string(note) + ".txt"),
                             "a rewritten ledger with the word zyfresh" + std::to_string(note));
        test::write_file(folder_.path() / "tideplan.txt", "the new tide plan of zyfreshnew");
        ASSERT_TRUE(test::eventually([&] { return desktop.reindexed_files() >= 4; }, 60s));
        for (const int note : {3, 4, 5})
            expect_found_every_way(desktop, "zyfresh" + std::to_string(note),
                                   "ledger_" + std::to_string(note) + ".txt");
        expect_found_every_way(desktop, "zyfreshnew", "tideplan.txt");
        EXPECT_TRUE(found(desktop, "tideplan", "hybrid").contains("tideplan.txt"));
        EXPECT_TRUE(found(desktop, code_word(4), "keyword").empty());  // the old text is gone
    }
    // The next start reads the keyword index it left and answers from it.
    EXPECT_TRUE(fs::exists(appdata_.path() / "com.quillstone.app" / search::kKeywordIndexFile));
    test::Desktop again(appdata_.path(), options());
    ASSERT_TRUE(again.set_up());
    // Sent at once: it waits for the stored index rather than answer without it.
    EXPECT_TRUE(found(again, code_word(9), "keyword").contains("ledger_9.txt"));
    expect_found_every_way(again, "zyfreshnew", "tideplan.txt");
    expect_found_every_way(again, code_word(17), "ledger_17.txt");
}

// With the default-shape embedder loaded, a run whose batches are held: what
// it stores is searchable while no vector exists, and a pause and a stop
// hold the embedding too.
class SearchWhileIndexing : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(test::write_default_shaped_embedder(model_.path()));
        // Numbers of three digits, so that each file's name has a word of its
        // own: a name search passes over words of one or two characters.
        for (int note = kFirst; note < kFirst + kNotes; ++note) {
            test::write_file(folder_.path() / ("ledger_" + std::to_string(note) + ".txt"),
                             "minutes of the harbour committee, item " + code_word(note));
        }
    }
    static constexpr int kFirst = 100;
    static int number_of(const std::string& name) { return std::stoi(name.substr(7)); }
    test::DesktopOptions options() {
        return {.text_embedder = [folder = model_.path()] {
            return semantic::embedder::load_custom_embedder(folder.string(), true);
        }};
    }
    // The loaded model, behind a gate that holds each batch until let go.
    std::shared_ptr<test::GatedTextEmbedder> gate(test::Desktop& desktop) {
        EXPECT_TRUE(desktop.wait_for(
            [](const test::RecordedEvent& event) {
                return event.name == "model-status" && event.payload == "ready";
            },
            300s));
        auto& pipeline = *desktop.state().pipeline;
        auto gated = std::make_shared<test::GatedTextEmbedder>(pipeline.embedder.get());
        gated->gated = true;
        pipeline.embedder.set(gated);
        return gated;
    }
    // The names of the folder's files stored so far.
    std::vector<std::string> stored(test::Desktop& desktop) {
        std::vector<std::string> names;
        const std::vector<db::FileRow> files = desktop.state().db->list_all_files().value();
        for (const db::FileRow& file : files) names.push_back(file.filename);
        return names;
    }
    void expect_found(test::Desktop& desktop, const std::vector<std::string>& names) {
        for (const std::string& name : names) {
            const std::string word = code_word(number_of(name));
            const std::string by_name = "ledger " + std::to_string(number_of(name));
            EXPECT_TRUE(test::eventually(
                [&] {
                    return found(desktop, word, "keyword").contains(name) &&
                           found(desktop, word, "exact").contains(name) &&
                           found(desktop, by_name, "hybrid").contains(name);
                },
                120s))
                << name;
        }
    }
    std::size_t vectors(test::Desktop& desktop) {
        return desktop.state().pipeline->vector_store->read(
            [](const auto& store) { return store.size(); });
    }
    std::vector<std::string> stages_since(test::Desktop& desktop, std::size_t event) {
        std::vector<std::string> stages;
        const auto events = desktop.events();
        for (std::size_t i = event; i < events.size(); ++i)
            if (events[i].name == "indexing-progress") stages.push_back(events[i].payload["stage"]);
        return stages;
    }

    test::TempDir appdata_, folder_, model_;
};

TEST_F(SearchWhileIndexing, WhatARunStoresIsFoundBeforeItsVectorsAndAfterItStops) {
    test::Desktop desktop(appdata_.path(), options());
    ASSERT_TRUE(desktop.set_up());
    const auto gated = gate(desktop);
    ASSERT_TRUE(desktop.call("add_folder", {{"path", folder_.path().string()}}).get());
    gated->entered.acquire();  // the first batch is held: no vector exists
    ASSERT_TRUE(test::eventually([&] { return stored(desktop).size() >= 8; }, 120s));
    expect_found(desktop, stored(desktop));
    EXPECT_EQ(vectors(desktop), 0u);

    // Pause, then stop: the batch held goes on to its end, and nothing after it.
    const std::size_t paused_at = desktop.events().size();
    ASSERT_TRUE(desktop.call("pause_indexing").get());
    ASSERT_TRUE(desktop.call("stop_indexing").get());
    gated->let_go.release(kNotes);
    ASSERT_TRUE(test::eventually([&] { return !desktop.state().activity->indexing_active; }, 120s));
    for (const std::string& stage : stages_since(desktop, paused_at)) EXPECT_NE(stage, "embedding");
    EXPECT_FALSE(gated->entered.try_acquire());  // no other batch began
    EXPECT_LT(vectors(desktop), std::size_t(kNotes));
    // What the stopped run stored is found at once.
    for (const std::string& name : stored(desktop))
        EXPECT_TRUE(found(desktop, code_word(number_of(name)), "keyword").contains(name)) << name;
}

// A file made once the walk has passed its folder, while the run goes on,
// is found once the run is done, with no sweep to come for it.
TEST_F(SearchWhileIndexing, AFileMadeAfterTheWalkIsFoundWithoutASweep) {
    test::Desktop desktop(appdata_.path(), options());
    ASSERT_TRUE(desktop.set_up());
    const auto gated = gate(desktop);
    ASSERT_TRUE(desktop.call("add_folder", {{"path", folder_.path().string()}}).get());
    gated->entered.acquire();  // the walk is over
    const int late = kFirst + kNotes;
    const std::string name = "ledger_" + std::to_string(late) + ".txt";
    test::write_file(folder_.path() / name, "a late note, item " + code_word(late));
    gated->gated = false;
    gated->let_go.release(kNotes);
    const std::string word = code_word(late);
    EXPECT_TRUE(test::eventually(
        [&] {
            return std::ranges::all_of(std::array{"keyword", "exact", "hybrid"}, [&](auto mode) {
                return found(desktop, word, mode).contains(name);
            });
        },
        120s));
}

// A start in the middle of a run goes on with it, storing its files again
// under new rows: every id a search answers meanwhile names a row that a
// command acts on, unless the run stored that file again after the answer.
TEST_F(SearchWhileIndexing, AfterARestartMidRunResultsNameRowsThatExist) {
    {
        // Stopped midway and left marked in progress, as a crash leaves it,
        // so that the next start goes on with the folder: most of its files
        // are stored without vectors, and so without hashes.
        test::Desktop first(appdata_.path(), options());
        ASSERT_TRUE(first.set_up());
        const auto gated = gate(first);
        ASSERT_TRUE(first.call("add_folder", {{"path", folder_.path().string()}}).get());
        gated->entered.acquire();
        ASSERT_TRUE(test::eventually([&] { return stored(first).size() >= 30; }, 120s));
        ASSERT_TRUE(first.call("stop_indexing").get());
        gated->gated = false;
        gated->let_go.release(kNotes);
        ASSERT_TRUE(
            test::eventually([&] { return !first.state().activity->indexing_active; }, 120s));
        ASSERT_TRUE(
            first.state().db->set_folder_indexing_in_progress(folder_.path().string(), true));
    }
    test::Desktop again(appdata_.path(), options());
    ASSERT_TRUE(again.set_up());
    const auto folder_complete = [&] {
        const auto folders = again.state().db->list_folders().value();
        return !folders.empty() && folders.front().fully_indexed_at.has_value();
    };
    // Searches from the start to a while after the run's end.
    const auto deadline = std::chrono::steady_clock::now() + 300s;
    std::size_t checked = 0;
    for (int round = 0; !folder_complete() || round < 5; ++round) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        for (int note = kFirst; note < kFirst + kNotes; ++note) {
            auto hits = again
                            .call("search", {{"query", code_word(note)},
                                             {"topK", 10u},
                                             {"filters", {{"mode", "hybrid"}}}})
                            .get();
            ASSERT_TRUE(hits);
            const auto answered = std::chrono::system_clock::now();
            for (const auto& hit : *hits) {
                auto details = again.call("get_file_metadata", {{"fileId", hit["file_id"]}}).get();
                ASSERT_TRUE(details);
                ++checked;
                if (details->contains("chunk_count")) continue;
                // Gone since: the run stored the file again after the answer.
                const auto now =
                    again.state().db->get_file_by_path(hit["file_path"].get<std::string>()).value();
                ASSERT_TRUE(now) << hit["filename"];
                EXPECT_GT(timefmt::parse_rfc3339(now->indexed_at).value(), answered - 5s)
                    << hit["filename"] << " was stored again at " << now->indexed_at;
            }
        }
    }
    EXPECT_GT(checked, 0u);
}

INSTANTIATE_TEST_SUITE_P(TextModels, SearchFreshness,
                         testing::Values(TextModel{"without a text model", false},
                                         TextModel{"with one of the default shape", true}),
                         [](const auto& info) {
                             return info.param.default_shape ? "DefaultShape" : "NoModel";
                         });

}  // namespace
}  // namespace app_lib
