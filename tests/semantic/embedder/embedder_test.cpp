// The text embedder on tiny generated BERT models: loading from a folder and
// through the loopback hub, unit vectors that do not depend on their batch, the
// slicing and GPU out-of-memory handling driven by an injected forward pass, and
// the poisoned lock, and the query lane beside a running batch.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <future>
#include <stdexcept>
#include <thread>

#include "hub/model_hub.h"
#include "semantic/embedder/embedder.h"
#include "semantic/embedder/embedding.h"
#include "semantic/text_embedder.h"
#include "support/hub_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_model.h"

namespace app_lib::semantic::embedder {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::StartsWith;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// Writes a small BERT model folder, loads it on the CPU through the fixture and checks vectors,
// slice sizes, log lines and error texts. The batch tests compare embed_batch with embed_text,
// which gives the reference vector of a single text. fake_gpu marks the loaded embedder as a CUDA
// one and wraps its forward pass, so that a test picks the pass that fails and reads the batch
// sizes back from passes_. Two tests move the embedder into a shared handle, to poison its lock or
// to keep it busy during a query. The loader tests use folders and hub servers of their own.
constexpr std::size_t kHidden = 32;
// Small, so that a few hundred words are well past the sequence limit of the model.
constexpr std::size_t kPositions = 64;

// An ASSERT returns from this helper alone, so a caller carries on after a failed write and then
// fails at its own load.
void write_model(const fs::path& folder, std::size_t hidden = kHidden) {
    test::TestModelSpec spec;
    spec.vocab_size = 400;
    spec.hidden_size = hidden;
    spec.max_position_embeddings = kPositions;
    spec.tokenizer_json = fs::path(QS_FIXTURES_DIR) / "tokenizer" / "bert_wordpiece.json";
    ASSERT_TRUE(test::write_test_model(folder, spec));
}

// Text i has i % 9 + 1 words followed by its index: text 0 is "the 0" and text 10 is "brown fox
// 10". Neighbours differ in length, so a slice needs padding, and the index keeps the texts
// distinct.
std::vector<std::string> sample_texts(std::size_t count) {
    const char* words[] = {"the", "quick", "brown", "fox", "jumps", "over", "lazy", "dog"};
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < count; ++i) {
        std::string text;
        for (std::size_t w = 0; w <= i % 9; ++w) text += std::string(words[(i + w) % 8]) + " ";
        texts.push_back(text + std::to_string(i));
    }
    return texts;
}

double norm(const Embedding& vector) {
    double squares = 0;
    // Summed in double, so that float rounding does not use up the 1e-5 tolerance of the callers.
    for (float value : vector) squares += double(value) * value;
    return std::sqrt(squares);
}

void expect_close(const Embedding& a, const Embedding& b) {
    // Fatal on purpose: with unequal sizes the loop would read past the end of b.
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], 1e-5) << "component " << i;
}

class EmbedderTest : public testing::Test {
  protected:
    void SetUp() override {
        write_model(folder_.path());
        // The second argument forces the CPU, so the fixture does not depend on the hardware it
        // runs on.
        auto loaded = load_custom_embedder(folder_.path().string(), true);
        ASSERT_TRUE(loaded) << loaded.error().message();
        embedder_ = std::make_unique<Embedder>(std::move(*loaded));
    }

    // Pretends the model runs on a GPU whose forward passes fail as `fails` says.
    std::vector<std::size_t>& fake_gpu(
        std::size_t batch_size,
        std::function<std::optional<std::string>(const ml::EncoderInput&, std::size_t call)>
            fails) {
        // Only the label changes. The encoder's own pass, kept as `real`, still does the
        // computing, while the embedder takes its GPU route for errors.
        embedder_->device = ml::Device{ml::Device::Kind::cuda, 0};
        embedder_->effective_batch_size = batch_size;
        embedder_->forward_pass = [this, fails, real = encoder_forward_pass()](
                                      const ml::BertEncoder& encoder, const ml::EncoderInput& input,
                                      ml::EncoderWorkspace& workspace,
                                      std::vector<float>& hidden) -> Status {
            // Recorded before `fails` is asked, so failed passes are listed too. The call number
            // is the zero-based index in passes_, and clearing passes_ starts the count again.
            passes_.push_back(input.batch);
            if (auto error = fails(input, passes_.size() - 1)) return fail(*error);
            return real(encoder, input, workspace, hidden);
        };
        // A reference, so the caller also sees the passes made after this call.
        return passes_;
    }

