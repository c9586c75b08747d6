// The model commands on tiny generated BERT models: status from the cache
// folder, loading again through a loopback hub, the reloads as the one
// background task, and the refusals of custom models that cannot serve the index.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <thread>

#include "commands/model_commands.h"
#include "commands/model_registry.h"
#include "hub/model_hub.h"
#include "ml/device.h"
#include "semantic/embedder/embedder.h"
#include "support/command_harness.h"
#include "support/db_test_database.h"
#include "support/eventually.h"
#include "support/folder_rows.h"
#include "support/hub_server.h"
#include "support/scoped_env.h"
#include "support/test_model.h"

namespace app_lib::test {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;

// Drives the model commands with small generated models and checks the replies, events, stored
// settings and loaded slots they leave. The usual path is that a model folder is written, served
// by the loopback hub or named in a command, loaded, and then seen through the status and info
// commands. The custom-model tests also seed the vector store, which lets them tell a reload that
// keeps the vectors from one that replaces them. Events add up within one harness unless a test
// clears them, so the expected lists depend on the order of the calls.
constexpr std::size_t kDimension = 16;  // the harness's text store

// Two calls with the same size but different seeds give models that fit the same index yet embed
// the same text differently. The hidden size has to divide evenly by the two attention heads, as
// 16 and 48 do. The ASSERT leaves only this helper, so a caller goes on after a failed write.
void write_model(const fs::path& folder, std::size_t hidden = kDimension, std::uint64_t seed = 1) {
    TestModelSpec spec;
    spec.seed = seed;
    spec.vocab_size = 400;
    spec.hidden_size = hidden;
    spec.num_attention_heads = 2;
    spec.intermediate_size = 32;
    spec.tokenizer_json = fs::path(QS_FIXTURES_DIR) / "tokenizer" / "bert_wordpiece.json";
    ASSERT_TRUE(write_test_model(folder, spec));
}

// Reduces each payload of an event to one word, so a whole run compares as a short list. A null
// payload becomes "null", a string stands for itself, and an object gives its "key". A task that
// starts and ends thus reads "model_reload", "null" for task-state.
std::vector<std::string> statuses(CommandHarness& harness, std::string_view event) {
    std::vector<std::string> found;
    for (const auto& payload : harness.app->payloads(event)) {
        found.push_back(payload.is_null()     ? "null"
                        : payload.is_string() ? payload.get<std::string>()
                                              : payload["key"].get<std::string>());
    }
    return found;
}

// Looks at the program's own embedder slot, which is separate from the pipeline's embedder:
// initialize_pipeline fills the second, while a retry fills both.
bool slot_filled(CommandHarness& harness) {
    return harness.state().embedder->lock()->has_value();
}

// The default model served by a loopback hub; the custom ones in folders.
struct ModelHarness : CommandHarness {
    // The members are ready before this body runs, so the folder can be filled and then served as
    // revision "main" of the default repository. Loads of the default model therefore reach this
    // generated model of 16 dimensions.
    ModelHarness() {
        write_model(default_model.path());
        hub.serve_folder(std::string(semantic::embedder::kDefaultModelRepo), "main",
                         std::string(40, 'c'), default_model.path());
    }
    // A file of `folder` indexed and embedded, its folder row registered; its chunk's id.
    std::int64_t add_indexed_file(const std::string& folder) {
        // The same chunk id goes into the database and the vector store, which ties the stored
        // text to its vector. The hash "abc" and the vector of sixteen 0.5 values are markers: a
        // later change to either shows that the file was indexed or embedded again.
        db::Database& db = *state().db;
        add_folder_row(db, folder);
        db::FileRow file = make_file(folder + "/a.txt");
        file.content_hash = "abc";
        const std::vector<db::ChunkRow> chunks{make_chunk(0, "a note in " + folder)};
        auto stored = db.store_file_with_chunks(file, chunks);
        // ASSERT_TRUE works only in functions returning void, so this helper, which returns an id,
        // has to use EXPECT_TRUE.
        EXPECT_TRUE(stored);
        state().pipeline->vector_store->write([&](semantic::vector_store::VectorStore& store) {
            std::vector<float> values(kDimension, 0.5f);
            store.add({.chunk_id = stored->chunk_ids[0],
                       .file_id = stored->file_id,
                       .embedding = values});
        });
        return stored->chunk_ids[0];
    }
    std::size_t stored_vectors() {
        return state().pipeline->vector_store->read([](const auto& store) { return store.size(); });
    }
    // The chunk's vector; empty when it has none.
    std::vector<float> vector_of(std::int64_t chunk_id) {
        // Finds the chunk's position by a linear scan, then copies its stretch of the flat value
        // array, from offset(i) for length(i) floats. The copy stays valid after the read ends and
        // the store changes. An empty result means no vector at present, so the polling tests
        // check for that before they compare values.
        return state().pipeline->vector_store->read([&](const auto& store) {
            for (std::size_t i = 0; i < store.size(); ++i) {
                if (store.chunk_ids()[i] != chunk_id) continue;
                return std::vector<float>(store.values() + store.offset(i),
                                          store.values() + store.offset(i) + store.length(i));
            }
            return std::vector<float>();
        });
    }

