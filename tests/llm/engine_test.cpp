// Building an engine from a registry entry: the sharded safetensors layout and
// its index, the end-of-sequence token of the tokenizer, and downloads that run
// before the engine lock is taken.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <iterator>

#include "hub/model_hub.h"
#include "lib/json.h"
#include "llm/engine.h"
#include "llm/llm_state.h"
#include "support/hub_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_llm.h"

namespace app_lib::llm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Forty hex digits, the length of a full SHA-1 commit id in Git.
const std::string kCommit(40, 'f');

// Reads the bytes unchanged; a file that cannot be opened gives an empty string.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A hub folder of the tiny decoder in two shards, its index rewritten by `edit`.
class ShardedModelTest : public testing::Test {
  protected:
    // Writes the decoder in two shards under hub tensor names, adds the tokenizer, and lets `edit`
    // change the index before the folder is served. It has to run before the model is loaded.
    void serve(const std::function<void(json::Json&)>& edit) {
        const test::TestDecoderSpec spec = test::tiny_llm_spec();
        ASSERT_TRUE(test::write_decoder_folder(
            folder_.path(), spec.config,
            test::renamed_to_hub(test::random_decoder_tensors(spec), spec.config.num_hidden_layers),
            2));
        fs::copy_file(test::tiny_llm_tokenizer(), folder_.path() / "tokenizer.json");
        const fs::path index = folder_.path() / "model.safetensors.index.json";
        json::Json parsed = json::Json::parse(read_file(index));
        edit(parsed);
        // The temporary stream closes at the end of this statement, so the new index is on disk
        // before the server is given the folder.
        std::ofstream(index, std::ios::trunc) << parsed.dump();
        server_.serve_folder("Qwen/Qwen2.5-0.5B-Instruct", "main", kCommit, folder_.path());
    }

    // The safetensors files asked for, each once, in order.
    std::vector<std::string> weight_requests() const {
        std::vector<std::string> files;
        for (const auto& request : server_.requests()) {
            const std::string name = request.target.substr(request.target.rfind('/') + 1);
            // The index also has `.safetensors` in its name but ends in `.json`, so it is not
            // counted. Repeated requests for a file are listed once, at the place of the first.
            if (name.ends_with(".safetensors") && std::ranges::find(files, name) == files.end()) {
                files.push_back(name);
            }
        }
        return files;
    }

    test::TempDir folder_, models_;
    test::HubServer server_;
    // Declared after the server because it needs its address, and so destroyed first: the variable
    // is restored while the server still exists.
    test::ScopedEnv endpoint_{hub::kEndpointEnvVar, server_.endpoint()};
};

TEST_F(ShardedModelTest, LoadsTheShardsOfTheIndexInNameOrderSkippingOtherValues) {
    // A number where a file name belongs must be passed over, not fail the load.
    serve([](json::Json& index) { index["weight_map"]["extra.scale"] = 5; });
    const LlmState state = new_llm_state(models_.path(), true, "");
    auto loaded = load_llm_by_id(state, "qwen2.5-0.5b");
    ASSERT_TRUE(loaded) << loaded.error().message();
    // The name of an unsharded model is tried first. This folder has none, so the index is read
    // and its shards follow.
    EXPECT_EQ(weight_requests(),
              (std::vector<std::string>{"model.safetensors", "model-00001-of-00002.safetensors",
                                        "model-00002-of-00002.safetensors"}));
}

TEST_F(ShardedModelTest, AnIndexWithoutAWeightMapObjectFails) {
    // The entry exists but is an array; it is reported in the same words as a missing one.
    serve([](json::Json& index) { index["weight_map"] = json::Json::array({"a.safetensors"}); });
    auto loaded = load_llm_by_id(new_llm_state(models_.path(), true, ""), "qwen2.5-0.5b");
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message(), "invalid index.json: missing weight_map");
    EXPECT_EQ(weight_requests(), std::vector<std::string>{"model.safetensors"});  // no shard
}