    test::TempDir folder_;
    std::unique_ptr<Embedder> embedder_;
    // Number of texts in each injected forward pass, in call order.
    std::vector<std::size_t> passes_;
};

TEST_F(EmbedderTest, CustomFolderOnTheCpu) {
    EXPECT_EQ(embedder_->device_type, "cpu");
    EXPECT_EQ(embedder_->fallback_reason, std::nullopt);
    EXPECT_EQ(embedder_->batch_size, 8u);
    // Equal to batch_size after a load; only an out-of-memory retry lowers it in these tests.
    EXPECT_EQ(embedder_->effective_batch_size, 8u);
    EXPECT_TRUE(embedder_->gpu_available);  // every load sets it, the CPU forced or not
    EXPECT_FALSE(embedder_->gpu_enabled);
    EXPECT_EQ(embedder_->dimension, kHidden);
}

TEST(CustomEmbedder, GpuAllowedButUnusableRunsOnTheCpuWithAReason) {
    test::TempDir folder;
    write_model(folder.path());
    auto loaded = load_custom_embedder(folder.path().string(), false);
    ASSERT_TRUE(loaded) << loaded.error().message();
    auto info = embedder_model_info(make_embedder_handle(std::move(*loaded)));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->device_type, "cpu");
    EXPECT_EQ(info->batch_size, 8u);
    // gpu_enabled repeats the permission given to the loader, not the device in use: it is true
    // here although the device is the CPU.
    EXPECT_TRUE(info->gpu_enabled);
    EXPECT_TRUE(info->gpu_available);
    EXPECT_TRUE(info->fallback_reason.has_value());
}

TEST_F(EmbedderTest, BatchVectorsAreUnitLengthAndMatchEachTextAlone) {
    const auto texts = sample_texts(19);  // slices of 8, 8 and 3, each of mixed lengths
    auto batch = embed_batch(*embedder_, texts);
    ASSERT_EQ(batch.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        ASSERT_TRUE(batch[i]) << batch[i].error().message();
        EXPECT_NEAR(norm(*batch[i]), 1.0, 1e-5);
        // A text embedded alone has no longer neighbour to be padded to, so a match shows that
        // padding leaves the vector unchanged.
        auto alone = embed_text(*embedder_, texts[i]);
        ASSERT_TRUE(alone) << alone.error().message();
        expect_close(*batch[i], *alone);
    }
    EXPECT_TRUE(embed_batch(*embedder_, {}).empty());
}

TEST_F(EmbedderTest, TextLongerThanThePositionLimitIsCut) {
    // 600 words here and 200 in the prefix, both far beyond the 64 positions. The text "short"
    // shares the slice, so cut and padded rows run together.
    std::string longest;
    for (int i = 0; i < 300; ++i) longest += "brown fox ";
    std::string prefix;
    for (int i = 0; i < 100; ++i) prefix += "brown fox ";
    const std::vector<std::string> texts = {"short", longest};
    auto batch = embed_batch(*embedder_, texts);
    ASSERT_TRUE(batch[0] && batch[1]);
    // Both long texts are cut to the same first tokens.
    expect_close(*batch[1], *embed_text(*embedder_, prefix));
}

