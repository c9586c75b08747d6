// The program started over a text vector file that its model cannot use: the
// vectors of another dimension (an older store or another program's), or of
// another length than the store's own dimension. The file is kept aside, the
// store starts empty at the model's dimension and the vector fill gives every
// chunk a vector again. A journal segment with a vector of another length is
// left out and the file it follows kept. Through the program's own set-up with
// a default-shape text embedder fetched from a loopback hub.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <ostream>

#include "hub/model_hub.h"
#include "semantic/embedder/embedder.h"
#include "semantic/vector_store/vector_file.h"
#include "support/db_test_database.h"
#include "support/desktop_setup.h"
#include "support/eventually.h"
#include "support/hub_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_model.h"
#include "support/zip_fixture.h"

namespace app_lib {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using semantic::vector_store::VectorStore;

constexpr std::size_t kModelDimension = 384;

// The default model's repository on a loopback hub, with random weights of its shape.
class DefaultModelHub {
  public:
    DefaultModelHub() : endpoint_(hub::kEndpointEnvVar, server_.endpoint()) {
        EXPECT_TRUE(test::write_default_shaped_embedder(model_.path()));
        server_.serve_folder(std::string(semantic::embedder::kDefaultModelRepo), "main",
                             std::string(40, 'c'), model_.path());
    }
    std::function<Result<semantic::embedder::Embedder>()> loader() {
        return [models = cache_.path() / "models"] {
            return semantic::embedder::load_default_embedder(models, true);
        };
    }

    // Fails as a download that cannot connect until `arrived` is set.
    std::function<Result<semantic::embedder::Embedder>()> loader_once_arrived() {
        return [this, load = loader()]() -> Result<semantic::embedder::Embedder> {
            if (!arrived) return fail("download model.safetensors: no connection");
            return load();
        };
    }
    std::atomic<bool> arrived{false};

  private:
    test::TempDir model_, cache_;
    test::HubServer server_;
    test::ScopedEnv endpoint_;
};

struct ForeignFile {
    const char* name;
    // Rewrites the text vector file of the chunks given; the store as the
    // program saved it is there.
    void (*write)(const fs::path& path, const std::vector<std::int64_t>& chunks);
    const char* aside_prefix;
};

void PrintTo(const ForeignFile& file, std::ostream* out) {
    *out << file.name;
}

void save_store(const fs::path& path, const std::vector<std::int64_t>& chunks,
                std::size_t dimension, std::size_t length) {
    VectorStore store(dimension);
    for (const std::int64_t chunk : chunks) store.add({chunk, 1, std::vector<float>(length, 0.5f)});
    ASSERT_TRUE(semantic::vector_store::save_vector_store(store, path, test::test_key()));
}

std::vector<std::int64_t> chunk_ids(db::Database& db) {
    std::vector<std::int64_t> ids;
    if (auto chunks = db.list_all_chunks()) {
        for (const auto& chunk : *chunks) ids.push_back(chunk.id);
    }
    return ids;
}

// Every chunk has a vector of the model's dimension, and nothing else is stored.
bool holds_model_vectors_of(app::AppState& state, std::vector<std::int64_t> chunks) {
    std::ranges::sort(chunks);
    return state.pipeline->vector_store->read([&](const VectorStore& store) {
        std::vector<std::int64_t> stored(store.chunk_ids().begin(), store.chunk_ids().end());
        std::ranges::sort(stored);
        return store.dimension() == kModelDimension && store.is_matrix() && stored == chunks;
    });
}

// The vector files set aside under `prefix`, without their journals.
std::vector<fs::path> set_aside(const fs::path& data, std::string_view prefix) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(data)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(prefix) && !name.ends_with(".journal")) found.push_back(entry.path());
    }
    return found;
}

std::string file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

bool saved_with(const fs::path& path, std::size_t entries) {
    auto saved = semantic::vector_store::load_vector_store(path, test::test_key());
    return saved && saved->dimension() == kModelDimension && saved->size() == entries;
}

// Six notes indexed by a first launch, every chunk's vector saved.
struct IndexedNotes {
    test::TempDir appdata, folder;
    std::vector<std::int64_t> chunks;
    fs::path vectors;
};

void index_notes(DefaultModelHub& hub, IndexedNotes& notes) {
    for (int i = 0; i < 6; ++i) {
        test::write_file(notes.folder.path() / fmt::format("note_{}.txt", i),
                         fmt::format("note {} on the orchard budget and the spring planting", i));
    }
    test::Desktop first(notes.appdata.path(), {.text_embedder = hub.loader()});
    ASSERT_TRUE(first.set_up());
    ASSERT_TRUE(first.call("add_folder", {{"path", notes.folder.path().string()}}).get());
    ASSERT_TRUE(test::eventually(
        [&] {
            notes.chunks = chunk_ids(*first.state().db);
            return notes.chunks.size() >= 6 && holds_model_vectors_of(first.state(), notes.chunks);
        },
        120s));
    notes.vectors = first.data_dir() / "vectors.bin";
    ASSERT_TRUE(
        test::eventually([&] { return saved_with(notes.vectors, notes.chunks.size()); }, 60s));
}

