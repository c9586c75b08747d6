// The cross-encoder reranker on a tiny generated XLM-RoBERTa classifier served
// by the loopback hub: the profile rule, lazy load and unload, scores in input
// order, long pairs, recovery from a poisoned lock, the load failures and the
// pause after them, and loads in the background that no search waits for.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <thread>

#include "hub/model_hub.h"
#include "indexer/reranker/reranker.h"
#include "support/eventually.h"
#include "support/hub_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_model.h"

namespace app_lib::indexer::reranker {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

const std::string kRepo(kRerankerRepo);
// Forty hexadecimal digits, the form of a Git commit hash; the loopback server gets it as the
// commit behind "main".
const std::string kCommit(40, 'c');

// Writes a small model with the files that a load downloads: tokenizer, config and weights.
void write_model(const fs::path& folder) {
    test::TestModelSpec spec;
    spec.kind = test::TestModelKind::XlmRobertaClassifier;
    spec.vocab_size = 400;
    // RoBERTa models number positions from the padding id plus one, here 2, so 514 entries leave
    // room for 512 tokens.
    spec.max_position_embeddings = 514;
    spec.type_vocab_size = 1;
    spec.pad_token_id = 1;
    spec.tokenizer_json = fs::path(QS_FIXTURES_DIR) / "tokenizer" / "xlmr_unigram.json";
    ASSERT_TRUE(test::write_test_model(folder, spec));
}

// Binary mode keeps the bytes as they are, which the weights need. A file that can't be opened
// gives an empty string.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A loopback server offers the generated model, and the endpoint variable points the hub code at
// it. The model is served under the real repository name, so the code under test runs unchanged.
class RerankerTest : public testing::Test {
  protected:
    void SetUp() override {
        write_model(model_.path());
        server_.serve_folder(kRepo, "main", kCommit, model_.path());
    }

    // States made in one test share the same models folder, so what one load has downloaded is
    // there for the next.
    RerankerState state(std::string profile = "balanced") {
        return new_reranker_state(models_dir_.path() / "models", false, std::move(profile));
    }

    test::TempDir model_, models_dir_;
    test::HubServer server_;
    // Must stay below `server_`, whose endpoint it needs when it is built.
    test::ScopedEnv endpoint_{hub::kEndpointEnvVar, server_.endpoint()};
    const std::vector<std::string> passages_ = {
        "the quick brown fox", "a lazy dog sleeps in the sun all day long", "hello", "world"};
};

TEST_F(RerankerTest, ScoresLieBetweenZeroAndOneInPassageOrder) {
    auto reranker = state();
    auto scores = score_with_reranker(reranker, "quick fox", passages_);
    ASSERT_TRUE(scores);
    ASSERT_EQ(scores->size(), passages_.size());
    for (std::size_t i = 0; i < passages_.size(); ++i) {
        EXPECT_GT((*scores)[i], 0.0f);
        EXPECT_LT((*scores)[i], 1.0f);
        // Each pair scores the same alone as padded in the batch.
        auto alone = score_with_reranker(reranker, "quick fox", std::span(passages_).subspan(i, 1));
        // Pairs of different length are padded to one length in a batch. If the padding were not
        // masked out, the short passages would score differently here than alone.
        EXPECT_NEAR((*scores)[i], alone->at(0), 1e-5) << i;
    }
    // No passages give an empty list, not nullopt, which means that no scores could be had.
    EXPECT_EQ(score_with_reranker(reranker, "quick fox", {}), std::vector<float>{});
}

TEST_F(RerankerTest, OnlyBalancedAndMaxProfilesRerank) {
    // The profile is compared exactly, so "Balanced" with a capital letter does not count as
    // "balanced".
    for (const char* profile : {"lite", "Balanced", ""}) {
        auto reranker = state(profile);
        EXPECT_FALSE(reranker_allowed(reranker)) << profile;
        EXPECT_EQ(score_with_reranker(reranker, "q", passages_), std::nullopt) << profile;
        EXPECT_EQ(reranker_idle_time(reranker), std::nullopt) << profile;
    }
    // The profile is checked before anything is loaded; otherwise the refused searches would have
    // left requests at the server.
    EXPECT_TRUE(server_.requests().empty());

    auto reranker = state("lite");
    // The change takes effect on a state that already exists, and the next search loads the model.
    set_reranker_profile(reranker, "max");
    EXPECT_TRUE(score_with_reranker(reranker, "q", passages_));
}

TEST_F(RerankerTest, LoadsOnFirstUseAndAgainAfterUnload) {
    auto reranker = state();
    // No idle time means that no model is loaded; the tests use this to look at the state without
    // starting a load.
    EXPECT_EQ(reranker_idle_time(reranker), std::nullopt);
    // The load reports itself on standard output, so the capture has to begin before the search
    // that triggers it.
    CaptureStdout();
    ASSERT_TRUE(score_with_reranker(reranker, "q", passages_));
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("Reranker loaded: BAAI/bge-reranker-v2-m3 on cpu"));
    EXPECT_TRUE(reranker_idle_time(reranker));