// Only pass 0 fails. The first 64 texts are run again as 32 and 32, while the rest of this call
// keeps its slices of 64, 64 and 8. The halved size is stored in effective_batch_size and shapes
// the next call.
TEST_F(EmbedderTest, SlicesKeepTheirOrderAndTheBatchSizeHalvesOnGpuOutOfMemory) {
    auto& passes = fake_gpu(64, [](const ml::EncoderInput&, std::size_t call) {
        return call == 0 ? std::optional<std::string>("CUDA error: out of memory") : std::nullopt;
    });
    const auto texts = sample_texts(200);
    CaptureStdout();
    auto batch = embed_batch(*embedder_, texts);
    const std::string logged = GetCapturedStdout();
    EXPECT_THAT(passes, testing::ElementsAre(64, 32, 32, 64, 64, 8));
    EXPECT_THAT(logged, HasSubstr("GPU OOM with batch_size=64, reducing to 32 and retrying"));
    EXPECT_EQ(embedder_->effective_batch_size, 32u);
    ASSERT_EQ(batch.size(), 200u);
    // 0 and 40 fall in the two halves of the retried slice and 199 in the last slice of 8, so a
    // result written at a wrong offset would show here.
    for (std::size_t i : {0, 40, 199}) expect_close(*batch[i], *embed_text(*embedder_, texts[i]));

    // Taken after the comparisons above, so that passes they may have added are left out of the
    // next check.
    const std::size_t before = passes.size();
    // The new call starts from the stored 32: 70 texts give 32, 32 and 6.
    embed_batch(*embedder_, std::span(texts).first(70));
    EXPECT_THAT(std::vector(passes.begin() + before, passes.end()),
                testing::ElementsAre(32, 32, 6));
}

TEST_F(EmbedderTest, FailuresThatAreNotRetriedFailOnlyTheirSlice) {
    struct Case {
        const char* name;
        bool gpu;
        std::size_t batch_size;
        std::string error;
    } cases[] = {
        {"out of memory on the cpu", false, 4, "CUDA_ERROR_OUT_OF_MEMORY"},
        {"other gpu error", true, 4, "shape mismatch in layer 2"},
        {"out of memory at batch size 1", true, 1, "out of memory"},
    };
    const auto texts = sample_texts(10);
    for (const auto& c : cases) {
        // Restarts the call count, so that call 1 is the second slice in each case.
        passes_.clear();
        fake_gpu(c.batch_size, [&](const ml::EncoderInput&, std::size_t call) {
            return call == 1 ? std::optional(c.error) : std::nullopt;
        });
        // Must follow fake_gpu, which sets the CUDA device. The injected pass and the batch size
        // stay in place.
        if (!c.gpu) embedder_->device = ml::Device::cpu();
        auto batch = embed_batch(*embedder_, texts);
        // None of the three errors leads to a halving: the first is not on a GPU, the second is
        // not about memory, and a batch of 1 cannot be split.
        EXPECT_EQ(embedder_->effective_batch_size, c.batch_size) << c.name;
        ASSERT_EQ(batch.size(), texts.size()) << c.name;
        for (std::size_t i = 0; i < texts.size(); ++i) {
            // With a batch size of 4 the failed slice is texts 4 to 7; with a batch size of 1 it
            // is text 1 alone.
            const bool in_failed_slice = i >= c.batch_size && i < 2 * c.batch_size;
            EXPECT_EQ(batch[i].has_value(), !in_failed_slice) << c.name << " text " << i;
            if (in_failed_slice) {
                EXPECT_EQ(batch[i].error().message(), c.error) << c.name;
            }
        }
    }
}

