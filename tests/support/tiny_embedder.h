// Tiny text embedders with random weights (a WordPiece vocabulary of 400),
// written once per test program and size and loaded by the real loader, for
// tests that need a loaded model in the application's slot.
#pragma once

#include <cstddef>
#include <filesystem>

#include "semantic/embedder/embedder.h"

namespace app_lib::test {

inline constexpr std::size_t kTinyEmbedderDimension = 32;
// The size of the application's text store, for tests through its real set-up.
inline constexpr std::size_t kStoreEmbedderDimension = 384;

// The folder of the model whose vectors have `dimension` values, written once
// per test program.
const std::filesystem::path& tiny_embedder_folder(std::size_t dimension = kTinyEmbedderDimension);
// The model of kTinyEmbedderDimension loaded once, shared by every caller.
semantic::embedder::EmbedderHandle tiny_embedder();

}  // namespace app_lib::test
