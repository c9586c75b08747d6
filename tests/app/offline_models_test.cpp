// The program on a machine that cannot fetch its models, through its own
// set-up step and the command dispatcher: the model server refuses
// connections, or accepts them and never answers, or the text embedder
// arrives later. Whatever the server does, indexing, the watcher and keyword
// search work, no search waits for a download, the model list says what went
// wrong, and a model that arrives later gives the stored chunks their vectors.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <ostream>
#include <set>

#include "hub/model_hub.h"
#include "semantic/embedder/embedder.h"
#include "support/desktop_setup.h"
#include "support/eventually.h"
#include "support/hub_server.h"
#include "support/scoped_env.h"
#include "support/silent_server.h"
#include "support/temp_dir.h"
#include "support/tiny_embedder.h"
#include "support/zip_fixture.h"

namespace app_lib {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

enum class Server { refuses, never_answers };

struct ModelState {
    const char* name;
    Server server;
    bool embedder_arrives_later;
};

void PrintTo(const ModelState& state, std::ostream* out) {
    *out << state.name;
}

// The text embedder's loader: fails until the model "arrives".
struct EmbedderSource {
    std::atomic<bool> available{false};
    std::function<Result<semantic::embedder::Embedder>()> loader() {
        return [this]() -> Result<semantic::embedder::Embedder> {
            if (!available) return fail("download model.safetensors: no connection");
            return semantic::embedder::load_custom_embedder(
                test::tiny_embedder_folder(test::kStoreEmbedderDimension).string(), true);
        };
    }
};

json::Json search_payload(const std::string& query, const std::string& mode) {
    return {{"query", query}, {"topK", 10u}, {"filters", {{"mode", mode}}}};
}

std::set<std::string> file_names(const json::OrderedJson& hits) {
    std::set<std::string> names;
    for (const auto& hit : hits) names.insert(hit["filename"].get<std::string>());
    return names;
}

std::optional<json::OrderedJson> status_entry(test::Desktop& desktop, std::string_view key) {
    auto entries = desktop.call("get_model_status").get();
    if (!entries) return std::nullopt;
    for (const auto& entry : *entries) {
        if (entry["key"] == key) return entry;
    }
    return std::nullopt;
}

bool fully_indexed(db::Database& db, const std::string& path) {
    auto folders = db.list_folders();
    return folders && std::ranges::any_of(*folders, [&](const db::FolderRow& row) {
               return row.path == path && row.fully_indexed_at && !row.indexing_in_progress;
           });
}

std::size_t vector_count(app::AppState& state) {
    return state.pipeline->vector_store->read([](const auto& store) { return store.size(); });
}

// Indexing, the vector fill and the watcher run at the lowest priority: beside
// the rest of a full test run they may wait long for the processor.
constexpr auto kBackgroundWait = 300s;

class OfflineModels : public testing::TestWithParam<ModelState> {};

TEST_P(OfflineModels, WhatNeedsNoModelWorksAndNoSearchWaitsForADownload) {
    const ModelState& model = GetParam();
    test::HubServer refusing;
    refusing.set_reachable(false);
    test::SilentServer silent;
    const test::ScopedEnv endpoint(hub::kEndpointEnvVar, model.server == Server::refuses
                                                             ? refusing.endpoint()
                                                             : silent.endpoint());

    test::TempDir appdata, folder;
    test::write_file(folder.path() / "garden.txt", "the garden budget for the spring");
    test::write_file(folder.path() / "orchard.txt", "orchard budget and the apple harvest");
    EmbedderSource embedder;
    test::Desktop desktop(appdata.path(),
                          {.first_profile = "balanced", .text_embedder = embedder.loader()});
    ASSERT_TRUE(desktop.set_up());
    const std::string path = folder.path().string();
    ASSERT_TRUE(desktop.call("add_folder", {{"path", path}}).get());
    ASSERT_TRUE(test::eventually([&] { return fully_indexed(*desktop.state().db, path); },
                                 kBackgroundWait));

    // The watcher runs without an embedder, and takes the indexed folder.
    ASSERT_TRUE(test::eventually(
        [&] {
            auto status = desktop.call("get_watcher_status").get();
            return status && (*status)["active"] == true && (*status)["watched_folders"] == 1;
        },
        30s));
    auto keyword = desktop.call("search", search_payload("budget", "keyword")).get();
    ASSERT_TRUE(keyword) << keyword.error().message();
    const std::set<std::string> both = {"garden.txt", "orchard.txt"};
    EXPECT_EQ(file_names(*keyword), both);

    // The reranker's download never ends (or fails): each search still answers
    // at once, with every file the keyword channel found.
    for (int search = 0; search < 3; ++search) {
        const auto started = std::chrono::steady_clock::now();
        auto hybrid = desktop.call("search", search_payload("budget", "hybrid")).get();
        const auto took = std::chrono::steady_clock::now() - started;
        ASSERT_TRUE(hybrid) << hybrid.error().message();
        EXPECT_EQ(file_names(*hybrid), both) << search;
        EXPECT_LT(took, 10s) << search;  // the stall it must not wait for is 30 s
    }
    // The model list answers meanwhile.
    auto listed = desktop.call("get_model_status");
    ASSERT_EQ(listed.wait_for(10s), std::future_status::ready);
    ASSERT_TRUE(listed.get());

    if (model.server == Server::refuses) {
        // The language model: the reason names the file; the list shows it.
        auto retried = desktop.call("retry_model_download", {{"modelKey", "llm"}}).get();
        ASSERT_FALSE(retried);
        EXPECT_TRUE(retried.error().message().starts_with("download tokenizer.json: request to " +
                                                          refusing.endpoint()))
            << retried.error().message();
        const auto llm = status_entry(desktop, "llm");
        ASSERT_TRUE(llm);
        EXPECT_EQ((*llm)["state"], "failed");
        EXPECT_EQ((*llm)["error"], retried.error().message());
    }

    if (!model.embedder_arrives_later) {
        // The start-up attempts end; the list says why, the rest goes on.
        ASSERT_TRUE(desktop.wait_for([](const test::RecordedEvent& event) {
            return event.name == "model-status" && event.payload == "failed";
        }));
        const auto text = status_entry(desktop, "embedder");
        ASSERT_TRUE(text);
        EXPECT_EQ((*text)["state"], "failed");
        EXPECT_EQ((*text)["error"], "download model.safetensors: no connection");
        EXPECT_EQ((*text)["loaded"], false);
        return;
    }
    // The model arrives; a retry installs it and the stored chunks get their vectors.
    embedder.available = true;
    ASSERT_TRUE(desktop.call("retry_model_download", {{"modelKey", "embedder"}}).get());
    EXPECT_TRUE(
        test::eventually([&] { return vector_count(desktop.state()) == 2; }, kBackgroundWait));
    const auto text = status_entry(desktop, "embedder");
    ASSERT_TRUE(text);
    EXPECT_EQ((*text)["state"], "ready");
    EXPECT_EQ((*text)["error"], nullptr);
    auto status = desktop.call("get_watcher_status").get();
    ASSERT_TRUE(status);
    EXPECT_EQ((*status)["active"], true);

    // A file changed now is re-indexed by the watcher, with its vector.
    test::write_file(folder.path() / "meadow.txt", "a meadow budget note");
    EXPECT_TRUE(test::eventually(
        [&] {
            auto hits = desktop.call("search", search_payload("meadow", "keyword")).get();
            return hits && file_names(*hits).contains("meadow.txt");
        },
        kBackgroundWait));
    EXPECT_TRUE(
        test::eventually([&] { return vector_count(desktop.state()) == 3; }, kBackgroundWait));
}

INSTANTIATE_TEST_SUITE_P(
    ServerStates, OfflineModels,
    testing::Values(ModelState{"Refused", Server::refuses, false},
                    ModelState{"NeverAnswers", Server::never_answers, false},
                    ModelState{"RefusedThenTheEmbedderArrives", Server::refuses, true}),
    [](const testing::TestParamInfo<ModelState>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace app_lib