TEST_F(EmbedderTest, RetryFallsBackToSingleTextsAndFailsOnlyTheTextThatStillFails) {
    // Every pass of more than one text runs out of memory; alone, only the long text fails.
    fake_gpu(4, [](const ml::EncoderInput& input, std::size_t) -> std::optional<std::string> {
        // Worded so that is_out_of_memory accepts it, which starts the retry; "device lost" below
        // is not a memory error.
        if (input.batch > 1) return "cuda: failed to allocate memory";
        // Reached by single texts only. The 60 words of texts[1] come out above this length, the
        // short samples far below it.
        if (input.seq_len > 60) return "device lost";
        return std::nullopt;
    });
    auto texts = sample_texts(6);
    texts[1] = "";
    for (int i = 0; i < 30; ++i) texts[1] += "jumps over ";
    CaptureStdout();
    auto batch = embed_batch(*embedder_, texts);
    const std::string logged = GetCapturedStdout();
    // Texts 0 to 3 fail as 4, then at the halved size: 2 fails and becomes 1, 1, twice over. The
    // last slice holds just texts 4 and 5, so it fails as 2, is retried at the halved size, again
    // 2, and then goes 1, 1.
    EXPECT_THAT(passes_, testing::ElementsAre(4, 2, 1, 1, 2, 1, 1, 2, 2, 1, 1));
    EXPECT_THAT(logged, HasSubstr("GPU embedding failed after OOM retry: cuda: failed to "
                                  "allocate memory"));
    EXPECT_THAT(logged, HasSubstr("CPU fallback also failed: device lost"));
    // Halved once, from 4 to 2. Going down to single texts does not lower the stored size further.
    EXPECT_EQ(embedder_->effective_batch_size, 2u);
    ASSERT_EQ(batch.size(), 6u);
    for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(batch[i].has_value(), i != 1) << i;
    EXPECT_EQ(batch[1].error().message(), "device lost");
}

// The match ignores case and looks for fragments anywhere in the message. The mention of CUDA
// alone is not enough, as the launch failure shows.
TEST(OutOfMemory, RecognisesTheGpuWordings) {
    EXPECT_TRUE(is_out_of_memory("CUDA error: Out Of Memory"));
    EXPECT_TRUE(is_out_of_memory("DriverError(CUDA_ERROR_OUT_OF_MEMORY)"));
    EXPECT_TRUE(is_out_of_memory("the zoom level"));  // "oom" inside a word counts too
    EXPECT_TRUE(is_out_of_memory("failed to ALLOCATE 2 GiB"));
    EXPECT_FALSE(is_out_of_memory("cuda launch failed"));
    EXPECT_FALSE(is_out_of_memory("shape mismatch"));
}

TEST_F(EmbedderTest, PoisonedLockRefusesEveryLaterCall) {
    // Moves the embedder out of the fixture, so from here on the test goes through the handle.
    auto handle = make_embedder_handle(std::move(*embedder_));
    // Succeeds before the exception, so the refusals below come from the poisoning.
    ASSERT_TRUE(embedder_model_info(handle));
    // The exception leaves the block while the guard is alive; unwinding releases the lock and
    // marks it poisoned.
    EXPECT_THROW(
        {
            auto embedder = handle->lock();
            throw std::runtime_error("task failed");
        },
        std::runtime_error);
    const std::string expected = "Lock error: poisoned lock: another task failed inside";
    const std::vector<std::string> texts = {"one"};
    auto batch = embed_batch_blocking(handle, texts);
    // One error stands for the whole batch here, whereas embed_batch gives one result per text.
    ASSERT_FALSE(batch);
    EXPECT_EQ(batch.error().message(), expected);
    EXPECT_EQ(embedder_model_info(handle).error().message(), expected);
}