    unload_reranker(reranker);
    EXPECT_EQ(reranker_idle_time(reranker), std::nullopt);
    server_.set_reachable(false);  // the second load comes from the cache
    CaptureStdout();
    ASSERT_TRUE(score_with_reranker(reranker, "q", passages_));
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("Reranker loaded: "));
}

TEST_F(RerankerTest, UnreachableEndpointGivesNoScoresUntilTheFilesArrive) {
    auto reranker = state();
    server_.set_reachable(false);
    CaptureStdout();
    EXPECT_EQ(score_with_reranker(reranker, "q", passages_), std::nullopt);
    EXPECT_THAT(GetCapturedStdout(),
                HasSubstr("Reranker load failed (will fall back to bi-encoder ranking): "
                          "download tokenizer.json"));
    // A failed load leaves the slot empty, as if no search had come yet.
    EXPECT_EQ(reranker_idle_time(reranker), std::nullopt);

    // The failed load is not run again by every search while its pause runs,
    // but at once when the user asks for the downloads again.
    server_.set_reachable(true);
    // The server answers again, yet the pause still holds: this search gives up without trying.
    // The empty request list proves it, as the attempt made while the server was unreachable did
    // not get into that list either.
    EXPECT_EQ(score_with_reranker(reranker, "q", passages_), std::nullopt);
    EXPECT_TRUE(server_.requests().empty());
    // Ends the pause, so the very next search loads the model and gets its scores.
    allow_reranker_retry(reranker);
    EXPECT_TRUE(score_with_reranker(reranker, "q", passages_));
}

