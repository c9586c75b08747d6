// The models that enrich files beyond their extracted text, as the indexing
// pipeline reaches them: the image captioner, the speech transcriber, the
// image embedder and the language model's file summaries. Each is held as a
// shared handle that stays empty while no such model is loaded; the pipeline
// then indexes without that enrichment.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.h"

namespace app_lib::semantic {

class ImageCaptioner {
  public:
    virtual ~ImageCaptioner() = default;
    // Blocking, for the blocking pool; loads the model again after an unload.
    // An unusable caption is an error.
    virtual Result<std::string> caption_image(const std::filesystem::path& image) = 0;
    // Frees the loaded model; the next caption loads it again. A captioner that
    // holds no model of its own has nothing to free.
    virtual void unload() {}
};

class SpeechTranscriber {
  public:
    virtual ~SpeechTranscriber() = default;
    virtual Result<std::string> transcribe_audio_file(const std::filesystem::path& audio) = 0;
};

class ImageEmbedder {
  public:
    virtual ~ImageEmbedder() = default;
    virtual Result<std::vector<float>> embed_image(const std::filesystem::path& image) = 0;
};

// The text side of the image-text model, for searching images by text. An
// image embedder without it gives the search no image channel.
class ImageQueryEmbedder {
  public:
    virtual ~ImageQueryEmbedder() = default;
    virtual Result<std::vector<float>> embed_query_text(std::string_view text) = 0;
};

class FileSummarizer {
  public:
    virtual ~FileSummarizer() = default;
    // Whether file summaries are switched on in the settings.
    virtual bool summaries_enabled() = 0;
    // Writes the file's one-line summary unless it has one already.
    virtual Status generate_file_summary(std::int64_t file_id) = 0;
};

}  // namespace app_lib::semantic
