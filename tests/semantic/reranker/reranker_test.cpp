// The cross-encoder reranker on a tiny generated XLM-RoBERTa classifier served
// by the loopback hub: the profile rule, lazy load and unload, scores in input
// order, long pairs, recovery from a poisoned lock, the load failures and the
// pause after them, and loads in the background that no search waits for.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <future>
#include <numeric>
#include <random>
#include <span>
#include <stdexcept>

#include "hub/model_hub.h"
#include "ml/bert.h"
#include "ml/bert_config.h"
#include "ml/model_weights.h"
#include "semantic/reranker/reranker.h"
#include "support/decoder_folder.h"
#include "support/eventually.h"
#include "support/hub_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_model.h"
#include "support/test_model_files.h"

namespace app_lib::semantic::reranker {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::Not;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

const std::string kRepo(kRerankerRepo);
const std::string kCommit(40, 'c');

void write_model(const fs::path& folder) {
    test::TestModelSpec spec;
    spec.kind = test::TestModelKind::XlmRobertaClassifier;
    spec.vocab_size = 400;
    spec.max_position_embeddings = 514;
    spec.type_vocab_size = 1;
    spec.pad_token_id = 1;
    spec.tokenizer_json = fs::path(QS_FIXTURES_DIR) / "tokenizer" / "xlmr_unigram.json";
    ASSERT_TRUE(test::write_test_model(folder, spec));
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class RerankerTest : public testing::Test {
  protected:
    void SetUp() override {
        write_model(model_.path());
        server_.serve_folder(kRepo, "main", kCommit, model_.path());
    }

    RerankerState state(std::string profile = "balanced") {
        return new_reranker_state(models_dir_.path() / "models", false, std::move(profile));
    }

    test::TempDir model_, models_dir_;
    test::HubServer server_;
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
        EXPECT_NEAR((*scores)[i], alone->at(0), 1e-5) << i;
    }
    EXPECT_EQ(score_with_reranker(reranker, "quick fox", {}), std::vector<float>{});
}

TEST_F(RerankerTest, APassageMetAgainScoresAsItDidTheFirstTime) {
    auto reranker = state();
    const std::vector<std::string> once = {passages_[0], passages_[1], passages_[2]};
    const std::vector<std::string> again = {passages_[0], passages_[1], passages_[0], passages_[2],
                                            passages_[1]};
    const auto expected = score_with_reranker(reranker, "quick fox", once);
    const auto scores = score_with_reranker(reranker, "quick fox", again);
    ASSERT_TRUE(expected && scores);
    const std::vector<float> in_order = {(*expected)[0], (*expected)[1], (*expected)[0],
                                         (*expected)[2], (*expected)[1]};
    EXPECT_EQ(*scores, in_order);
}

// A superseded search's scoring: stopped before it starts, while it waits for
// the model another call holds, or inside the pass, it gives no scores and no
// warning, and the model scores the next call as before.
TEST_F(RerankerTest, AStoppedScoringGivesNoScoresAndLeavesTheModelAsItWas) {
    auto reranker = state();
    const auto expected = score_with_reranker(reranker, "quick fox", passages_);
    ASSERT_TRUE(expected);
    std::stop_source stopped;
    stopped.request_stop();
    CaptureStdout();
    EXPECT_EQ(score_with_reranker(reranker, "quick fox", passages_, stopped.get_token()),
              std::nullopt);
    std::stop_source superseded;
    std::future<std::optional<std::vector<float>>> waiting;
    {
        auto held = reranker.model->lock();
        waiting = std::async(std::launch::async, [&] {
            return score_with_reranker(reranker, "quick fox", passages_, superseded.get_token());
        });
        superseded.request_stop();
    }
    EXPECT_EQ(waiting.get(), std::nullopt);
    {
        auto slot = reranker.model->lock();
        EXPECT_EQ(score_reranker_pairs(**slot, "quick fox", passages_, stopped.get_token())
                      .error()
                      .message(),
                  "cancelled");
    }
    EXPECT_THAT(GetCapturedStdout(), Not(HasSubstr("Reranker score failed")));
    EXPECT_EQ(score_with_reranker(reranker, "quick fox", passages_), expected);
}

TEST_F(RerankerTest, OnlyBalancedAndMaxProfilesRerank) {
    for (const char* profile : {"lite", "Balanced", ""}) {
        auto reranker = state(profile);
        EXPECT_FALSE(reranker_allowed(reranker)) << profile;
        EXPECT_EQ(score_with_reranker(reranker, "q", passages_), std::nullopt) << profile;
        EXPECT_EQ(reranker_idle_time(reranker), std::nullopt) << profile;
    }
    EXPECT_TRUE(server_.requests().empty());

    auto reranker = state("lite");
    set_reranker_profile(reranker, "max");
    EXPECT_TRUE(score_with_reranker(reranker, "q", passages_));
}

TEST_F(RerankerTest, LoadsOnFirstUseAndAgainAfterUnload) {
    auto reranker = state();
    EXPECT_EQ(reranker_idle_time(reranker), std::nullopt);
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
    EXPECT_EQ(reranker_idle_time(reranker), std::nullopt);

    // The failed load is not run again by every search while its pause runs,
    // but at once when the user asks for the downloads again.
    server_.set_reachable(true);
    EXPECT_EQ(score_with_reranker(reranker, "q", passages_), std::nullopt);
    EXPECT_TRUE(server_.requests().empty());
    allow_reranker_retry(reranker);
    EXPECT_TRUE(score_with_reranker(reranker, "q", passages_));
}

TEST_F(RerankerTest, EachLoadTellsHowItEnded) {
    auto reranker = state();
    std::vector<std::string> told;
    reranker.on_load_end = [&](std::string_view status) { told.emplace_back(status); };
    server_.set_reachable(false);
    EXPECT_FALSE(ensure_reranker_loaded(reranker));
    EXPECT_FALSE(ensure_reranker_loaded(reranker));  // refused during the pause: no load ran
    server_.set_reachable(true);
    allow_reranker_retry(reranker);
    EXPECT_TRUE(ensure_reranker_loaded(reranker));
    EXPECT_TRUE(ensure_reranker_loaded(reranker));  // already loaded: nothing new to tell
    EXPECT_EQ(told, (std::vector<std::string>{"failed", "ready"}));
}

// In the desktop program a search never waits for the model: the first one
// starts the load on the blocking pool and answers without scores; while the
// server fails, searches ask it once per pause, not once each.
TEST_F(RerankerTest, WithABackgroundPoolSearchesAnswerAtOnceAndAskTheServerOncePerPause) {
    runtime::Runtime runtime(1);  // one blocking thread: its jobs run in order
    auto reranker = state();
    reranker.background_loads = &runtime;
    server_.inject(kRepo, "main", "tokenizer.json", {.hold_after = 0});
    for (int search = 0; search < 3; ++search) {
        EXPECT_EQ(score_with_reranker(reranker, "q", passages_), std::nullopt) << search;
    }
    ASSERT_TRUE(server_.wait_until_held());
    EXPECT_EQ(server_.download_count(), 1u);  // one load for the three
    server_.release();
    ASSERT_TRUE(
        test::eventually([&] { return score_with_reranker(reranker, "q", passages_).has_value(); },
                         std::chrono::seconds(30)));

    // A server that lost the files: one failed load, then a pause.
    auto failing = state();
    failing.background_loads = &runtime;
    failing.models_dir = models_dir_.path() / "other";
    server_.set_reachable(false);
    EXPECT_EQ(score_with_reranker(failing, "q", passages_), std::nullopt);
    ASSERT_TRUE(
        test::eventually([&] { return failing.load_record->snapshot().failure.has_value(); },
                         std::chrono::seconds(30)));
    EXPECT_THAT(*failing.load_record->snapshot().failure,
                testing::StartsWith("download tokenizer.json: request to "));
    server_.set_reachable(true);
    const std::size_t asked = server_.requests().size();
    for (int search = 0; search < 3; ++search) {
        EXPECT_EQ(score_with_reranker(failing, "q", passages_), std::nullopt);
    }
    ASSERT_TRUE(runtime.spawn_blocking([] {}).get());  // after any load they started
    EXPECT_EQ(server_.requests().size(), asked);
    allow_reranker_retry(failing);
    EXPECT_TRUE(
        test::eventually([&] { return score_with_reranker(failing, "q", passages_).has_value(); },
                         std::chrono::seconds(30)));
}

TEST_F(RerankerTest, PairLongerThanTheLimitIsCutAndScored) {
    std::string passage;
    for (int i = 0; i < 400; ++i) passage += "hello world ";
    const std::vector<std::string> passages = {passage, "hello"};
    auto scores = score_with_reranker(state(), "quick fox", passages);
    ASSERT_TRUE(scores);
    EXPECT_EQ(scores->size(), 2u);
}

TEST_F(RerankerTest, PoisonedLockDropsTheModelAndLoadsItAgain) {
    auto reranker = state();
    ASSERT_TRUE(score_with_reranker(reranker, "q", passages_));
    EXPECT_THROW(
        {
            auto slot = reranker.model->lock();
            throw std::runtime_error("search task failed");
        },
        std::runtime_error);
    EXPECT_EQ(reranker_idle_time(reranker), std::nullopt);

    CaptureStdout();
    auto scores = score_with_reranker(reranker, "q", passages_);
    const std::string logged = GetCapturedStdout();
    ASSERT_TRUE(scores);
    EXPECT_THAT(logged,
                HasSubstr("Reranker lock was poisoned by an earlier panic; dropping the model"));
    EXPECT_THAT(logged, HasSubstr("Reranker loaded: "));
}

// The model as loaded (8-bit products) against the same weights in floats, on
// a fixed set of passages: each score within 0.01 of the float model's, and the
// ten best in the same order.
TEST(RerankerPrecision, EightBitScoresStayCloseToTheFloatModelsAndKeepTheTopTen) {
    test::TempDir model, models_dir;
    test::TestModelSpec spec;
    spec.kind = test::TestModelKind::XlmRobertaClassifier;
    spec.vocab_size = 400;
    spec.hidden_size = 256;
    spec.num_hidden_layers = 2;
    spec.num_attention_heads = 4;
    spec.intermediate_size = 1024;
    spec.max_position_embeddings = 514;
    spec.type_vocab_size = 1;
    spec.pad_token_id = 1;
    spec.seed = 3;
    spec.tokenizer_json = fs::path(QS_FIXTURES_DIR) / "tokenizer" / "xlmr_unigram.json";
    ASSERT_TRUE(test::write_test_model(model.path(), spec));
    // Sharper attention than random weights give: each token's state draws on a
    // few others rather than on the average of all, so that passages differ.
    const fs::path weights_file = model.path() / "model.safetensors";
    auto tensors = test::read_tensors(weights_file);
    ASSERT_TRUE(tensors);
    for (test::NamedTensor& tensor : *tensors) {
        if (tensor.name.find("attention.self.query.weight") == std::string::npos) continue;
        auto* values = reinterpret_cast<float*>(tensor.data.data());
        for (size_t i = 0; i < tensor.data.size() / 4; ++i) values[i] *= 6;
    }
    ASSERT_TRUE(test::write_safetensors(weights_file, *tensors));
    test::HubServer server;
    server.serve_folder(kRepo, "main", kCommit, model.path());
    test::ScopedEnv endpoint(hub::kEndpointEnvVar, server.endpoint());
    auto loaded = load_reranker_model(models_dir.path(), true);
    ASSERT_TRUE(loaded) << loaded.error().message();
    auto floats = load_reranker_model(models_dir.path(), true);
    auto config = ml::read_bert_config(model.path() / "config.json");
    auto weights = ml::ModelWeights::open(model.path() / "model.safetensors");
    auto classifier = ml::XlmRobertaClassifier::load(*weights, *config, ml::EncoderPrecision::F32);
    ASSERT_TRUE(classifier) << classifier.error().message();
    floats->model = std::move(*classifier);

    // Passages of different scripts, words and lengths, which the float model
    // tells apart.
    const std::vector<std::string> passages = {
        "the report app search query",
        "α β γ δ ε ζ η ι κ λ",
        "д к и л б р т н в г ж",
        "ل ف ح م ا ب ة ت ث ر س ع",
        "स र त क ख म य ष ह औ",
        "1 2 3 4 5 6 7 9 0 12",
        "す ま き で も キ の 。 本 索",
        "the the the the the the the the",
        "report report app app search",
        "query () {} % ? - — ; : ,",
        "lich pert ate ly tri ma ter",
        "ove le is tes ic bers mp ou ich ber",
        "ß è ô ö ü é à ä",
        "Η ά ω ύ ς χ π",
        "П ь ч ф п й ы",
        "do in rev wh app ook earch",
        "T N Q S D q M C G I W z",
        "ré co it se th bo tr i c re",
        "the app in the report and the query",
        "og oi ur sich ro et pr ll il",
        "at ot om ce ear ry és ert ea eet",
        "nc su ri ue os nde li der",
        "the quick report in a search app and a long query about the tree",
        "a",
    };
    const auto fast = score_reranker_pairs(*loaded, "search the app report", passages);
    const auto exact = score_reranker_pairs(*floats, "search the app report", passages);
    ASSERT_TRUE(fast && exact);
    for (size_t i = 0; i < passages.size(); ++i) {
        EXPECT_NEAR((*fast)[i], (*exact)[i], 0.01) << "passage " << i;
    }
    const auto top_ten = [](const std::vector<float>& scores) {
        std::vector<size_t> order(scores.size());
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return scores[a] > scores[b]; });
        order.resize(10);
        return order;
    };
    EXPECT_EQ(top_ten(*fast), top_ten(*exact));
}