// A search query goes its own way into the model: it is answered while a
// batch holds the embedder (here, a forward pass that waits to be let go),
// with the vector the text has alone, and a poisoned batch lock does not
// take the queries with it.
TEST_F(EmbedderTest, AQueryIsEmbeddedBesideARunningBatchAndMatchesTheTextAlone) {
    // Computed before the pass below is installed, which would block it, and before the embedder
    // is moved away.
    const Embedding alone = *embed_text(*embedder_, "lazy fox");
    std::promise<void> inside, let_go;
    // Shared, because several passes wait on the same release: 20 texts at a batch size of 8 make
    // three slices.
    std::shared_future<void> released = let_go.get_future().share();
    embedder_->forward_pass = [&, real = encoder_forward_pass(), entered = false](
                                  const ml::BertEncoder& encoder, const ml::EncoderInput& input,
                                  ml::EncoderWorkspace& workspace,
                                  std::vector<float>& hidden) mutable -> Status {
        // Signals on the first pass only, since setting a promise twice throws. The flag lives in
        // the lambda, which is why it is mutable.
        if (!std::exchange(entered, true)) inside.set_value();
        // A query sent through this pass would wait here too, so an answer before let_go is set
        // proves that it took another way.
        released.wait();
        return real(encoder, input, workspace, hidden);
    };
    // The blocking pass has to be installed by now, because the embedder moves into the handle.
    auto handle = make_embedder_handle(std::move(*embedder_));
    auto model = loaded_text_embedder(handle);
    const std::vector<std::string> texts = sample_texts(20);
    std::atomic<bool> batch_done{false}, batch_ok{false};
    std::jthread batch([&] {
        batch_ok = model->embed_texts(texts, kHidden).has_value();
        batch_done = true;
    });
    // Waits until the batch is inside its pass. Without this the query could run first and prove
    // nothing.
    inside.get_future().wait();

    std::promise<Result<Embedding>> answered;
    auto query = answered.get_future();
    std::jthread asking([&] { answered.set_value(model->embed_query("lazy fox", kHidden)); });
    // An EXPECT with a time limit, not an ASSERT: returning here would skip let_go, and the
    // jthread destructors would then join a batch that waits forever.
    EXPECT_EQ(query.wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "the query waited for the batch";
    // The batch cannot have finished, since its pass is still held; this confirms that the two
    // overlapped.
    EXPECT_FALSE(batch_done);
    let_go.set_value();
    batch.join();
    EXPECT_TRUE(batch_ok);
    auto vector = query.get();
    ASSERT_TRUE(vector) << vector.error().message();
    expect_close(*vector, alone);

    // Poisons the batch lock once the batch is over; the query below must still be answered.
    EXPECT_THROW(
        {
            auto embedder = handle->lock();
            throw std::runtime_error("task failed");
        },
        std::runtime_error);
    EXPECT_TRUE(model->embed_query("lazy fox", kHidden));
    // The caller states the dimension it expects, and a query for another one is refused.
    EXPECT_FALSE(model->embed_query("lazy fox", kHidden + 1));
}

TEST_F(EmbedderTest, DimensionMustMatchTheVectorStore) {
    EXPECT_TRUE(check_embedder_dimension(*embedder_, kHidden));
    auto refused = check_embedder_dimension(*embedder_, 384);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "The embedding model gives vectors of 32 dimensions, but the vector index holds "
              "vectors of 384 dimensions");
}

TEST(CustomEmbedder, FolderMissingAModelFileIsRefused) {
    for (const char* missing : {"config.json", "tokenizer.json", "model.safetensors"}) {
        test::TempDir folder;
        write_model(folder.path());
        // A fresh folder in each round, so exactly one of the three files is absent.
        fs::remove(folder.path() / missing);
        auto loaded = load_custom_embedder(folder.path().string(), true);
        ASSERT_FALSE(loaded) << missing;
        EXPECT_EQ(loaded.error().message(),
                  "Model directory must contain config.json, tokenizer.json, and "
                  "model.safetensors");
    }
}

