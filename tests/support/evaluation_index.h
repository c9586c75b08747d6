// A data folder as the desktop program leaves it, for the evaluation
// programs: a generated folder of small files indexed with the tiny text model
// (recorded as the custom model), the text vector file saved beside the
// database, and a loopback hub serving a tiny reranker and a scripted
// language model, so that every stage of the programs runs for real.
#pragma once

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "evaluation/startup.h"
#include "support/recording_app.h"
#include "support/test_llm.h"

namespace app_lib::test {

struct EvaluationIndex {
    // `files`: name and text of each file of the indexed folder.
    EvaluationIndex(const std::vector<std::pair<std::string, std::string>>& files,
                    const LlmScript& script);

    const std::filesystem::path& data_dir() const { return app.database.dir.path(); }

    TestLlmHub hub;
    TestApp app;
    TempDir corpus, reranker_model;
};

// One program run in this process: its streams and its exit status.
struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

using ProgramMain = int (*)(std::span<const std::string>, const evaluation::ToolEnvironment&);
// Runs `tool` with `args` over `data_dir` under the test key.
ToolRun run_tool(ProgramMain tool, const std::vector<std::string>& args,
                 const std::filesystem::path& data_dir, runtime::Runtime& runtime);

}  // namespace app_lib::test
