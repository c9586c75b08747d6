// When a folder counts as fully indexed. After a complete folder run it is,
// at once, when no text embedder is loaded or on its way; otherwise only once
// every chunk of it has its vector. A folder whose chunks still wait for them
// (the model was still loading, or some chunks failed) stays marked in
// progress and waits here, and the vector pass that gives them their vectors
// marks it; a restart queues it again. A folder whose run could not store
// every file for want of room stays in progress too, and is run again once
// the data folder's disk has room; so do the vectors a fill could not save.
// The watcher is attached to a complete folder when both its own and the
// global watcher switch are on.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "db/database.h"
#include "indexer/pipeline.h"
#include "lib/poison_lock.h"
#include "lib/runtime.h"
#include "semantic/shared_vector_store.h"

namespace app_lib::index_queue {

class FileWatcher;
class IndexQueue;

// A text embedder load under way or about to start, for as long as one lives
// (the start-up task's load, a model command's), counted in `loads`. Its end
// wakes the queue worker, which then completes the folders that no longer
// wait for a model.
class TextEmbedderLoad {
  public:
    TextEmbedderLoad(std::shared_ptr<std::atomic<int>> loads, std::shared_ptr<IndexQueue> queue);
    TextEmbedderLoad(TextEmbedderLoad&& other) noexcept;
    TextEmbedderLoad& operator=(TextEmbedderLoad&&) = delete;
    ~TextEmbedderLoad();

  private:
    std::shared_ptr<std::atomic<int>> loads_;
    std::shared_ptr<IndexQueue> queue_;
};

// What the completion of folders reads beside the pipeline (its text
// embedder, its loads under way and the text vectors).
struct CompletionHandles {
    std::shared_ptr<indexer::IndexingPipeline> pipeline;
    // Empty until start-up creates the watcher. Not held: the watcher's loop
    // holds the completion (through the vector fill), and a held slot would
    // keep the watcher, and its threads, alive after the application.
    std::weak_ptr<PoisonLock<std::unique_ptr<FileWatcher>>> watcher;
    std::filesystem::path data_dir;  // where the database and the vector files are
    // Woken when work begins to wait for room: its worker looks at the disk.
    std::shared_ptr<IndexQueue> index_queue;
};

// The completion of one application's folders, built once in set-up and held
// by the queue worker and the vector fill. It attaches the watcher on
// `runtime`, which outlives it.
class FolderCompletion {
  public:
    FolderCompletion(CompletionHandles handles, runtime::Runtime& runtime)
        : handles_(std::move(handles)), runtime_(runtime) {}

    enum class Outcome { fully_indexed, awaiting_vectors };

    // A run of the folder begins: it decides anew whether the folder waits,
    // and the folder is watched from now on (on the caller's thread, before
    // the walk) when its watcher switch is on.
    void run_started(const std::string& folder);
    // After a complete folder run: marks the folder fully indexed, or lets it
    // wait for its vectors (the caller then asks for the vector pass), and
    // attaches the watcher to it.
    Outcome complete(const std::string& folder);
    // Marks each waiting folder whose chunks all have vectors now, or every one
    // of them once no text embedder is loaded or coming. After each vector pass
    // and whenever the queue worker is idle.
    void settle_awaiting();
    // After a run that could not store every file: the folder is fully
    // indexed no more (an earlier run may have marked it) but in progress,
    // which the next launch resumes, and is listed so even when the disk
    // refuses that mark; when only a full disk stood in the way, it waits
    // until the data folder's disk has room.
    void incomplete(const std::string& folder, bool for_want_of_room);
    // The folders that waited for room, now that the disk has it, for the
    // queue to run again; forgotten here. Writes first the marks the disk
    // refused. Whenever the queue worker is idle.
    std::vector<std::string> take_folders_with_room();
    // The vector fill could not save the vectors it made: no folder counts as
    // fully indexed by them until a save succeeds (a fill's, or a complete
    // run's), and when only a full disk stood in the way they wait for room.
    void vectors_not_saved(bool for_want_of_room);
    // A fill saved them; true when they had waited for a save.
    bool vectors_saved();
    // Whether the vectors waited for room and the disk has it now, for the
    // queue worker to ask for a fill that saves them; forgotten here.
    bool take_vectors_with_room();
    // Whether a folder or the vectors still wait for room; the disk tells no
    // one when it has some, so the queue worker looks again now and then
    // meanwhile.
    bool waits_for_room() const;

  private:
    // Whether chunks stored now will get vectors: a text embedder is loaded or on its way.
    bool text_embedder_loaded_or_coming() const;
    std::uint64_t chunks_without_vectors(const std::string& folder) const;
    void mark_fully_indexed(const std::string& folder);
    void attach_watcher(const std::string& folder);

    const CompletionHandles handles_;
    runtime::Runtime& runtime_;
    mutable std::mutex mutex_;
    std::set<std::string> awaiting_;  // complete runs whose chunks wait for vectors
    // Runs that met a full disk, with the room it had left then.
    std::map<std::string, std::uintmax_t> awaiting_room_;
    bool vectors_unsaved_ = false;                         // since a fill's save failed
    std::optional<std::uintmax_t> vectors_awaiting_room_;  // the room left when it failed
};

}  // namespace app_lib::index_queue