// The order of preference lies in the markers, not in their ids: `<|im_end|>` wins at 396 although
// `<|endoftext|>` has the lower id 394. Next comes `<|endoftext|>`, then `</s>`. `<|im_start|>`
// does not end a sequence, so a tokenizer with nothing else fails the build.
TEST(EndOfSequence, IsTheFirstOfTheKnownMarkersTheTokenizerHas) {
    test::TempDir folder;
    const test::TestDecoderSpec spec = test::tiny_llm_spec();
    const fs::path gguf = folder.path() / "decoder.gguf";
    // The weights are written once; just the tokenizer file changes from case to case.
    ASSERT_TRUE(test::write_decoder_gguf(gguf, spec.config, test::random_decoder_tensors(spec)));
    const json::Json tokenizer = json::Json::parse(read_file(test::tiny_llm_tokenizer()));

    const struct {
        std::vector<std::string> added;  // the special tokens kept, at ids 394…
        std::optional<std::uint32_t> eos;
    } cases[] = {
        {{"<|endoftext|>", "<|im_start|>", "<|im_end|>"}, 396},
        {{"<|endoftext|>", "</s>"}, 394},
        {{"</s>"}, 394},
        {{"<|im_start|>"}, std::nullopt},
    };
    for (const auto& c : cases) {
        json::Json edited = tokenizer;
        edited["added_tokens"] = json::Json::array();
        for (std::size_t i = 0; i < c.added.size(); ++i) {
            // Copies an existing special token so that its other fields stay as the tokenizer
            // expects, and replaces id and content.
            json::Json token = tokenizer["added_tokens"][0];
            // Ids follow the position in `added`: the third marker of the first case gets 394 + 2
            // = 396.
            token["id"] = 394 + i;
            token["content"] = c.added[i];
            edited["added_tokens"].push_back(token);
        }
        const fs::path tokenizer_path = folder.path() / "tokenizer.json";
        std::ofstream(tokenizer_path, std::ios::trunc) << edited.dump();
        auto engine = build_llm_engine(*find_llm_model("qwen2.5-3b-q4"),
                                       LlmFiles{tokenizer_path, gguf, {}}, true);
        if (c.eos) {
            ASSERT_TRUE(engine) << engine.error().message();
            EXPECT_EQ(engine->eos_token_id, *c.eos);
            EXPECT_EQ(engine->spec->id, "qwen2.5-3b-q4");
        } else {
            ASSERT_FALSE(engine);
            // The message names just the first choice, although the other two markers would do as
            // well.
            EXPECT_EQ(engine.error().message(),
                      "no EOS token in tokenizer (looked for <|im_end|>)");
        }
    }
}

// Stops a download half-way and shows that the slot can be used meanwhile; once the download goes
// on, the load must still end with its model in place.
TEST(LoadOnDemand, DownloadsBeforeTakingTheEngineLock) {
    test::TestLlmHub hub;
    // Both GGUF entries serve the same bytes, whose one content address leads to
    // the entry served last: the 7B one.
    hub.server().inject("bartowski/Qwen2.5-7B-Instruct-GGUF", "main",
                        "Qwen2.5-7B-Instruct-Q4_K_M.gguf", {.hold_after = 64});
    const LlmState state = hub.state("max");
    auto load = std::async(std::launch::async, [&] { return ensure_llm_for_profile(state); });
    // Without this wait the unload could run before the download has begun and prove nothing.
    ASSERT_TRUE(hub.server().wait_until_held());

    // The slot's lock is free meanwhile: taking it does not wait for the download.
    auto unload = std::async(std::launch::async, [&] { unload_llm(state); });
    EXPECT_EQ(unload.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(is_llm_loaded(state));

    hub.server().release();
    EXPECT_TRUE(load.get());
    // The unload took place while the slot was empty, so it does not undo the load that was still
    // under way.
    EXPECT_EQ(loaded_llm_model_id(state), "qwen2.5-7b-q4");
}

}  // namespace
}  // namespace app_lib::llm
