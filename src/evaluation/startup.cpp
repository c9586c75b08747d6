/*
 * Brings up everything an evaluation run needs and frames the run itself. run_program builds the
 * runtime and environment and calls the tool, which calls start_evaluation for its handles and
 * ends through finish_run. Start-up order follows the dependencies: the keys open the database and
 * the vectors, the database names the embedder, the embedder must fit the vectors, and the search
 * engine is built on them last. Missing vectors are only warned about; the other failures end the
 * start-up.
 */
#include "evaluation/startup.h"

#include <exception>
#include <iostream>

#include <fmt/format.h>

#include "lib/log.h"
#include "lib/utf8.h"
#include "platform/data_folder.h"
#include "platform/file_io.h"
#include "search/keyword_index_file.h"
#include "search/search_engine.h"
#include "security/index_key.h"
#include "semantic/vector_store/vector_file.h"

namespace app_lib::evaluation {
namespace {

namespace fs = std::filesystem;
using semantic::vector_store::VectorStore;

constexpr std::string_view kLogDirective = "warn,app_lib=info";
// Models run on the GPU whenever one is present.
constexpr bool kForceCpu = false;

// The stored text vectors, or none (after the warning line) when they cannot be read.
std::optional<VectorStore> load_text_vectors(const ToolEnvironment& env, const ToolTexts& texts,
                                             const fs::path& data_dir,
                                             const security::IndexKey& key) {
    auto store = semantic::vector_store::load_vector_store(
        data_dir / semantic::vector_store::kTextVectorFile, key);
    if (!store) {
        // The warning text is chosen at run time, so fmt cannot check it while compiling; a
        // malformed placeholder in a tool's text would throw here.
        env.err << fmt::format(fmt::runtime(texts.vector_warning), store.error().message()) << '\n';
        return std::nullopt;
    }
    progress(env, texts, fmt::format("loaded {} text vectors", store->size()));
    return std::move(*store);
}

// The model the desktop program indexes with: its custom model folder when
// one is set, else the default model.
Result<semantic::embedder::Embedder> load_configured_embedder(db::Database& db,
                                                              const fs::path& models_dir) {
    auto custom = db.get_setting("custom_model_path");
    // A setting that cannot be read is an error and does not fall back to the default model, which
    // might differ from the one the index was built with.
    if (!custom) return fail(custom.error());
    return semantic::embedder::reload_embedder(models_dir, *custom, kForceCpu);
}

// Runs the warm-up on a blocking worker and waits for it. Because of that wait, the lambdas may
// capture locals by reference, and the cache line is written to the output while this thread
// stands still.
Status warm_keyword_index(const ToolEnvironment& env, search::SearchEngine& engine) {
    auto stats =
        env.runtime
            .spawn_blocking([&] {
                return engine.warm_search_cache([&](std::size_t chunks, std::size_t files) {
                    env.out << fmt::format("[Quillstone] Caching {} chunks + {} files in memory\n",
                                           chunks, files);
                    env.out.flush();
                });
            })
            .get();
    if (!stats) return fail(stats.error().context("warm-up blocking task join"));
    log::info("app_lib::search",
              fmt::format("BM25 cache warmed: {} docs, {:.1f} avg len, {} unique terms",
                          stats->documents, stats->average_length, stats->distinct_terms));
    return {};
}

}  // namespace

void progress(const ToolEnvironment& env, const ToolTexts& texts, std::string_view line) {
    env.err << '[' << texts.name << "] " << line << '\n';
}

Result<EvalHandles> start_evaluation(const ToolEnvironment& env, const ToolTexts& texts,
                                     const std::string& profile) {
    auto data_dir = env.data_dir();
    if (!data_dir) return fail(data_dir.error());
    progress(env, texts, "data dir: " + utf8::path_to_display(*data_dir));
    if (texts.prints_profile) progress(env, texts, "profile: " + profile);

    // Checked before the key is derived, so that a machine without an index
    // touches no credential store.
    const fs::path db_path = *data_dir / "quillstone.db";
    std::error_code error;
    // With the error code passed in, exists() does not throw; a path that cannot be examined
    // counts as absent and gives the same "DB not found" error.
    if (!fs::exists(db_path, error)) {
        return fail("DB not found at {}{}", utf8::path_to_display(db_path), texts.db_missing_tail);
    }
    auto keys = env.index_keys();
    if (!keys) return fail(keys.error());
    auto db = db::open_existing_database(db_path, *keys);
    if (!db) return fail(db.error());
    // An empty optional means that the vectors could not be read. It stays empty until the
    // embedder is loaded, because only then is the size for a substitute store known.
    std::optional<VectorStore> vectors = load_text_vectors(env, texts, *data_dir, keys->current);

    const fs::path models_dir = *data_dir / "models";
    progress(env, texts, "loading embedder\u2026");
    auto embedder = load_configured_embedder(**db, models_dir);
    if (!embedder) return fail(embedder.error().context("load embedder"));
    if (vectors) {
        // Query vectors can be compared only with stored vectors of the same length, so a model of
        // another dimension stops the start-up.
        if (auto fits =
                semantic::embedder::check_embedder_dimension(*embedder, vectors->dimension());
            !fits) {
            return fail(fits.error().context("load embedder"));
        }
    } else {
        // Nothing stored: an empty store of the model's size (384 for the
        // default model), in which semantic search finds nothing.
        vectors.emplace(embedder->dimension);
    }

    // The database, vectors and embedder are moved into the handles here, so later code has to
    // reach them through `handles`. The engine starts as null because it is built from two of
    // these members.
    EvalHandles handles{
        .data_dir = *data_dir,
        .db = std::move(*db),
        .vector_store = std::make_shared<semantic::SharedVectorStore>(std::move(*vectors)),
        .models_dir = models_dir,
        .embedder = semantic::embedder::make_embedder_handle(std::move(*embedder)),
        .reranker = semantic::reranker::new_reranker_state(models_dir, kForceCpu, profile),
        .search_engine = nullptr,
        .llm = llm::new_llm_state(models_dir, kForceCpu, profile),
    };
    // The desktop program's stored keyword index, read and left as it is.
    handles.search_engine = std::make_shared<search::SearchEngine>(
        handles.db, handles.vector_store, nullptr,
        search::KeywordIndexStore{.path = *data_dir / search::kKeywordIndexFile,
                                  .texts_path = *data_dir / search::kChunkTextFile,
                                  .key = keys->current,
                                  .writable = false});
    // The engine gets its query embedder separately from its constructor, through the handle that
    // now owns the loaded model.
    handles.search_engine->reset_query_embedder(semantic::loaded_text_embedder(handles.embedder));

    env.err << texts.warming_line << '\n';
    if (auto warmed = warm_keyword_index(env, *handles.search_engine); !warmed) {
        return fail(warmed.error().context("warm bm25 cache"));
    }
    return handles;
}

Status write_report(const fs::path& path, std::string_view text) {
    // The three steps share one lambda so that a failure in creating, writing or committing gets
    // the same "write <path>" context below.
    auto written = [&]() -> Status {
        auto file = platform::DurableFile::create(path);
        if (!file) return fail(file.error());
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
        if (auto done = file->write({bytes, text.size()}); !done) return done;
        return file->commit();
    }();
    return with_context(std::move(written), "write " + utf8::path_to_display(path));
}

int finish_run(const ToolEnvironment& env, const Status& run) {
    if (run) return 0;
    env.err << "Error: " << run.error().message() << '\n';
    return 1;
}

int run_program(int argc, char** argv, const ToolMain& tool) {
    log::init(kLogDirective);
    std::unique_ptr<runtime::Runtime> runtime;
    try {
        runtime = std::make_unique<runtime::Runtime>();
    } catch (const std::exception& error) {
        std::cerr << "Failed building the Runtime: " << error.what() << '\n';
        return 1;
    }
    // Skips the program's name; with an argc of 0 there is none to skip, and both ends of the
    // range are the same, which gives an empty list.
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    // The environment holds a reference to the runtime, so the runtime has to outlive it and
    // whatever the tool builds from it.
    const ToolEnvironment env{
        .runtime = *runtime,
        .out = std::cout,
        .err = std::cerr,
        .data_dir = platform::resolve_app_data_dir,
        .index_keys = [] { return security::index_keys(security::KeyCreation::read_only); },
    };
    const int status = tool(args, env);
    std::cout.flush();
    // Shut down only after the tool has returned, when the handles local to its main function are
    // already gone.
    runtime->shutdown();
    return status;
}

}  // namespace app_lib::evaluation
