// The indexing pipeline: what every road a file arrives by shares (a folder
// run, a watcher batch, a sweep, the scanned-PDF pass, the vector fill): the
// database, the two vector stores (each knows its file), the slots of the
// models that embed and enrich files, the extraction service, the locks that
// writers of one file share, and the switch and last progress record of all
// indexing work. Set-up builds one and holds it for the life of the process;
// every road borrows it and reads a model's slot when it uses the model, so a
// model installed or removed meanwhile reaches work under way at its next
// file. Beside it, the options in which those roads differ, the one value a
// road keeps of its own.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>

#include "db/database.h"
#include "db/index_changed.h"
#include "indexer/extraction_job.h"
#include "indexer/indexing_control.h"
#include "indexer/path_locks.h"
#include "indexer/records.h"
#include "indexer/vector_claims.h"
#include "lib/error.h"
#include "lib/runtime.h"
#include "semantic/media_models.h"
#include "semantic/model_slot.h"
#include "semantic/shared_vector_store.h"
#include "semantic/text_embedder.h"

namespace app_lib::indexer {

struct IndexingLimits {
    // A file whose extraction takes longer is skipped and its extraction ended.
    std::chrono::milliseconds extraction_timeout = std::chrono::seconds(60);
    // The longest silence of background work's progress records while it works.
    std::chrono::milliseconds progress_every = std::chrono::seconds(2);
};

struct IndexingPipeline {
    std::shared_ptr<db::Database> db;
    std::shared_ptr<semantic::SharedVectorStore> vector_store;
    std::shared_ptr<semantic::SharedVectorStore> clip_vector_store;
    // Empty slots: files are indexed without that model's work (chunks
    // without vectors, images without captions or image vectors, audio
    // without transcripts, no pre-computed summaries).
    semantic::TextEmbedderSlot embedder;
    semantic::ModelSlot<semantic::ImageEmbedder> clip_embedder;
    semantic::ModelSlot<semantic::ImageCaptioner> captioner;
    semantic::ModelSlot<semantic::SpeechTranscriber> transcriber;
    // Writes the file summaries that runs on the `max` profile pre-compute.
    semantic::ModelSlot<semantic::FileSummarizer> llm;
    // Shared by every road; none in runs that write alone.
    std::shared_ptr<PathLocks> path_locks;
    // Shared by every road and the passes over chunks without vectors; none
    // in runs that embed alone.
    std::shared_ptr<VectorClaims> vector_claims;
    // Extracts files and reads images by OCR; the program's extracts in
    // worker processes (worker_process_extraction). Set before any road
    // starts; a run needs it.
    std::shared_ptr<FileExtraction> extraction;
    // Brings the search up to what a run stored before the run says it is
    // complete; none where nothing searches.
    std::shared_ptr<db::IndexChangedHook> index_changed;
    // Pause and stop of all indexing work, set by the indexing commands.
    std::shared_ptr<IndexingSwitch> indexing_control = std::make_shared<IndexingSwitch>();
    // The record that tells where indexing stands; empty until work reports.
    std::shared_ptr<LastProgress> last_progress = std::make_shared<LastProgress>();
    // Text embedder loads under way or about to start (index_queue::TextEmbedderLoad).
    std::shared_ptr<std::atomic<int>> text_embedder_loads = std::make_shared<std::atomic<int>>(0);

    // Runs extraction, captions and batch embedding; outlives the pipeline.
    runtime::Runtime* runtime = nullptr;
    IndexingLimits limits{};
};

// What differs between the roads a file arrives by (file_indexer.h); the
// rest of indexing a file is the same for all of them.
//
//                       folder run                 watcher, sweep, scanned PDFs
//   unchanged content   left alone                 the sweep: left alone; the
//                                                  others extract it again
//   OCR of images       yes                        yes
//   captions            unless the profile is lite left to the next folder run
//   transcripts,        yes                        left to the next folder run
//   image vectors
//   summaries           on the max profile         never
//
// Whether unchanged content is left alone is the caller's: it hands over what
// the index holds of the file.
struct IndexFileOptions {
    // The model work of a folder run: image captions, audio transcripts and
    // image vectors. A road that leaves it out (a changed file should not wait
    // for a model) marks a file that would have had some, and the next folder
    // run indexes that file again.
    bool model_work = true;
    bool captions = true;    // with model_work
    bool summaries = false;  // pre-computed file summaries
};

// A single changed file's: the watcher's, the sweep's, the scanned-PDF pass's.
inline constexpr IndexFileOptions kChangedFileOptions{.model_work = false, .captions = false};

}  // namespace app_lib::indexer
