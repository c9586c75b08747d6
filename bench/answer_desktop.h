// The program as the desktop benchmarks run it, with the models of the shapes
// users run: folders of notes in a fixed vocabulary, the default-shape text
// embedder, the balanced profile's decoder and reranker in the model cache,
// and a folder indexed to its last vector. Shared by bench_memory and
// bench_question.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "hub/cache_layout.h"
#include "llm/registry.h"
#include "semantic/embedder/embedder.h"
#include "semantic/reranker/reranker.h"
#include "stored_counts.h"
#include "support/desktop_setup.h"
#include "support/published_model_files.h"
#include "support/test_decoder.h"
#include "support/test_model.h"
#include "support/zip_fixture.h"

namespace app_lib::bench {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Sentences of a fixed vocabulary, so that searches find what was indexed.
class Sentences {
  public:
    std::string text(std::size_t words) {
        static constexpr const char* kWords[] = {
            "orchard", "budget",  "meeting", "harvest", "invoice",  "garden", "planting",
            "river",   "report",  "summer",  "winter",  "contract", "ledger", "bridge",
            "lantern", "copper",  "meadow",  "station", "letter",   "forest", "market",
            "council", "quarter", "engine",  "archive", "harbour",  "school", "village"};
        std::string out;
        for (std::size_t i = 0; i < words; ++i) {
            out += kWords[pick_(random_)];
            out += i % 12 == 11 ? ". " : " ";
        }
        return out;
    }

  private:
    std::mt19937 random_{7};
    std::uniform_int_distribution<std::size_t> pick_{0, 27};
};

inline void write_notes(const fs::path& folder, std::size_t count, std::size_t words) {
    Sentences sentences;
    for (std::size_t i = 0; i < count; ++i) {
        const fs::path part = folder / fmt::format("part_{:02}", i / 500);
        fs::create_directories(part);
        test::write_file(part / fmt::format("note_{:05}.txt", i), sentences.text(words));
    }
}

// Counted, not read: what the harness reads would count in the memory
// benchmark's figures as the program's.
inline bool indexed(app::AppState& state, const std::string& path, bool with_vectors) {
    auto folders = state.db->list_folders();
    if (!folders) return false;
    const bool done = std::ranges::any_of(*folders, [&](const db::FolderRow& row) {
        return row.path == path && row.fully_indexed_at && !row.indexing_in_progress;
    });
    return done && (!with_vectors || stored_vectors(state) == stored_chunks(*state.db));
}

// Every file stored and, unless no text model is loaded, every chunk's vector.
inline bool index_folder(test::Desktop& desktop, const fs::path& folder, bool with_vectors = true) {
    if (!desktop.call("add_folder", {{"path", folder.string()}}).get()) return false;
    const auto deadline = std::chrono::steady_clock::now() + 60min;
    while (!indexed(desktop.state(), folder.string(), with_vectors)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(1s);  // a second late at most, and no load of its own
    }
    return true;
}

inline bool wait_for_text_model(test::Desktop& desktop) {
    return desktop.wait_for(
        [](const test::RecordedEvent& event) {
            return event.name == "model-status" && event.payload == "ready";
        },
        10min);
}

// Writes a model as the cached snapshot of `repo_id` at "main".
inline fs::path snapshot_folder(const fs::path& models, std::string_view repo_id) {
    const std::string commit(40, 'b');
    std::string folder = "models--" + std::string(repo_id);
    for (std::size_t slash; (slash = folder.find('/')) != std::string::npos;)
        folder.replace(slash, 1, "--");
    if (!hub::RepoCache(models, repo_id).write_ref("main", commit)) std::abort();
    return models / folder / "snapshots" / commit;
}

// The default-shape text embedder, in a folder of its own.
inline void write_embedder(const fs::path& folder) {
    if (auto written = test::write_default_shaped_embedder(folder); !written) {
        std::fprintf(stderr, "%s\n", written.error().message().c_str());
        std::exit(1);
    }
}

// The program as the scenarios run it, with the text embedder in `model`.
inline test::DesktopOptions desktop_options(const fs::path& model) {
    return {.blocking_threads = std::max(2u, std::thread::hardware_concurrency()),
            .text_embedder = [model] {
                return semantic::embedder::load_custom_embedder(model.string(), true);
            }};
}

// The models of the balanced profile in the data folder's cache: the 3B
// decoder with its tokenizer and the reranker. Written by a child process, so
// that none of what the writing takes counts here.
inline bool place_answer_models(const fs::path& models, const test::TestDecoderSpec& decoder) {
    const pid_t child = ::fork();
    if (child == 0) {
        const llm::LlmModelSpec& spec = *llm::find_llm_model("qwen2.5-3b-q4");
        const fs::path gguf = snapshot_folder(models, spec.repo_id) / *spec.gguf_filename;
        fs::create_directories(gguf.parent_path());
        const bool written =
            test::write_decoder_gguf(gguf, decoder.config, test::random_decoder_tensors(decoder))
                .has_value();
        const fs::path tokenizer = snapshot_folder(models, *spec.tokenizer_repo_id);
        fs::create_directories(tokenizer);
        test::write_file(tokenizer / "tokenizer.json", test::qwen_tokenizer().dump());
        test::TestModelSpec reranker = test::reranker_shape(8'192);
        reranker.tokenizer_json = fs::path(QS_FIXTURES_DIR) / "tokenizer" / "xlmr_unigram.json";
        const bool reranker_written =
            test::write_test_model(snapshot_folder(models, semantic::reranker::kRerankerRepo),
                                   reranker)
                .has_value();
        ::_exit(written && reranker_written ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace app_lib::bench
