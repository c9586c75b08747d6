// Media enrichment of one file. Before chunking, an image gets the text OCR
// finds in it and, with the model work of a folder run, a caption (unless the
// profile turns captions off), an audio file a transcript; the texts join the
// extracted text and the metadata records what was added. After the file is
// stored, the model work gives an image its image vector. Every failure is
// printed and the file goes on without it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "indexer/pipeline.h"
#include "indexer/walker.h"

namespace app_lib::indexer {

struct EnrichedContent {
    std::string text;
    nlohmann::json metadata;  // an object
    std::optional<std::string> caption;
};

EnrichedContent enrich_before_chunking(const FileNameParts& name, const std::filesystem::path& path,
                                       EnrichedContent content, const IndexFileOptions& options,
                                       const IndexingPipeline& pipeline);

// With the model work only.
void enrich_after_storing(const FileNameParts& name, const std::filesystem::path& path,
                          std::int64_t file_id, const IndexingPipeline& pipeline);

// Whether a folder run's model work would add to the file what these options
// leave out, with the models the pipeline holds.
bool leaves_model_work(const FileNameParts& name, const IndexFileOptions& options,
                       const IndexingPipeline& pipeline);

}  // namespace app_lib::indexer
