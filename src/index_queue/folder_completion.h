// When a folder counts as fully indexed. After a complete folder run it is,
// at once, when no text embedder is loaded or on its way; otherwise only once
// every chunk of it has its vector. A folder whose chunks still wait for them
// (the model was still loading, or some chunks failed) stays marked in
// progress and waits here, and the vector pass that gives them their vectors
// marks it; a restart queues it again. The watcher is attached to a complete
// folder when both its own and the global watcher switch are on.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace app_lib::index_queue {

class IndexingHost;
struct IndexingHandles;
class IndexQueue;

// A text embedder load under way or about to start, for as long as one lives
// (the start-up task's load, a model command's). Its end wakes the queue
// worker, which then completes the folders that no longer wait for a model.
class TextEmbedderLoad {
  public:
    explicit TextEmbedderLoad(IndexingHandles& state);
    TextEmbedderLoad(TextEmbedderLoad&& other) noexcept;
    TextEmbedderLoad& operator=(TextEmbedderLoad&&) = delete;
    ~TextEmbedderLoad();

  private:
    std::shared_ptr<std::atomic<int>> loads_;
    std::shared_ptr<IndexQueue> queue_;
};

// The folders whose run is complete but whose chunks wait for vectors.
class FoldersAwaitingVectors {
  public:
    void add(const std::string& folder);
    std::set<std::string> snapshot() const;
    void remove(const std::string& folder);

  private:
    mutable std::mutex mutex_;
    std::set<std::string> folders_;
};

// Whether chunks stored now will get vectors: a text embedder is loaded or on its way.
bool text_embedder_loaded_or_coming(IndexingHandles& state);

// After a complete folder run: marks the folder fully indexed, or lets it
// wait for its vectors, and attaches the watcher to it.
void complete_folder(IndexingHost& app, const std::string& folder);

// Marks each waiting folder whose chunks all have vectors now, or every one
// of them once no text embedder is loaded or coming. After each vector pass
// and whenever the queue worker is idle.
void settle_awaiting_folders(IndexingHost& app);

}  // namespace app_lib::index_queue
