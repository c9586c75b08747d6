// A tiny text embedder with random weights (hidden size 32, a WordPiece
// vocabulary of 400), written once per test program and loaded by the real
// loader, for tests that need a loaded model in the application's slot.
#pragma once

#include <cstddef>
#include <filesystem>

#include "indexer/embedder/embedder.h"

namespace app_lib::test {

inline constexpr std::size_t kTinyEmbedderDimension = 32;

// The model's folder, written once per test program.
const std::filesystem::path& tiny_embedder_folder();
// The model loaded once, shared by every caller.
indexer::embedder::EmbedderHandle tiny_embedder();

}  // namespace app_lib::test