// In the desktop program a search never waits for the model: the first one
// starts the load on the blocking pool and answers without scores; while the
// server fails, searches ask it once per pause, not once each.
TEST_F(RerankerTest, WithABackgroundPoolSearchesAnswerAtOnceAndAskTheServerOncePerPause) {
    // Declared before the two states that keep a pointer to it, so that it is destroyed after
    // them.
    runtime::Runtime runtime(1, 2);
    auto reranker = state();
    reranker.background_loads = &runtime;
    // Holds the first download until release(), so the three searches all arrive while the load is
    // still running.
    server_.inject(kRepo, "main", "tokenizer.json", {.hold_after = 0});
    for (int search = 0; search < 3; ++search) {
        EXPECT_EQ(score_with_reranker(reranker, "q", passages_), std::nullopt) << search;
    }
    // The load runs on another thread, so the test waits until its request has reached the server
    // before counting downloads.
    ASSERT_TRUE(server_.wait_until_held());
    EXPECT_EQ(server_.download_count(), 1u);  // one load for the three
    server_.release();
    ASSERT_TRUE(
        test::eventually([&] { return score_with_reranker(reranker, "q", passages_).has_value(); },
                         std::chrono::seconds(30)));

    // A server that lost the files: one failed load, then a pause.
    auto failing = state();
    failing.background_loads = &runtime;
    // A folder of its own: the models folder of the first state now holds the files, and a load
    // from there would succeed without the server.
    failing.models_dir = models_dir_.path() / "other";
    server_.set_reachable(false);
    EXPECT_EQ(score_with_reranker(failing, "q", passages_), std::nullopt);
    // The search answers nullopt both while a load runs and after it failed, so the end of the
    // load has to be read from its record.
    ASSERT_TRUE(
        test::eventually([&] { return failing.load_record->snapshot().failure.has_value(); },
                         std::chrono::seconds(30)));
    EXPECT_THAT(*failing.load_record->snapshot().failure,
                testing::StartsWith("download tokenizer.json: request to "));
    server_.set_reachable(true);
    // Counted after the failure and compared once the searches are done; an equal count shows that
    // the pause kept them from starting a load.
    const std::size_t asked = server_.requests().size();
    for (int search = 0; search < 3; ++search) {
        EXPECT_EQ(score_with_reranker(failing, "q", passages_), std::nullopt);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // a load would have asked
    EXPECT_EQ(server_.requests().size(), asked);
    allow_reranker_retry(failing);
    EXPECT_TRUE(
        test::eventually([&] { return score_with_reranker(failing, "q", passages_).has_value(); },
                         std::chrono::seconds(30)));
}

TEST_F(RerankerTest, PairLongerThanTheLimitIsCutAndScored) {
    std::string passage;
    // 800 words need at least 800 tokens, more than the model has positions for. Without the cut
    // the pair could not be run; with it both passages still get a score.
    for (int i = 0; i < 400; ++i) passage += "hello world ";
    const std::vector<std::string> passages = {passage, "hello"};
    auto scores = score_with_reranker(state(), "quick fox", passages);
    ASSERT_TRUE(scores);
    EXPECT_EQ(scores->size(), 2u);
}

TEST_F(RerankerTest, PoisonedLockDropsTheModelAndLoadsItAgain) {
    auto reranker = state();
    ASSERT_TRUE(score_with_reranker(reranker, "q", passages_));
    // The exception leaves the block while `slot` holds the lock, and this is what poisons it. A
    // search that fails halfway through would do the same.
    EXPECT_THROW(
        {
            auto slot = reranker.model->lock();
            throw std::runtime_error("search task failed");
        },
        std::runtime_error);
    // A poisoned lock reads as no model loaded, even before a search has dropped the old one.
    EXPECT_EQ(reranker_idle_time(reranker), std::nullopt);

    // The next search does all the recovery itself: it drops the model, loads it again and still
    // returns scores, so both messages appear in one capture.
    CaptureStdout();
    auto scores = score_with_reranker(reranker, "q", passages_);
    const std::string logged = GetCapturedStdout();
    ASSERT_TRUE(scores);
    EXPECT_THAT(logged,
                HasSubstr("Reranker lock was poisoned by an earlier panic; dropping the model"));
    EXPECT_THAT(logged, HasSubstr("Reranker loaded: "));
}

TEST(RerankerLoad, FailuresNameTheirStep) {
    test::TempDir model;
    write_model(model.path());
    std::ofstream(model.path() / "broken_tokenizer.json") << "{ not json";
    // The first three cases each serve one file more than the last, so the error names the next
    // download: tokenizer, config, then weights. In the final case all three arrive, but the
    // tokenizer is not valid JSON.
    struct Case {
        std::vector<std::pair<const char*, fs::path>> served;  // name served, file served
        std::string error;
    } cases[] = {
        {{}, "download tokenizer.json: "},
        {{{"tokenizer.json", "tokenizer.json"}}, "download config.json: "},
        {{{"tokenizer.json", "tokenizer.json"}, {"config.json", "config.json"}},
         "download model.safetensors: "},
        {{{"tokenizer.json", "broken_tokenizer.json"},
          {"config.json", "config.json"},
          {"model.safetensors", "model.safetensors"}},
         "tokenizer: "},
    };
    for (const auto& c : cases) {
        // Both folder and server are new for each case; a file cached by an earlier one would hide
        // that it is not served now.
        test::TempDir models_dir;
        test::HubServer server;
        for (const auto& [name, file] : c.served) {
            server.serve_file(kRepo, "main", kCommit, name, read_file(model.path() / file));
        }
        test::ScopedEnv endpoint(hub::kEndpointEnvVar, server.endpoint());
        auto loaded = load_reranker_model(models_dir.path(), true);
        ASSERT_FALSE(loaded) << c.error;
        EXPECT_THAT(loaded.error().message(), testing::StartsWith(c.error));
    }
}

}  // namespace
}  // namespace app_lib::indexer::reranker
