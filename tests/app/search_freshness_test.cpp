// What indexing reports done is searchable at once, through the program's own
// set-up step and the command dispatcher, with no text model and with one of
// the default embedder's shape: a keyword, exact, hybrid or file-name search
// sent right after the run's `complete` finds the run's files, one sent right
// after a watcher batch's "reindexed" finds the batch's files, and a start
// over the same data folder answers from the stored keyword index, from its
// first search on.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <set>

#include "search/keyword_index_file.h"
#include "semantic/embedder/embedder.h"
#include "support/desktop_setup.h"
#include "support/eventually.h"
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

INSTANTIATE_TEST_SUITE_P(TextModels, SearchFreshness,
                         testing::Values(TextModel{"without a text model", false},
                                         TextModel{"with one of the default shape", true}),
                         [](const auto& info) {
                             return info.param.default_shape ? "DefaultShape" : "NoModel";
                         });

}  // namespace
}  // namespace app_lib
