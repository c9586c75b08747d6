// The labelled evaluation's corpus: a home folder generated in code (documents
// of every supported type, mails in every transfer encoding, songs and photos
// whose names share common words with questions, noise folders), written
// afresh for each run and never kept in the repository.
#pragma once

#include <filesystem>

namespace app_lib::test::retrieval {

// Writes the folder under `root`, with modification times spread over two
// years. The queries name their expected files by paths relative to `root`.
void write_retrieval_corpus(const std::filesystem::path& root);

// True for a path under one of the noise folders the corpus holds.
bool in_noise_folder(const std::filesystem::path& relative);

}  // namespace app_lib::test::retrieval
