/*
 * Runs models and OCR over one image or audio file and folds what they find into its content. The
 * first stage takes the content by value and returns it enlarged, so that the added words are
 * there when the text is cut into chunks. The second stage needs the id of the stored file,
 * because the image vector is kept under it. Models are looked up in the pipeline at each use, and
 * a model that is not loaded skips its step. A separate check tells whether a run without model
 * work left something for a later one.
 */
#include "indexer/enrichment.h"

#include "indexer/blocking_job.h"
#include "indexer/chunker.h"
#include "indexer/extractor/ocr.h"
#include "lib/log.h"

namespace app_lib::indexer {
namespace {

using log::console;

// The job shares ownership of the captioner and holds its own copy of the path, so it depends on
// no reference from this frame. The call still waits for the job's end.
std::optional<std::string> caption_of(const FileNameParts& name, const std::filesystem::path& path,
                                      std::shared_ptr<semantic::ImageCaptioner> captioner,
                                      runtime::Runtime& runtime) {
    auto job = spawn_result_job(runtime, [captioner = std::move(captioner), path] {
        return captioner->caption_image(path);
    });
    auto outcome = job.get();
    // Two results are nested here: the outer one fails when the job itself broke down, the inner
    // one when the captioner reported an error.
    if (!outcome) {
        console(fmt::format("Moondream caption task panicked for {}: {}", name.name,
                            outcome.error().message()));
        return std::nullopt;
    }
    if (!*outcome) {
        console(fmt::format("Moondream caption failed for {}: {}", name.name,
                            outcome->error().message()));
        return std::nullopt;
    }
    console(fmt::format("Moondream caption for {}: {}", name.name, **outcome));
    return std::move(**outcome);
}

void add_transcript(const FileNameParts& name, const std::filesystem::path& path,
                    semantic::SpeechTranscriber& transcriber, EnrichedContent& content) {
    auto transcript = transcriber.transcribe_audio_file(path);
    if (!transcript) {
        console(fmt::format("Whisper failed for {}: {}", name.name, transcript.error().message()));
        return;
    }
    // A blank transcript adds neither text nor flag, so `has_transcript` implies that words were
    // really appended.
    if (is_blank(*transcript)) return;
    console(fmt::format("Whisper transcribed {} ({} chars)", name.name, transcript->size()));
    content.text += " Transcript: " + *transcript;
    content.metadata["has_transcript"] = true;
}

// Dereferences `pipeline.extraction`, so the caller must have checked that it is set.
void add_ocr_text(const FileNameParts& name, const std::filesystem::path& path,
                  const IndexingPipeline& pipeline, EnrichedContent& content) {
    auto text = pipeline.extraction->ocr_image(path, pipeline.limits.extraction_timeout);
    if (!text) {
        console(fmt::format("OCR failed for {}: {}", name.name, text.error().message()));
        return;
    }
    if (is_blank(*text)) return;
    console(fmt::format("OCR extracted {} chars from {}", text->size(), name.name));
    content.text += " OCR text: " + *text;
    content.metadata["has_ocr"] = true;
}

}  // namespace

EnrichedContent enrich_before_chunking(const FileNameParts& name, const std::filesystem::path& path,
                                       EnrichedContent content, const IndexFileOptions& options,
                                       const IndexingPipeline& pipeline) {
    const bool image = is_image_extension(name.extension);
    if (image && options.model_work && options.captions) {
        if (auto captioner = pipeline.captioner.get())
            content.caption = caption_of(name, path, std::move(captioner), *pipeline.runtime);
        if (content.caption) {
            // The caption goes in front of the extracted text, whereas transcript and OCR text go
            // behind it. For cat.png with blank text, caption "a cat" and OCR result "HELLO", the
            // outcome is "Image: cat.png AI description: a cat OCR text: HELLO"; the file name is
            // put in only when there was no text.
            content.text = is_blank(content.text)
                               ? "Image: " + name.name + " AI description: " + *content.caption
                               : "AI description: " + *content.caption + " " + content.text;
        }
    }
    if (is_audio_extension(name.extension) && options.model_work) {
        if (auto transcriber = pipeline.transcriber.get())
            add_transcript(name, path, *transcriber, content);
    }
    // OCR does not depend on `model_work`, so a run without the models still gets this text.
    if (image && extractor::is_ocr_image(path) && pipeline.extraction) {
        add_ocr_text(name, path, pipeline, content);
    }
    if (content.caption) content.metadata["ai_caption"] = *content.caption;
    return content;
}

// Takes no options and so cannot check `model_work` itself; the caller decides whether to call it.
void enrich_after_storing(const FileNameParts& name, const std::filesystem::path& path,
                          std::int64_t file_id, const IndexingPipeline& pipeline) {
    if (!is_image_extension(name.extension)) return;
    const auto clip_embedder = pipeline.clip_embedder.get();
    console(fmt::format("Image file detected: {} (ext: {}, clip: {})", name.name, name.extension,
                        clip_embedder != nullptr));
    if (!clip_embedder) return;
    auto vector = clip_embedder->embed_image(path);
    if (!vector) {
        console(fmt::format("CLIP failed for {}: {}", name.name, vector.error().message()));
        return;
    }
    if (pipeline.clip_vector_store) {
        const bool added =
            pipeline.clip_vector_store->write([&](semantic::vector_store::VectorStore& store) {
                // Compared inside the write callback, so the size is checked against the very
                // store that would receive the vector. A mismatch leaves the store unchanged.
                if (vector->size() != store.dimension()) return false;
                store.add({0, file_id, *vector});
                return true;
            });
        if (!added) {
            console(
                fmt::format("CLIP failed for {}: an image vector of {} values does not fit the "
                            "image vector store",
                            name.name, vector->size()));
            return;
        }
    }
    console("CLIP embedded: " + name.name);
}

bool leaves_model_work(const FileNameParts& name, const IndexFileOptions& options,
                       const IndexingPipeline& pipeline) {
    if (options.model_work) return false;
    // Either model is enough, since each adds something of its own. OCR does not count, because it
    // runs without the model work too.
    if (is_image_extension(name.extension))
        return pipeline.captioner.get() || pipeline.clip_embedder.get();
    return is_audio_extension(name.extension) && pipeline.transcriber.get();
}

}  // namespace app_lib::indexer
