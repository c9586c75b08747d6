// The `max` profile as a user meets it, through the program's own set-up and
// the command dispatcher: a folder run gives every file of some length its
// one-sentence summary from the language model, and a model that cannot be
// had leaves the run going, its files left for the background worker.
#include <gtest/gtest.h>

#include <array>

#include "hub/model_hub.h"
#include "llm/llm_state.h"
#include "llm/prompts.h"
#include "support/desktop_setup.h"
#include "support/hub_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_llm.h"
#include "support/zip_fixture.h"

namespace app_lib {
namespace {

namespace fs = std::filesystem;

constexpr int kNotes = 3;

// Notes long enough (over 500 characters) to be summarised while indexed.
void write_long_notes(const fs::path& folder) {
    std::string body;
    while (body.size() < 600) body += "The garden budget covers seeds, tools and water. ";
    for (int i = 0; i < kNotes; ++i)
        test::write_file(folder / fmt::format("note_{}.txt", i),
                         fmt::format("Note {}. ", i) + body);
}

struct FileSummary {
    std::optional<std::string> metadata_json;
    std::string status;
};

std::vector<FileSummary> file_summaries(db::Database& db) {
    return db.connection()
        .value()
        ->query_all("SELECT metadata_json, summary_status FROM files ORDER BY path",
                    [](const db::Row& row) {
                        return FileSummary{row.optional_text(0), row.text(1)};
                    })
        .value();
}

// Indexes `folder` on a first launch whose profile is `max`; the stored files.
std::vector<FileSummary> index_on_max(const fs::path& folder) {
    test::TempDir appdata;
    test::Desktop desktop(appdata.path(), {.first_profile = "max"});
    EXPECT_TRUE(desktop.set_up());
    EXPECT_TRUE(desktop.call("add_folder", {{"path", folder.string()}}).get());
    EXPECT_TRUE(desktop.wait_for_stage("complete"));
    return file_summaries(*desktop.state().db);
}

TEST(MaxProfile, AFolderRunStoresTheModelsSummaryOfEachFile) {
    const std::array turns{llm::PromptTurn{llm::PromptRole::system, "x"},
                           llm::PromptTurn{llm::PromptRole::user, "y"}};
    test::TestLlmHub hub({.prompt = llm::build_chatml_prompt(turns), .pieces = {" Garden", "."}});
    test::TempDir folder;
    write_long_notes(folder.path());

    const auto files = index_on_max(folder.path());
    ASSERT_EQ(files.size(), kNotes);
    for (const FileSummary& file : files) {
        ASSERT_TRUE(file.metadata_json);
        EXPECT_EQ(json::parse_strict(*file.metadata_json).value().value("summary", ""), "Garden.");
        EXPECT_EQ(file.status, "done");
    }
}

TEST(MaxProfile, WithoutALanguageModelTheRunStoresEveryFileAndTriesTheModelOnce) {
    test::HubServer hub;  // serves no model: every download is refused
    const test::ScopedEnv endpoint(hub::kEndpointEnvVar, hub.endpoint());
    test::TempDir folder;
    write_long_notes(folder.path());

    const auto files = index_on_max(folder.path());
    ASSERT_EQ(files.size(), kNotes);
    for (const FileSummary& file : files) {
        EXPECT_EQ(json::parse_strict(file.metadata_json.value_or("{}")).value().count("summary"),
                  0u);
        EXPECT_EQ(file.status, "none");  // the background worker's to summarise
    }
    // One failed load, not one per file: as many requests as a load of its own makes.
    const std::size_t during_run = hub.requests().size();
    test::TempDir models;
    EXPECT_FALSE(llm::ensure_llm_for_profile(llm::new_llm_state(models.path(), true, "max")));
    EXPECT_EQ(hub.requests().size(), 2 * during_run);
    EXPECT_GT(during_run, 0u);
}

}  // namespace
}  // namespace app_lib
