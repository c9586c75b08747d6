#include "support/tiny_embedder.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "support/test_model.h"

namespace app_lib::test {

const std::filesystem::path& tiny_embedder_folder() {
    static TempDir folder;
    static const bool written = [] {
        TestModelSpec spec;
        spec.vocab_size = 400;
        spec.hidden_size = kTinyEmbedderDimension;
        spec.tokenizer_json =
            std::filesystem::path(QS_FIXTURES_DIR) / "tokenizer" / "bert_wordpiece.json";
        return write_test_model(folder.path(), spec).has_value();
    }();
    EXPECT_TRUE(written);
    return folder.path();
}

indexer::embedder::EmbedderHandle tiny_embedder() {
    static const auto handle = indexer::embedder::make_embedder_handle(
        indexer::embedder::load_custom_embedder(tiny_embedder_folder().string(), true).value());
    return handle;
}

}  // namespace app_lib::test
