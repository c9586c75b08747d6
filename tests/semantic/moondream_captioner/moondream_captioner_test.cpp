// The image captioner on small generated Moondream models served by the
// loopback hub: captions made from the greedy output and cleaned, the junk
// rule and the artifact scrub, damaged images, unloading and the lazy reload,
// the load failures and the poisoned lock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

#include "hub/model_hub.h"
#include "semantic/caption_artifacts.h"
#include "semantic/moondream_captioner/moondream_captioner.h"
#include "support/byte_level_tokenizer.h"
#include "support/hub_server.h"
#include "support/image_fixtures.h"
#include "support/moondream_model_files.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace app_lib::semantic::moondream_captioner {
namespace {

namespace fs = std::filesystem;
using testing::StartsWith;

// Generates a small Moondream model whose output repeats one chosen token, serves it with a
// matching tokenizer from the loopback hub, and checks the captions and errors that result. The
// fixture's load fetches both files into a models folder, and loaded_state puts the captioner into
// a state whose lockable slot may be emptied and filled again. reload_moondream captions through
// that state and loads the model first when the slot is empty. The plain tests cover text cleaning
// and pixel scaling without a model.
const std::string kCommit(40, 'c');
// Token ids that tokenizer() gives a spelling to; the model and the tokenizer must agree on them.
constexpr uint32_t kDog = 1000, kArafed = 1001;
// The vocabulary has kTextToken + 1 entries, as in tokenizer(), so kTextToken itself is the last
// valid id and a model can be made to favour it.
const ml::MoondreamConfig kConfig = test::small_moondream_config(kTextToken + 1);

std::string read_file(const fs::path& path) {
    // Binary mode keeps the model bytes unchanged. A file that cannot be opened gives an empty
    // string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A model whose greedy output repeats `token` whatever the image.
std::string model_repeating(const fs::path& folder, uint32_t token) {
    // The token is part of the name, so models for different tokens do not overwrite each other.
    const fs::path path = folder / fmt::format("repeating_{}.gguf", token);
    // EXPECT rather than ASSERT, which cannot be used in a function that returns a value.
    EXPECT_TRUE(test::write_moondream_gguf(path, {.config = kConfig,
                                                  .matrix_dtype = ml::DType::Q4_0,
                                                  .vocabulary_dtype = ml::DType::Q8_0,
                                                  .favoured_token = token,
                                                  .seed = 1}));
    return read_file(path);
}

std::string tokenizer() {
    const char* const specials[] = {"<|endoftext|>"};
    // Ġ is the byte-level spelling of a leading space, so the two tokens decode to " dog" and "
    // arafed".
    return test::byte_level_tokenizer_json(kTextToken + 1, specials,
                                           {{kDog, "Ġdog"}, {kArafed, "Ġarafed"}})
        .dump();
}

class MoondreamCaptionerTest : public testing::Test {
  protected:
    void SetUp() override {
        test::write_plain_image(images_.path() / "grey.jpg");
        serve_model(kDog);
        server_.serve_file(std::string(kTokenizerRepo), std::string(kRevision), kCommit,
                           "tokenizer.json", tokenizer());
    }

    // Serves the weights under the same name whatever the token, so a test that changes the token
    // loads into a models folder of its own.
    void serve_model(uint32_t token) {
        server_.serve_file(std::string(kWeightsRepo), std::string(kRevision), kCommit,
                           std::string(kWeightsFile), model_repeating(files_.path(), token));
    }

    Result<MoondreamCaptioner> load(const std::string& folder = "models") {
        // The small shape is passed along because the loader compares the tensors in the file with
        // the shape it is given.
        return load_captioner(models_.path() / folder, true, kConfig);
    }

    CaptionerState loaded_state() {
        auto captioner = load();
        EXPECT_TRUE(captioner) << captioner.error().message();
        return new_captioner_state(std::move(*captioner));
    }

    fs::path grey() const { return images_.path() / "grey.jpg"; }

    test::TempDir files_, models_, images_;
    // Declared before endpoint_, whose initialiser asks the server for its address.
    test::HubServer server_;
    test::ScopedEnv endpoint_{hub::kEndpointEnvVar, server_.endpoint()};
};

std::string dogs() {
    std::string text = "Dog";
    // Starts at 1, because "Dog" is the first token; its leading space is trimmed and its first
    // letter capitalised.
    for (size_t i = 1; i < kMaxCaptionTokens; ++i) text += " dog";
    return text;
}

TEST_F(MoondreamCaptionerTest, CaptionsAreTheCleanedGreedyOutput) {
    const CaptionerState state = loaded_state();
    auto caption = reload_moondream(state, grey());
    ASSERT_TRUE(caption) << caption.error().message();
    EXPECT_EQ(*caption, dogs());  // 80 tokens at most, capitalised

    // The pipeline's handle reaches the same captioner.
    const auto captioner = loaded_image_captioner(state);
    EXPECT_EQ(*captioner->caption_image(grey()), dogs());
}

TEST_F(MoondreamCaptionerTest, OutputsWithoutWordsAreJunk) {
    // Both models end in an empty text: one stops before its first word, the other repeats a word
    // that the scrub removes.
    const std::string empty = R"(moondream produced junk caption (0 chars, alnum=false): "")";
    // The end of text at once, and artifact words only.
    for (uint32_t token : {kTextToken, kArafed}) {
        SCOPED_TRACE(token);
        serve_model(token);
        // A folder per token, so the weights cached for the previous token are not used again.
        auto captioner = load(fmt::format("models_{}", token));
        ASSERT_TRUE(captioner) << captioner.error().message();
        auto caption = caption_image(*captioner, grey());
        ASSERT_FALSE(caption);
        EXPECT_EQ(caption.error().message(), empty);
    }
}

TEST(FinishCaption, CleansTrimsAndRefusesJunk) {
    // Artifact words go first, with the punctuation attached to them, then outer spaces and full
    // stops; runs of white space become one space and the first letter is capitalised.
    // Capitalising can lengthen the text, as ß becomes SS. "Arafat" stays, so a shared beginning
    // does not make a word an artifact.
    const struct {
        std::string_view decoded, caption;
    } accepted[] = {
        {" arafed dog on the beach.", "Dog on the beach"},
        {"Dog", "Dog"},
        {"a cat.,.\n", "A cat"},
        {"  two\n\nlines  ", "Two lines"},
        {"ßig stone", "SSig stone"},
        {"élan vital", "Élan vital"},
        {"42 is", "42 is"},
        {"Arafat speaks", "Arafat speaks"},
        {"Araffe! a dog", "A dog"},
    };
    for (const auto& c : accepted) {
        auto caption = finish_caption(c.decoded);
        ASSERT_TRUE(caption) << c.decoded << ": " << caption.error().message();
        EXPECT_EQ(*caption, c.caption) << c.decoded;
    }
    // Refused when the cleaned text has fewer than 3 characters or no letter or digit. "Dog" just
    // passes, "Ok" is too short, and "!?-" is long enough but has no word. Characters are counted,
    // not bytes: É takes two bytes and counts as 1. The message shows the cleaned text with its
    // quotes escaped.
    const struct {
        std::string_view decoded, error;
    } refused[] = {
        {"ok", R"((2 chars, alnum=true): "Ok")"},
        {"..", R"((0 chars, alnum=false): "")"},
        {"arafed ARAFFE", R"((0 chars, alnum=false): "")"},
        {"!?-", R"((3 chars, alnum=false): "!?-")"},
        {"a\"", R"((2 chars, alnum=true): "A\"")"},
        {"é.", R"((1 chars, alnum=true): "É")"},
    };
    for (const auto& c : refused) {
        auto caption = finish_caption(c.decoded);
        ASSERT_FALSE(caption) << c.decoded;
        EXPECT_EQ(caption.error().message(),
                  std::string("moondream produced junk caption ") + std::string(c.error));
    }
}

TEST(ScrubCaptionArtifacts, DropsArtifactWordsAndJoinsWithSingleSpaces) {
    // The scrub alone already capitalises and joins the words, but it does not refuse an empty
    // result; that is left to finish_caption.
    const struct {
        std::string_view text, scrubbed;
    } cases[] = {
        {"arafed dog", "Dog"},
        {"Arafat and Araffe!", "Arafat and"},
        {"two  spaces\nand\tbreaks ", "Two spaces and breaks"},
        {" arafed araffes ", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(scrub_caption_artifacts(c.text), c.scrubbed) << c.text;
}

TEST(NormalizePixels, PlanarValuesBetweenMinusOneAndOne) {
    // Two interleaved pixels, (0, 255, 51) and (255, 0, 204), come out as both reds, both greens,
    // then both blues. A value v becomes v / 255 * 2 - 1, so 51 gives -0.6 and 204 gives 0.6.
    const std::uint8_t rgb[] = {0, 255, 51, 255, 0, 204};
    std::vector<float> planar;
    normalize_pixels(rgb, planar);
    EXPECT_THAT(planar, testing::Pointwise(testing::FloatNear(1e-6f),
                                           std::vector<float>{-1, 1, 1, -1, -0.6f, 0.6f}));
}

TEST_F(MoondreamCaptionerTest, DamagedImagesFailWithTheirPath) {
    const CaptionerState state = loaded_state();
    const fs::path dir = images_.path();
    std::ofstream(dir / "text.jpg") << "not an image at all";
    // One file exists but is no image, the other does not exist; both fail at the same step and
    // name the path.
    for (const char* name : {"text.jpg", "missing.png"}) {
        auto caption = reload_moondream(state, dir / name);
        ASSERT_FALSE(caption);
        EXPECT_THAT(caption.error().message(),
                    StartsWith("open image: " + (dir / name).string() + ": "));
    }
    EXPECT_TRUE(reload_moondream(state, grey()));  // the failures leave it working
}

TEST_F(MoondreamCaptionerTest, AnUnloadedCaptionerReloadsOnTheNextCaption) {
    const CaptionerState state = loaded_state();
    unload_captioner(state);
    // The guard is a temporary that is released at the end of the statement, so the next caption
    // can take the lock.
    EXPECT_FALSE(state.slot->lock()->has_value());
    // Both files are cached: the reload needs no endpoint.
    server_.set_reachable(false);
    EXPECT_EQ(*reload_moondream(state, grey()), dogs());
    EXPECT_TRUE(state.slot->lock()->has_value());

    // A models folder that holds neither file cannot reload.
    CaptionerState elsewhere = state;
    // Copying the state shares the slot through its pointer. Without a new, empty slot the copy
    // would find the captioner already loaded and not try to reload.
    elsewhere.slot = std::make_shared<CaptionerSlot>();
    elsewhere.models_dir = models_.path() / "empty";
    auto failed = reload_moondream(elsewhere, grey());
    ASSERT_FALSE(failed);
    EXPECT_THAT(failed.error().message(),
                StartsWith("Moondream lazy reload after unload failed: download moondream q4_0 "
                           "GGUF (santiagomed/candle-moondream): "));
    // A failed reload leaves the slot empty rather than half filled.
    EXPECT_FALSE(elsewhere.slot->lock()->has_value());
}

TEST_F(MoondreamCaptionerTest, LoadFailuresNameTheFailedStep) {
    {
        // One more file is served before each load, so the failure moves on a step: weights
        // download, tokenizer download, tokenizer parsing, weights parsing. The cut weights are
        // served early, yet the tokenizer is reported first, because the weights are read last.
        test::HubServer empty;
        test::ScopedEnv endpoint(hub::kEndpointEnvVar, empty.endpoint());
        auto no_weights = load("a");
        ASSERT_FALSE(no_weights);
        EXPECT_THAT(no_weights.error().message(),
                    StartsWith("download moondream q4_0 GGUF (santiagomed/candle-moondream): "));
        empty.serve_file(std::string(kWeightsRepo), std::string(kRevision), kCommit,
                         std::string(kWeightsFile), "GGUF but cut");
        auto no_tokenizer = load("a");
        ASSERT_FALSE(no_tokenizer);
        EXPECT_THAT(no_tokenizer.error().message(),
                    StartsWith("download moondream tokenizer.json: "));
        empty.serve_file(std::string(kTokenizerRepo), std::string(kRevision), kCommit,
                         "tokenizer.json", "{not json");
        auto bad_tokenizer = load("a");
        ASSERT_FALSE(bad_tokenizer);
        EXPECT_THAT(bad_tokenizer.error().message(), StartsWith("moondream tokenizer: "));
        empty.serve_file(std::string(kTokenizerRepo), std::string(kRevision), kCommit,
                         "tokenizer.json", tokenizer());
        // Another folder, because "a" already holds the broken tokenizer in its cache.
        auto bad_weights = load("b");
        ASSERT_FALSE(bad_weights);
        EXPECT_THAT(bad_weights.error().message(), StartsWith("moondream gguf: "));
    }
    // The file of another shape than the one asked for.
    test::ScopedEnv endpoint(hub::kEndpointEnvVar, server_.endpoint());
    ml::MoondreamConfig wider = kConfig;
    // The image projection ends in the text width. The file has 32 there, so asking for 64 fails
    // on that tensor.
    wider.text.width = 64;
    auto mismatch = load_captioner(models_.path() / "c", true, wider);
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(mismatch.error().message(),
              "moondream model: tensor vision_encoder.projection.mlp.fc2.weight has shape [32, "
              "64], expected [64, 64]");
}

TEST_F(MoondreamCaptionerTest, APoisonedLockFailsEveryLaterCaption) {
    const CaptionerState state = loaded_state();
    try {
        // The guard is still held when the exception leaves the block, and that poisons the slot.
        auto slot = state.slot->lock();
        throw std::runtime_error("failure while captioning");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(reload_moondream(state, grey()).error().message(), "moondream lock poisoned");
    unload_captioner(state);  // leaves the model loaded
    // lock() still hands out a guard on a poisoned slot, so the test can look inside; it is the
    // captioner's functions that turn the poisoning into a refusal.
    EXPECT_TRUE(state.slot->lock()->has_value());
    EXPECT_EQ(reload_moondream(state, grey()).error().message(), "moondream lock poisoned");
}

}  // namespace
}  // namespace app_lib::semantic::moondream_captioner
