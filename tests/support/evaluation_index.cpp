/*
 * Prepares a small index on disk and runs evaluation programs over it in the test process. The
 * constructor serves the reranker, writes the files, installs the embedder, indexes the folder and
 * then saves the vectors; the order counts, since indexing needs files and embedder, and the
 * vector file is written from the filled store. run_tool() gives a program that folder, string
 * streams and the test key.
 */
#include "support/evaluation_index.h"

#include <gtest/gtest.h>

#include "app/text_model.h"
#include "semantic/reranker/reranker.h"
#include "semantic/vector_store/vector_file.h"
#include "support/db_test_database.h"
#include "support/test_model.h"
#include "support/tiny_embedder.h"
#include "support/zip_fixture.h"

namespace app_lib::test {

namespace fs = std::filesystem;

namespace {

// ASSERT_TRUE returns from this helper alone, so after a failed write the test is marked failed
// but the constructor goes on. It needs a function returning void, which is why the constructor
// itself uses EXPECT_TRUE.
void serve_tiny_reranker(HubServer& server, const fs::path& folder) {
    TestModelSpec spec;
    spec.kind = TestModelKind::XlmRobertaClassifier;
    spec.vocab_size = 400;
    spec.max_position_embeddings = 514;
    spec.type_vocab_size = 1;
    spec.pad_token_id = 1;
    spec.tokenizer_json = fs::path(QS_FIXTURES_DIR) / "tokenizer" / "xlmr_unigram.json";
    ASSERT_TRUE(write_test_model(folder, spec));
    server.serve_folder(std::string(semantic::reranker::kRerankerRepo), "main",
                        std::string(40, 'e'), folder);
}

}  // namespace

EvaluationIndex::EvaluationIndex(const std::vector<std::pair<std::string, std::string>>& files,
                                 const LlmScript& script)
    : hub(script), app(kTinyEmbedderDimension) {
    serve_tiny_reranker(hub.server(), reranker_model.path());
    for (const auto& [name, text] : files) write_file(corpus.path() / name, text);
    app::install_text_embedder(app.state(), tiny_embedder());
    EXPECT_TRUE(app.state().db->set_setting("custom_model_path", tiny_embedder_folder().string()));
    EXPECT_TRUE(app.index_folder(corpus.path()));
    // The programs read the database's folder, not the app's own.
    EXPECT_TRUE(app.state().pipeline->vector_store->read(
        [&](const semantic::vector_store::VectorStore& store) {
            return semantic::vector_store::write_vector_file(
                store, data_dir() / semantic::vector_store::kTextVectorFile, test_key());
        }));
}

ToolRun run_tool(ProgramMain tool, const std::vector<std::string>& args, const fs::path& data_dir,
                 runtime::Runtime& runtime) {
    std::ostringstream out, err;
    // The environment refers to the local streams and the caller's runtime, so the tool must not
    // use it after returning. Folder and key are given as functions that the tool calls when it
    // wants them.
    const evaluation::ToolEnvironment env{
        .runtime = runtime,
        .out = out,
        .err = err,
        .data_dir = [data_dir]() -> Result<fs::path> { return data_dir; },
        .index_keys = []() -> Result<security::IndexKeys> {
            return security::IndexKeys{test_key(), {}};
        },
    };
    ToolRun run;
    // A tool's failure is not turned into a test failure here: the caller checks the status and
    // both texts.
    run.status = tool(args, env);
    run.out = out.str();
    run.err = err.str();
    return run;
}

}  // namespace app_lib::test