// Random pairs, one of each length, scored in batches of a search's 60 by the
// classifier of `spec` in 8 bits and in floats: the largest distance of a
// score, and the length where it lies.
std::pair<double, size_t> farthest_score(const test::TestModelSpec& spec,
                                         std::span<const size_t> lengths) {
    test::TempDir folder;
    auto written = test::write_test_model(folder.path(), spec);
    EXPECT_TRUE(written) << written.error().message();
    auto config = ml::read_bert_config(folder.path() / "config.json");
    auto weights = ml::ModelWeights::open(*written);
    EXPECT_TRUE(config && weights);
    auto fast = ml::XlmRobertaClassifier::load(*weights, *config, ml::EncoderPrecision::Int8);
    auto exact = ml::XlmRobertaClassifier::load(*weights, *config, ml::EncoderPrecision::F32);
    EXPECT_TRUE(fast && exact);
    std::mt19937 random(7);
    std::uniform_int_distribution<uint32_t> token(3, static_cast<uint32_t>(spec.vocab_size - 1));
    const auto sigmoid = [](float x) { return 1.0 / (1.0 + std::exp(-static_cast<double>(x))); };
    std::pair<double, size_t> farthest{0.0, 0};
    ml::EncoderWorkspace workspace;
    std::vector<float> fast_logits, exact_logits;
    for (size_t first = 0; first < lengths.size(); first += 60) {
        const auto batch = lengths.subspan(first, std::min<size_t>(60, lengths.size() - first));
        const size_t seq_len = *std::ranges::max_element(batch);
        std::vector<uint32_t> ids(batch.size() * seq_len, spec.pad_token_id);
        std::vector<uint32_t> mask(batch.size() * seq_len, 0);
        for (size_t b = 0; b < batch.size(); ++b) {
            for (size_t t = 0; t < batch[b]; ++t) {
                ids[b * seq_len + t] = token(random);
                mask[b * seq_len + t] = 1;
            }
        }
        const ml::EncoderInput input{batch.size(), seq_len, ids, mask, {}};
        EXPECT_TRUE(fast->forward(input, workspace, fast_logits));
        EXPECT_TRUE(exact->forward(input, workspace, exact_logits));
        for (size_t b = 0; b < batch.size(); ++b) {
            const double distance = std::abs(sigmoid(fast_logits[b]) - sigmoid(exact_logits[b]));
            if (distance > farthest.first) farthest = {distance, batch[b]};
        }
    }
    return farthest;
}

