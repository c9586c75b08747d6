/*
 * Writes small randomly initialised embedding models to temporary folders and loads one for
 * sharing. A map keyed by dimension, guarded by a mutex, keeps each folder alive, so a second
 * request for a size reuses the first one's files.
 */
#include "support/tiny_embedder.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>

#include "support/temp_dir.h"
#include "support/test_model.h"

namespace app_lib::test {

const std::filesystem::path& tiny_embedder_folder(std::size_t dimension) {
    static std::mutex mutex;
    static std::map<std::size_t, std::unique_ptr<TempDir>> folders;
    std::lock_guard lock(mutex);
    auto& folder = folders[dimension];
    if (!folder) {
        folder = std::make_unique<TempDir>();
        TestModelSpec spec;
        spec.vocab_size = 400;
        spec.hidden_size = dimension;
        // The default size, 32, gets two layers; a larger one such as 384 gets one, which limits
        // the weights to write.
        spec.num_hidden_layers = dimension > kTinyEmbedderDimension ? 1 : 2;
        spec.tokenizer_json =
            std::filesystem::path(QS_FIXTURES_DIR) / "tokenizer" / "bert_wordpiece.json";
        EXPECT_TRUE(write_test_model(folder->path(), spec).has_value());
    }
    return folder->path();
}

semantic::embedder::EmbedderHandle tiny_embedder() {
    static const auto handle = semantic::embedder::make_embedder_handle(
        semantic::embedder::load_custom_embedder(tiny_embedder_folder().string(), true).value());
    return handle;
}

}  // namespace app_lib::test
