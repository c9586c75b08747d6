#include "support/tiny_embedder.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "support/test_model.h"

namespace app_lib::test {

indexer::embedder::EmbedderHandle tiny_embedder() {
    static const auto handle = [] {
        static TempDir folder;
        TestModelSpec spec;
        spec.vocab_size = 400;
        spec.hidden_size = kTinyEmbedderDimension;
        spec.tokenizer_json =
            std::filesystem::path(QS_FIXTURES_DIR) / "tokenizer" / "bert_wordpiece.json";
        EXPECT_TRUE(write_test_model(folder.path(), spec));
        return indexer::embedder::make_embedder_handle(
            indexer::embedder::load_custom_embedder(folder.path().string(), true).value());
    }();
    return handle;
}

}  // namespace app_lib::test