class ForeignVectorFile : public testing::TestWithParam<ForeignFile> {};

TEST_P(ForeignVectorFile, IsSetAsideAndEveryChunkIsEmbeddedAgain) {
    const ForeignFile& foreign = GetParam();
    DefaultModelHub hub;
    IndexedNotes notes;
    ASSERT_NO_FATAL_FAILURE(index_notes(hub, notes));
    const auto& [appdata, folder, chunks, vectors] = notes;
    foreign.write(vectors, chunks);
    const std::string foreign_bytes = file_bytes(vectors);
    const auto foreign_journal = semantic::vector_store::journal_path(vectors);
    const std::string foreign_journal_bytes =
        fs::exists(foreign_journal) ? file_bytes(foreign_journal) : "";

    test::Desktop later(appdata.path(), {.text_embedder = hub.loader()});
    ASSERT_TRUE(later.set_up());
    EXPECT_TRUE(
        test::eventually([&] { return holds_model_vectors_of(later.state(), chunks); }, 120s));
    const auto aside = set_aside(later.data_dir(), foreign.aside_prefix);
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(file_bytes(aside[0]), foreign_bytes);
    const auto kept_journal = semantic::vector_store::journal_path(aside[0]);
    EXPECT_EQ(fs::exists(kept_journal) ? file_bytes(kept_journal) : "", foreign_journal_bytes);
    // The file written since holds the new vectors.
    EXPECT_TRUE(test::eventually([&] { return saved_with(vectors, chunks.size()); }, 60s));
}

// The model that could not be fetched at start-up arrives through a retry:
// the store it finds is made to fit it as at start-up.
TEST(ForeignVectorFileLater, IsSetAsideWhenTheModelArrivesThroughARetry) {
    DefaultModelHub hub;
    test::TempDir appdata, folder;
    test::write_file(folder.path() / "note.txt", "a note on the orchard budget");
    const fs::path vectors = appdata.path() / "com.quillstone.app" / "vectors.bin";
    test::Desktop desktop(appdata.path(), {.text_embedder = hub.loader_once_arrived()});
    ASSERT_TRUE(desktop.set_up());
    ASSERT_TRUE(desktop.call("add_folder", {{"path", folder.path().string()}}).get());
    ASSERT_TRUE(desktop.wait_for([](const test::RecordedEvent& event) {
        return event.name == "model-status" && event.payload == "failed";
    }));
    std::vector<std::int64_t> chunks;
    ASSERT_TRUE(
        test::eventually([&] { return !(chunks = chunk_ids(*desktop.state().db)).empty(); }));
    // An older store of 3-value vectors, as if it had been there at start-up.
    desktop.state().pipeline->vector_store->write([&](VectorStore& store) {
        store = VectorStore(3);
        store.add({chunks.front(), 1, std::vector<float>(3, 0.5f)});
    });
    ASSERT_TRUE(desktop.state().pipeline->vector_store->save());

    hub.arrived = true;
    auto retried = desktop.call("retry_model_download", {{"modelKey", "embedder"}}).get();
    ASSERT_TRUE(retried) << retried.error().message();
    EXPECT_TRUE(
        test::eventually([&] { return holds_model_vectors_of(desktop.state(), chunks); }, 60s));
    EXPECT_EQ(set_aside(desktop.data_dir(), "vectors.bin.other-dimension-").size(), 1u);
}

TEST(ForeignJournalSegment, WithAVectorOfAnotherLengthIsLeftOutKeepingTheFile) {
    DefaultModelHub hub;
    IndexedNotes notes;
    ASSERT_NO_FATAL_FAILURE(index_notes(hub, notes));
    auto store = semantic::vector_store::load_vector_store(notes.vectors, test::test_key());
    ASSERT_TRUE(store && store->saved_file());
    store->add({notes.chunks.front(), 1, std::vector<float>(3, 0.5f)});
    ASSERT_TRUE(semantic::vector_store::append_changes(
        *store->saved_file(), semantic::vector_store::collect_changes(*store), test::test_key()));

    test::Desktop later(notes.appdata.path(), {.text_embedder = hub.loader()});
    ASSERT_TRUE(later.set_up());
    EXPECT_TRUE(set_aside(later.data_dir(), "vectors.bin.").empty());
    EXPECT_TRUE(holds_model_vectors_of(later.state(), notes.chunks));
}

INSTANTIATE_TEST_SUITE_P(
    Files, ForeignVectorFile,
    testing::Values(ForeignFile{"OfAnotherDimension",
                                [](const fs::path& path, const std::vector<std::int64_t>& chunks) {
                                    save_store(path, chunks, 3, 3);
                                },
                                "vectors.bin.other-dimension-"},
                    ForeignFile{"WithVectorsOfAnotherLength",
                                [](const fs::path& path, const std::vector<std::int64_t>& chunks) {
                                    save_store(path, chunks, kModelDimension, 3);
                                },
                                "vectors.bin.other-dimension-"}),
    [](const testing::TestParamInfo<ForeignFile>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace app_lib
