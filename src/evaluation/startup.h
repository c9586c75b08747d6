// The start-up the three evaluation programs share: after a program has read
// its command line it opens the desktop program's data folder without changing
// it (database, text vectors), loads the text embedder the desktop program is
// configured with, prepares the reranker and the language model (both load on
// first use) and builds a search engine with its keyword index warmed. Also
// the frame every program runs in: its console streams, its runtime, and the
// "Error: " line that ends a failed run.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "db/database.h"
#include "lib/error.h"
#include "lib/runtime.h"
#include "llm/llm_state.h"
#include "search/search_engine.h"
#include "security/index_key.h"
#include "semantic/embedder/embedder.h"
#include "semantic/reranker/reranker.h"
#include "semantic/shared_vector_store.h"

namespace app_lib::evaluation {

// What a program runs with; the real one (program_environment) reads the
// process's data folder and index key, tests give their own.
struct ToolEnvironment {
    runtime::Runtime& runtime;
    std::ostream& out;  // traces, and what a run prints for the user to read
    std::ostream& err;  // progress lines and errors
    std::function<Result<std::filesystem::path>()> data_dir;
    // The index keys, read without ever creating one (the desktop program does).
    std::function<Result<security::IndexKeys>()> index_keys;
};

// The texts in which the programs' start-ups differ.
struct ToolTexts {
    std::string_view name;             // "stylebench", printed as the prefix "[name] "
    std::string_view db_missing_tail;  // after "DB not found at <path>"
    std::string_view vector_warning;   // "{}" stands for the load error
    std::string_view warming_line;
    bool prints_profile = false;
};

struct EvalHandles {
    std::filesystem::path data_dir;
    std::shared_ptr<db::Database> db;
    std::shared_ptr<semantic::SharedVectorStore> vector_store;
    std::filesystem::path models_dir;
    semantic::embedder::EmbedderHandle embedder;
    semantic::reranker::RerankerState reranker;
    std::shared_ptr<search::SearchEngine> search_engine;
    llm::LlmState llm;
};

// "[name] " and the line, to the error stream.
void progress(const ToolEnvironment& env, const ToolTexts& texts, std::string_view line);

// The start-up in order; its error ends the program's run.
Result<EvalHandles> start_evaluation(const ToolEnvironment& env, const ToolTexts& texts,
                                     const std::string& profile);

// Writes a report or log in one piece: a new file of a unique name beside
// `path`, then renamed over it, so that no link at `path` is followed and a
// failed write leaves any earlier file whole. The folder must exist.
Status write_report(const std::filesystem::path& path, std::string_view text);

// A run's exit status: 0 after success, else 1 after the line "Error: " and the error.
int finish_run(const ToolEnvironment& env, const Status& run);

// One program's work after its command line: the arguments without the
// program's name; returns the exit status.
using ToolMain = std::function<int(std::span<const std::string> args, const ToolEnvironment& env)>;

// The programs' entry point: logging, a runtime, the process's streams, data
// folder and index key, then `tool` on the arguments.
int run_program(int argc, char** argv, const ToolMain& tool);

}  // namespace app_lib::evaluation
