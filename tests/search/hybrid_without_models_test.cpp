// The overlay shows the keyword pass first and replaces it with the hybrid
// pass: when vectors or models are missing, the hybrid pass must still list
// every file the keyword pass found, through the real `search` command.
#include <gtest/gtest.h>

#include <set>

#include "semantic/reranker/reranker.h"
#include "support/command_harness.h"
#include "support/db_test_database.h"
#include "support/fake_text_embedder.h"
#include "support/hub_server.h"
#include "support/scoped_env.h"

namespace app_lib::test {
namespace {

std::set<std::string> names(const app::CommandResult& found) {
    std::set<std::string> out;
    if (found)
        for (const auto& hit : *found) out.insert(hit["filename"].get<std::string>());
    return out;
}

TEST(HybridWithoutModels, ListsEveryFileTheKeywordPassFound) {
    struct State {
        const char* name;
        bool text_embedder;     // installed, while the text store stays empty
        bool reranker_allowed;  // by the profile, though no model can be fetched
    };
    const State states[] = {
        {"no text embedder, no reranker", false, false},
        {"text embedder without vectors", true, false},
        {"reranker allowed but missing", false, true},
        {"text embedder without vectors, reranker missing", true, true},
    };
    HubServer empty_hub;
    const ScopedEnv endpoint("QUILLSTONE_MODEL_ENDPOINT", empty_hub.endpoint());
    for (const State& state : states) {
        SCOPED_TRACE(state.name);
        CommandHarness harness;
        db::Database& db = *harness.state().db;
        // The name holds the whole query, so the name channel gives it the full
        // weight; the other file matches in its text alone and is two years older.
        ASSERT_TRUE(db.store_file_with_chunks(
            make_file("/docs/printer setup.txt"),
            std::vector{make_chunk(0, "printer setup: unpack the printer and load paper")}));
        db::FileRow old_note = make_file("/docs/notes.txt");
        old_note.modified_at = "2020-03-01T00:00:00+00:00";
        ASSERT_TRUE(db.store_file_with_chunks(
            old_note, std::vector{make_chunk(0, "the printer in the hall needs toner")}));
        if (state.text_embedder)
            harness.search_engine->reset_query_embedder(std::make_shared<FakeTextEmbedder>(16));
        if (state.reranker_allowed)
            semantic::reranker::set_reranker_profile(harness.state().reranker, "balanced");
        (*harness.state().pipeline->index_changed)();

        const auto search = [&](const char* mode) {
            auto found = harness.call("search", {{"query", "printer setup"},
                                                 {"topK", std::uint64_t{50}},
                                                 {"filters", {{"mode", mode}}}});
            EXPECT_TRUE(found) << found.error().message();
            return names(found);
        };
        const std::set<std::string> keyword = search("keyword");
        EXPECT_EQ(keyword, (std::set<std::string>{"printer setup.txt", "notes.txt"}));
        EXPECT_EQ(search("hybrid"), keyword);
    }
}

}  // namespace
}  // namespace app_lib::test