// The precision test's model on random pairs of 16 to 512 tokens, every 31st
// length.
TEST(RerankerPrecision, ScoresStayWithinAHundredthFrom16To512Tokens) {
    test::TestModelSpec spec = test::reranker_shape(400);
    spec.num_hidden_layers = 2;
    spec.hidden_size = 256;
    spec.num_attention_heads = 4;
    spec.intermediate_size = 1024;
    std::vector<size_t> lengths;
    for (size_t length = 16; length <= kMaxPairTokens; length += 31) lengths.push_back(length);
    const auto [distance, length] = farthest_score(spec, lengths);
    EXPECT_LE(distance, 0.01) << "at " << length << " tokens";
}

// The reranker's full size with random weights, where a sequence's tokens'
// states grow nearly alike over the 24 layers, so that what tells pairs apart
// is what 8-bit rounding loses first: one pair at every length it takes.
TEST(RerankerPrecision, SlowFullSizeScoresStayWithinAHundredthAtEveryLength) {
    std::vector<size_t> lengths(kMaxPairTokens - 15);
    std::iota(lengths.begin(), lengths.end(), size_t{16});
    const auto [distance, length] = farthest_score(test::reranker_shape(8'192), lengths);
    std::printf("largest distance %.4f at %zu tokens\n", distance, length);
    EXPECT_LE(distance, 0.01) << "at " << length << " tokens";
}

TEST(RerankerLoad, FailuresNameTheirStep) {
    test::TempDir model;
    write_model(model.path());
    std::ofstream(model.path() / "broken_tokenizer.json") << "{ not json";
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
}  // namespace app_lib::semantic::reranker