TEST(CustomEmbedder, DimensionComesFromTheFolderAndBadFilesKeepTheirCause) {
    test::TempDir folder;
    write_model(folder.path(), 48);
    CaptureStderr();
    auto loaded = load_custom_embedder(folder.path().string(), true);
    const std::string console = GetCapturedStderr();
    ASSERT_TRUE(loaded) << loaded.error().message();
    EXPECT_EQ(loaded->dimension, 48u);
    EXPECT_EQ(embed_text(*loaded, "hello")->size(), 48u);
    EXPECT_THAT(console, HasSubstr("[Quillstone] Loading custom model from: " +
                                   folder.path().string() + " on cpu\n"));
    EXPECT_THAT(console, HasSubstr("[Quillstone] Model loaded! 48 dimensions on cpu\n"));

    // The temporary stream closes at the end of the statement, so the loader finds the whole
    // broken text. The file still exists, so the check for missing files passes and the parser's
    // error comes through.
    std::ofstream(folder.path() / "tokenizer.json") << "{ not json";
    auto bad_tokenizer = load_custom_embedder(folder.path().string(), true);
    ASSERT_FALSE(bad_tokenizer);
    EXPECT_THAT(bad_tokenizer.error().message(), StartsWith("Failed to load tokenizer: "));
}

TEST(DefaultEmbedder, DownloadsOnceThenLoadsFromTheCacheOffline) {
    test::TempDir model, models_dir;
    write_model(model.path());
    test::HubServer server;
    server.serve_folder(std::string(kDefaultModelRepo), "main", std::string(40, 'a'), model.path());
    test::ScopedEnv endpoint(hub::kEndpointEnvVar, server.endpoint());

    auto cold = load_default_embedder(models_dir.path(), true);
    ASSERT_TRUE(cold) << cold.error().message();
    EXPECT_EQ(cold->dimension, kHidden);
    EXPECT_NEAR(norm(*embed_text(*cold, "hello world")), 1.0, 1e-5);

    // From here on a load can succeed only with the files the first one left in models_dir.
    server.set_reachable(false);
    auto cached = reload_embedder(models_dir.path(), std::string(), true);
    ASSERT_TRUE(cached) << cached.error().message();
    expect_close(*embed_text(*cached, "hello world"), *embed_text(*cold, "hello world"));

    test::TempDir empty_cache;
    auto unreachable = load_default_embedder(empty_cache.path(), true);
    ASSERT_FALSE(unreachable);
    // The config is the first file asked for, so its download is the one named.
    EXPECT_THAT(unreachable.error().message(), StartsWith("Failed to download model config: "));
}

TEST(DefaultEmbedder, ReloadPrefersTheCustomFolder) {
    test::TempDir custom, models_dir;
    write_model(custom.path(), 48);
    // No hub server is set up here: the custom folder is enough, and 48 dimensions identify it.
    auto loaded = reload_embedder(models_dir.path(), custom.path().string(), true);
    ASSERT_TRUE(loaded) << loaded.error().message();
    EXPECT_EQ(loaded->dimension, 48u);
}

TEST(DefaultEmbedder, MissingFilesNameWhatFailedToDownload) {
    // The files are fetched in the order config, tokenizer, weights. Each case serves a longer
    // prefix of that list, so the error names the first file left out.
    struct Case {
        std::vector<const char*> served;
        std::string error;
    } cases[] = {
        {{"config.json"}, "Failed to download tokenizer: "},
        {{"config.json", "tokenizer.json"}, "Failed to download model weights: "},
    };
    test::TempDir model;
    write_model(model.path());
    for (const auto& c : cases) {
        // A new cache per case, so files from the previous round cannot stand in for a download.
        test::TempDir models_dir;
        test::HubServer server;
        for (const char* file : c.served) {
            std::ifstream in(model.path() / file, std::ios::binary);
            server.serve_file(std::string(kDefaultModelRepo), "main", std::string(40, 'b'), file,
                              std::string(std::istreambuf_iterator<char>(in), {}));
        }
        test::ScopedEnv endpoint(hub::kEndpointEnvVar, server.endpoint());
        auto loaded = load_default_embedder(models_dir.path(), true);
        ASSERT_FALSE(loaded);
        EXPECT_THAT(loaded.error().message(), StartsWith(c.error));
    }
}

}  // namespace
}  // namespace app_lib::semantic::embedder
