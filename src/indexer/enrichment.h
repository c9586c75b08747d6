// Media enrichment of one file in a folder run. Before chunking, an image gets
// a caption (unless the profile turns captions off) and the text OCR finds in
// it, an audio file a transcript; the texts join the extracted text and the
// metadata records what was added. After the file is stored, an image gets
// its image vector. Every failure is printed and the file goes on without it.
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
                                       EnrichedContent content, bool captions_allowed,
                                       IndexingPipeline& pipeline);

void enrich_after_storing(const FileNameParts& name, const std::filesystem::path& path,
                          std::int64_t file_id, IndexingPipeline& pipeline);

}  // namespace app_lib::indexer