    // Declaration order matters for these members: the folder outlives the server that reads it,
    // because members are destroyed in reverse.
    TempDir default_model;
    HubServer hub;
    // Has to come after the hub, since its initializer asks the hub for its address. It is also
    // destroyed first, before the hub goes away.
    ScopedEnv endpoint{hub::kEndpointEnvVar, hub.endpoint()};
};

TEST(ModelStatus, FollowsTheCacheFolderAndTheProfile) {
    CommandHarness harness;
    auto status = harness.call("get_model_status").value();
    std::vector<std::string> keys;
    for (const auto& entry : status) {
        keys.push_back(entry["key"]);
        EXPECT_EQ(entry["on_disk"], false) << entry["key"];
    }
    // The order is part of the contract: the tests below address rows by position, 0 for the
    // embedder, 1 for clip, 2 for the captioner and 4 for the assistant.
    EXPECT_THAT(keys, ElementsAre("embedder", "clip", "captioner", "reranker", "llm"));
    EXPECT_EQ(status[4]["size_mb"], 2100);  // no profile stored: balanced
    EXPECT_EQ(status[2]["applies"], true);

    const fs::path models = harness.state().app_data_dir / "models";
    // This folder has "snapshots" with nothing inside, while the next two hold a revision folder.
    // An empty revision folder is enough to count as cached, and a missing one is not.
    fs::create_directories(models / "models--Qwen--Qwen2.5-7B-Instruct-GGUF" / "snapshots");
    fs::create_directories(models / "models--openai--clip-vit-base" / "snapshots" / "abc");
    fs::create_directories(models / "models--vikhyatk--moondream2" / "snapshots" / "def");
    EXPECT_FALSE(commands::is_model_cached(models, "qwen"));  // no revision yet
    // The name matches a part of the folder name whatever its case: "CLIP-VIT" finds
    // "models--openai--clip-vit-base".
    EXPECT_TRUE(commands::is_model_cached(models, "CLIP-VIT"));
    // A models folder that does not exist answers false instead of raising an error.
    EXPECT_FALSE(commands::is_model_cached(models / "missing", "clip-vit"));

    // "MAX" behaves as "max", and the unknown name "turbo" gets the balanced values. Under lite
    // the assistant's row still carries a size, 4700, although it does not apply.
    const struct {
        std::string profile;
        bool applies;  // of the captions, the ranking and the assistant
        int llm_size;
    } cases[] = {{"lite", false, 4700},
                 {"max", true, 4700},
                 {"MAX", true, 4700},
                 {"balanced", true, 2100},
                 {"turbo", true, 2100}};
    for (const auto& c : cases) {
        ASSERT_TRUE(harness.state().db->set_setting("performance_profile", c.profile));
        status = harness.call("get_model_status").value();
        for (std::size_t lazy_or_heavy : {2u, 3u, 4u}) {
            EXPECT_EQ(status[lazy_or_heavy]["applies"], c.applies) << c.profile;
        }
        EXPECT_EQ(status[0]["applies"], true);
        EXPECT_EQ(status[4]["size_mb"], c.llm_size) << c.profile;
        // What is on disk depends on the folders alone, so these three answers stay the same under
        // each profile in the table.
        EXPECT_EQ(status[1]["on_disk"], true);
        EXPECT_EQ(status[2]["on_disk"], true);
        EXPECT_EQ(status[4]["on_disk"], false);
    }
    EXPECT_EQ(status[3]["lazy"], true);
    EXPECT_EQ(status[4]["lazy"], true);
    // Cached is not loaded: clip and the captioner are on disk by now, yet nothing has been
    // loaded. This reply has no entry for the reranker.
    EXPECT_EQ(harness.call("get_model_loaded_status").value(),
              json::OrderedJson::parse(
                  R"({"embedder":false,"clip":false,"captioner":false,"llm":false})"));
}

// Every page reads sizes and names from the one table: what each profile
// downloads adds up from the entries.
TEST(ModelStatus, SaysWhatEachProfileDownloads) {
    CommandHarness harness;
    const auto status = harness.call("get_model_status").value();
    std::map<std::string, std::uint64_t> totals;
    for (const auto& entry : status) {
        // Each entry maps a profile to its download, or to null when that profile does not fetch
        // the model. Skipping the nulls leaves lite with two models, 471 + 605 = 1076 MB. Balanced
        // comes to 6846 and max to 9446, which differ only by the assistant's 2100 or 4700.
        for (const auto& [tier, download] : entry["tiers"].items()) {
            if (!download.is_null()) totals[tier] += download["size_mb"].get<std::uint64_t>();
        }
    }
    EXPECT_EQ(totals["lite"], 471u + 605u);
    EXPECT_EQ(totals["balanced"], 471u + 605u + 1400u + 2270u + 2100u);
    EXPECT_EQ(totals["max"], 471u + 605u + 1400u + 2270u + 4700u);
    EXPECT_EQ(status[4]["tiers"]["max"]["model"], "Qwen2.5 7B Instruct (Q4)");
    EXPECT_EQ(status[2]["label"], "Image captions");
}

TEST(ModelStatus, SaysWhyADownloadFailedInWords) {
    // The host is taken from the address inside the error, with the port kept when there is one,
    // as in "h:8". Text before "request to" does not disturb the match. A 404 has its own sentence
    // and 503 is quoted by number, while the last row, with no known cause, falls back to the
    // general sentence.
    const struct {
        std::string_view error;
        std::string_view reason;
    } cases[] = {
        {"Failed to download model config: request to http://127.0.0.1:9/a/b/resolve/main/"
         "config.json failed: Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't "
         "connect to server",
         "Can't reach the model server at 127.0.0.1:9"},
        {"request to https://hub.local/x/resolve/main/model.gguf failed: HTTP status 404",
         "The model server at hub.local has no such model"},
        {"request to https://hub.local/x failed: HTTP status 503",
         "The model server at hub.local refused the download (HTTP 503)"},
        {"request to http://h:8/x failed: the transfer stalled after 10 bytes: under 1 bytes/s",
         "The download from h:8 stalled"},
        {"request to http://nohost.example/x failed: Could not resolve host: nohost.example",
         "Can't find the model server nohost.example"},
        {"stopped model.gguf: the disk is almost full (10 bytes left)",
         "Not enough free disk space for the model"},
        {"tokenizer.json: unexpected end of input", "The model could not be loaded"},
    };
    for (const auto& c : cases) EXPECT_EQ(commands::failure_reason(c.error), c.reason) << c.error;
}

TEST(ModelRetry, LoadsTheTextEmbedderAgainAndInstallsItEverywhere) {
    ModelHarness harness;
    EXPECT_EQ(harness.call("is_pipeline_ready").value(), false);
    ASSERT_TRUE(harness.call("retry_model_download", {{"modelKey", "embedder"}}));
    EXPECT_THAT(statuses(harness, "model-status"), ElementsAre("loading", "ready"));
    // One retry has to fill three places: the program's slot, the search engine's query embedder
    // and the pipeline's embedder. A load that missed one of them would leave search or indexing
    // without the model.
    EXPECT_TRUE(slot_filled(harness));
    EXPECT_TRUE(harness.search_engine->has_query_embedder());
    EXPECT_NE(harness.state().pipeline->embedder.get(), nullptr);
    EXPECT_EQ(harness.call("is_pipeline_ready").value(), true);
    EXPECT_EQ(harness.call("get_model_status").value()[0]["on_disk"], true);
    EXPECT_EQ(harness.call("get_model_loaded_status").value()["embedder"], true);

    auto info = harness.call("get_model_info").value();
    EXPECT_EQ(info["ready"], true);
    // The device in use and the switch are separate answers: the model runs on the CPU here while
    // GPU use is still enabled.
    EXPECT_EQ(info["device_type"], "cpu");
    EXPECT_EQ(info["batch_size"], 8);
    EXPECT_EQ(info["gpu_enabled"], true);
    EXPECT_EQ(info["is_custom"], false);
    EXPECT_EQ(info["custom_model_path"], nullptr);
    // The served model has 16 dimensions, so this 384 is a fixed figure for the default model and
    // not measured from the one loaded.
    EXPECT_EQ(info["default_dimension"], 384);
}

TEST(ModelRetry, StatusWhileTheModelDownloads) {
    ModelHarness harness;
    // The hub stops after 16 bytes of the weights, which keeps the download open until release()
    // is called.
    harness.hub.inject(std::string(semantic::embedder::kDefaultModelRepo), "main",
                       "model.safetensors", {.hold_after = 16});
    // The command returns only when the load is over, so it needs a thread of its own while this
    // one looks at the state in between.
    std::thread retry([&] {
        ASSERT_TRUE(harness.call("retry_model_download", {{"modelKey", "embedder"}}));
    });
    // Waiting for "loading" makes sure the retry has really begun; otherwise the checks below
    // could pass just because nothing had started.
    ASSERT_TRUE(harness.app->wait_for([](const RecordedEvent& event) {
        return event.name == "model-status" && event.payload == "loading";
    }));
    // Downloading: the old state is reported until the model is in place.
    EXPECT_EQ(harness.call("get_model_loaded_status").value()["embedder"], false);
    EXPECT_EQ(harness.call("is_pipeline_ready").value(), false);
    // The release has to come before the join, because the retry cannot finish while the hub holds
    // the file back.
    harness.hub.release();
    retry.join();
    EXPECT_THAT(statuses(harness, "model-status"), ElementsAre("loading", "ready"));
    EXPECT_EQ(harness.call("get_model_status").value()[0]["loaded"], true);
}

TEST(ModelRetry, RefusalsAndFailures) {
    ModelHarness harness;
    const fs::path models = harness.state().app_data_dir / "models";
    // Keys are matched by case, so "Embedder" is unknown. The mode limits differ by model:
    // performance mode blocks the captioner and the assistant, but lets clip through to its
    // loader, which then refuses for its own reason.
    const struct {
        std::string key;
        tasks::AppMode mode;
        std::string error;
    } cases[] = {
        {"minilm", tasks::AppMode::active, "unknown model_key: minilm"},
        {"Embedder", tasks::AppMode::active, "unknown model_key: Embedder"},
        {"embedder", tasks::AppMode::gaming, "mode_blocked:gaming"},
        {"captioner", tasks::AppMode::performance, "mode_blocked:performance"},
        {"clip", tasks::AppMode::performance, "The image embedder is not available in this build"},
        {"llm", tasks::AppMode::performance, "mode_blocked:performance"},
    };
    for (const auto& c : cases) {
        harness.state().app_mode->store(c.mode);
        auto answer = harness.call("retry_model_download", {{"modelKey", c.key}});
        ASSERT_FALSE(answer) << c.key;
        EXPECT_EQ(answer.error().message(), c.error);
        EXPECT_TRUE(fs::is_directory(models));
    }
    // A refusal is told only in the reply. With no "loading" event sent, a page is not left
    // waiting for an end that will not come.
    EXPECT_TRUE(harness.app->events().empty());

    // A failed load after "loading": "failed", the old slot stays empty, and
    // the model list keeps the reason for a page opened later.
    harness.state().app_mode->store(tasks::AppMode::active);
    // The model has not been downloaded in this harness, so the load needs the hub and fails at
    // its first file, the config.
    harness.hub.set_reachable(false);
    auto failed = harness.call("retry_model_download", {{"modelKey", "embedder"}});
    ASSERT_FALSE(failed);
    EXPECT_THAT(failed.error().message(), StartsWith("Failed to download model config: "));
    EXPECT_THAT(statuses(harness, "model-status"), ElementsAre("loading", "failed"));
    EXPECT_FALSE(slot_filled(harness));
    const auto listed = harness.call("get_model_status").value()[0];
    EXPECT_EQ(listed["state"], "failed");
    EXPECT_EQ(listed["error"], failed.error().message());
}

// Every retry of the image model ends with its event: a page showing its row
// learns of a failure as it does of a success.
TEST(ModelRetry, ImageModelsComeFromTheProgramsLoaders) {
    CommandHarness harness;
    // Only the identity of this object is tested, so its empty vector is never looked at.
    struct Clip final : semantic::ImageEmbedder {
        Result<std::vector<float>> embed_image(const fs::path&) override {
            return std::vector<float>{};
        }
    };
    auto clip = std::make_shared<Clip>();
    // Starts from the default loaders and replaces one, so the other models keep their usual
    // behaviour.
    auto loaders = std::make_shared<app::ModelLoaders>(app::default_model_loaders());
    bool forced_cpu = false;
    bool reachable = false;
    // The flags are captured by reference, so the test can switch the result between two calls
    // without installing new loaders. The CPU choice is recorded before the reachability check, so
    // failed calls note it too.
    loaders->load_image_embedder =
        [&](const fs::path&, bool force_cpu) -> Result<std::shared_ptr<semantic::ImageEmbedder>> {
        forced_cpu = force_cpu;
        if (!reachable) return fail("Can't reach the model server");
        return clip;
    };
    harness.state().model_loaders = loaders;
    ASSERT_TRUE(harness.state().db->set_setting("gpu_enabled", "false"));
    harness.state().app_mode->store(tasks::AppMode::performance);  // image search is allowed there
    const auto clip_row = [&] {
        // Keeping the reply in a named variable makes it outlive the loop that walks through its
        // rows.
        const json::OrderedJson rows = harness.call("get_model_status").value();
        for (const auto& row : rows)
            if (row["key"] == "clip") return row;
        return json::OrderedJson();
    };

    ASSERT_FALSE(harness.call("retry_model_download", {{"modelKey", "clip"}}));
    // Unlike model-status, clip-status carries no "loading" step, so each retry adds exactly one
    // entry.
    EXPECT_THAT(statuses(harness, "clip-status"), ElementsAre("failed"));
    EXPECT_EQ(clip_row()["state"], "failed");
    EXPECT_EQ(clip_row()["error"], "Can't reach the model server");
    EXPECT_EQ(harness.state().pipeline->clip_embedder.get(), nullptr);

    reachable = true;
    ASSERT_TRUE(harness.call("retry_model_download", {{"modelKey", "clip"}}));
    // The stored "gpu_enabled" of "false" reaches the loader as force_cpu set to true.
    EXPECT_TRUE(forced_cpu);
    // The pipeline holds the very object the loader returned, compared by pointer.
    EXPECT_EQ(harness.state().pipeline->clip_embedder.get(), clip);
    EXPECT_THAT(statuses(harness, "clip-status"), ElementsAre("failed", "ready"));
    EXPECT_EQ(clip_row()["state"], "ready");
}

// The captioner's row says why it is missing, and every load of it is announced.
TEST(ModelRetry, TheCaptionersRowSaysWhyAndItsLoadsAreAnnounced) {
    CommandHarness harness;
    struct Captions final : semantic::ImageCaptioner {
        Result<std::string> caption_image(const fs::path&) override { return "x"; }
    };
    bool reachable = false;
    auto loaders = std::make_shared<app::ModelLoaders>(app::default_model_loaders());
    loaders->load_captioner = [&](const fs::path&,
                                  bool) -> Result<std::shared_ptr<semantic::ImageCaptioner>> {
        if (!reachable) return fail("Can't reach the model server");
        return std::make_shared<Captions>();
    };
    harness.state().model_loaders = loaders;
    const auto captioner_row = [&] { return harness.call("get_model_status").value()[2]; };

    // Writes the skip straight into the load record, which gives the row a reason without running
    // a load. A skip is not a failure: the text appears under "reason" and "error" stays null.
    harness.state().model_loads->captioner.record.skip(
        "Not loaded: the app started in Performance mode");
    auto skipped = captioner_row();
    EXPECT_EQ(skipped["state"], "not_loaded");
    EXPECT_EQ(skipped["reason"], "Not loaded: the app started in Performance mode");
    EXPECT_EQ(skipped["error"], nullptr);

    ASSERT_FALSE(harness.call("retry_model_download", {{"modelKey", "captioner"}}));
    EXPECT_EQ(captioner_row()["state"], "failed");
    reachable = true;
    ASSERT_TRUE(harness.call("retry_model_download", {{"modelKey", "captioner"}}));
    EXPECT_EQ(captioner_row()["state"], "ready");
    // A successful load wipes the earlier reason, so the row does not explain an absence that is
    // over.
    EXPECT_EQ(captioner_row()["reason"], nullptr);
    EXPECT_THAT(statuses(harness, "captioner-status"), ElementsAre("failed", "ready"));
}

TEST(CustomModel, RefusedBeforeTheIndexChanges) {
    ModelHarness harness;
    harness.add_indexed_file("/docs");
    TempDir wide, broken, file_dir;
    // 48 dimensions make a model that is valid in itself but cannot serve an index of 16.
    write_model(wide.path(), 48);
    write_model(broken.path());
    {
        // Truncating replaces the valid weights just written, so the config and tokenizer stay
        // good and only this file is at fault. The enclosing block closes the stream before the
        // load reads the file.
        std::ofstream weights(broken.path() / "model.safetensors",
                              std::ios::binary | std::ios::trunc);
        // The explicit length of 8 keeps the zero bytes, at which a plain C string would end. The
        // tensor entry that follows has a dtype but neither shape nor offsets.
        weights << std::string("\x40\x00\x00\x00\x00\x00\x00\x00", 8)
                << "{\"w\":{\"dtype\":\"F32\"}}";
    }
    const fs::path a_file = file_dir.path() / "notes.txt";
    // The temporary stream is closed at the end of this statement, so the text is written before
    // the command runs.
    std::ofstream(a_file) << "not a model";

    const struct {
        std::string path;
        std::string error;
        bool claimed;  // the reload got as far as the task slot
    } cases[] = {
        {(file_dir.path() / "missing").string(), "Directory does not exist", false},
        {"", "Directory does not exist", false},
        {a_file.string(),
         "Failed to load model: Model directory must contain config.json, tokenizer.json, and "
         "model.safetensors",
         true},
        {wide.path().string(),
         "Failed to load model: The embedding model gives vectors of 48 dimensions, but the "
         "vector index holds vectors of 16 dimensions",
         true},
        {broken.path().string(), "Failed to load model: ", true},
    };
    for (const auto& c : cases) {
        harness.app->clear_events();
        auto answer = harness.call("load_custom_model", {{"path", c.path}});
        ASSERT_FALSE(answer) << c.path;
        EXPECT_THAT(answer.error().message(), StartsWith(c.error));
        if (c.claimed) {
            // The closing "null" shows that a failed reload gives the task slot back; without it
            // the next case would meet a running task.
            EXPECT_THAT(statuses(harness, "task-state"), ElementsAre("model_reload", "null"));
            EXPECT_THAT(statuses(harness, "model-status"), ElementsAre("loading", "failed"));
        } else {
            EXPECT_TRUE(harness.app->events().empty());
        }
        // After each refusal the setting is still absent, the slot empty, the one vector kept and
        // nothing queued. The model is checked before anything lasting is changed.
        EXPECT_EQ(harness.state().db->get_setting("custom_model_path").value(), std::nullopt);
        EXPECT_FALSE(slot_filled(harness));
        EXPECT_EQ(harness.stored_vectors(), 1u);
        EXPECT_TRUE(harness.queued_paths().empty());
    }

    // Takes the single background slot with another task. The wide folder would fail on its
    // dimensions, so getting the task error instead shows that the slot is checked before the
    // model is loaded.
    ASSERT_TRUE(tasks::start_background_task(*harness.state().background_task, *harness.app,
                                             tasks::TaskKind::backfill_captions));
    EXPECT_EQ(harness.call("load_custom_model", {{"path", wide.path().string()}}).error().message(),
              "task_already_running:backfill_captions");
}

TEST(CustomModel, AnotherModelEmbedsTheIndexAgain) {
    ModelHarness harness;
    // Equals the vector that add_indexed_file stores, so any difference from it means the chunk
    // was embedded again.
    const std::vector<float> old(kDimension, 0.5f);
    const std::int64_t docs = harness.add_indexed_file("/docs");
    TempDir custom;
    write_model(custom.path(), kDimension, 2);  // weights of its own

    ASSERT_TRUE(harness.call("load_custom_model", {{"path", custom.path().string()}}));
    EXPECT_THAT(statuses(harness, "task-state"), ElementsAre("model_reload", "null"));
    EXPECT_THAT(statuses(harness, "model-status"), ElementsAre("loading", "ready"));
    EXPECT_EQ(harness.state().db->get_setting("custom_model_path").value(), custom.path().string());
    EXPECT_TRUE(slot_filled(harness));
    // The old model's vectors give way to the new model's, chunk by chunk,
    // without indexing any folder again.
    ASSERT_TRUE(eventually([&] {
        // The embedding may go on after the command has returned, hence the polling. A chunk can
        // be without a vector for a moment, so an empty answer does not yet count as changed.
        const auto vector = harness.vector_of(docs);
        return !vector.empty() && vector != old;
    }));
    const std::vector<float> custom_vector = harness.vector_of(docs);
    // The unchanged hash and the empty queue show that the chunks were embedded from their stored
    // text; the test never creates a file at this path.
    EXPECT_EQ(harness.state().db->get_file_by_path("/docs/a.txt").value()->content_hash, "abc");
    EXPECT_TRUE(harness.queued_paths().empty());
    auto info = harness.call("get_model_info").value();
    EXPECT_EQ(info["is_custom"], true);

    // Reloading the same model on another device keeps the index.
    const std::int64_t more = harness.add_indexed_file("/more");
    ASSERT_TRUE(harness.call("toggle_gpu", {{"enabled", false}}));
    EXPECT_EQ(harness.vector_of(more), old);
    EXPECT_EQ(harness.vector_of(docs), custom_vector);
    info = harness.call("get_model_info").value();
    EXPECT_EQ(info["gpu_enabled"], false);
    EXPECT_EQ(info["fallback_reason"], nullptr);
    EXPECT_EQ(info["device_type"], "cpu");

    // Back to the default model: the setting goes, the index is embedded again.
    ASSERT_TRUE(harness.call("revert_to_default_model"));
    EXPECT_EQ(harness.state().db->get_setting("custom_model_path").value(), std::nullopt);
    // The two files start from different vectors: docs has the custom model's, more still has the
    // marker. Each is therefore compared with its own earlier value.
    EXPECT_TRUE(eventually([&] {
        const auto docs_vector = harness.vector_of(docs);
        const auto more_vector = harness.vector_of(more);
        return !docs_vector.empty() && docs_vector != custom_vector && !more_vector.empty() &&
               more_vector != old;
    }));
    // Two chunks, two vectors: the new ones replaced the old instead of being added beside them.
    EXPECT_EQ(harness.stored_vectors(), 2u);
    EXPECT_TRUE(harness.queued_paths().empty());
}

// The GPU switch of the Advanced tab stays usable whichever device the
// embedder was loaded on: `gpu_available` is the loads' GPU support, so turning
// GPU use off on a machine with a GPU can be undone.
TEST(ModelInfo, GpuSupportIsReportedWhateverTheSwitchAndTheProbe) {
    // The probe stands in for the machine, so both cases run on any computer. Even with one device
    // reported the embedder ends up on the CPU, and the two reasons differ because in one case a
    // device was found and in the other none.
    const struct {
        std::string machine;
        ml::CudaProbe probe;
        std::string reason_start;  // of the fallback reason while GPU use is on
    } machines[] = {
        {"one CUDA device", [] { return Result<int>(1); }, "GPU unavailable: "},
        {"no CUDA driver", [] { return Result<int>(fail("libcuda.so.1 not found")); },
         "No NVIDIA GPU detected"},
    };
    for (const auto& machine : machines) {
        SCOPED_TRACE(machine.machine);
        CommandHarness harness;
        TempDir model;
        write_model(model.path());
        auto loaders = std::make_shared<app::ModelLoaders>();
        // The custom path and the models folder are ignored: every load builds the same local
        // model, and only force_cpu and the probe affect the choice of device.
        loaders->load_text_embedder = [&](const std::optional<std::string>&, const fs::path&,
                                          bool force_cpu) {
            const fs::path& root = model.path();
            return semantic::embedder::build_embedder(
                {root / "config.json", root / "tokenizer.json", root / "model.safetensors"},
                ml::select_device(force_cpu, machine.probe), force_cpu);
        };
        harness.state().model_loaders = loaders;
        EXPECT_EQ(harness.call("get_model_info").value()["gpu_available"], false);  // none loaded

        ASSERT_TRUE(harness.call("retry_model_download", {{"modelKey", "embedder"}}));
        auto info = harness.call("get_model_info").value();
        EXPECT_EQ(info["device_type"], "cpu");
        EXPECT_EQ(info["gpu_enabled"], true);
        EXPECT_EQ(info["gpu_available"], true);
        EXPECT_THAT(info["fallback_reason"].get<std::string>(), StartsWith(machine.reason_start));

        ASSERT_TRUE(harness.call("toggle_gpu", {{"enabled", false}}));
        info = harness.call("get_model_info").value();
        EXPECT_EQ(info["gpu_enabled"], false);
        EXPECT_EQ(info["gpu_available"], true);
        // With GPU use switched off the CPU is a choice and not a fallback, so there is no reason
        // to report.
        EXPECT_EQ(info["fallback_reason"], nullptr);

        ASSERT_TRUE(harness.call("toggle_gpu", {{"enabled", true}}));
        info = harness.call("get_model_info").value();
        EXPECT_EQ(info["gpu_enabled"], true);
        EXPECT_EQ(info["gpu_available"], true);
    }
}

TEST(PipelineReadiness, InitializeLoadsOnlyWhenThePipelineHasNoEmbedder) {
    ModelHarness harness;
    ASSERT_TRUE(harness.call("initialize_pipeline"));
    EXPECT_NE(harness.state().pipeline->embedder.get(), nullptr);
    // The pipeline's embedder alone does not make the program ready.
    EXPECT_EQ(harness.call("is_pipeline_ready").value(), false);
    // The settings reply goes by the pipeline's embedder, so it says ready where is_pipeline_ready
    // does not.
    EXPECT_EQ(harness.call("get_settings").value()["pipeline_ready"], true);
    // With the hub unreachable and the cache removed, another load could not succeed. The second
    // call still succeeds and leaves no models folder, which shows that it skipped loading because
    // the embedder was already there.
    harness.hub.set_reachable(false);
    fs::remove_all(harness.state().app_data_dir / "models");
    ASSERT_TRUE(harness.call("initialize_pipeline"));
    EXPECT_FALSE(fs::exists(harness.state().app_data_dir / "models"));
}

}  // namespace
}  // namespace app_lib::test
