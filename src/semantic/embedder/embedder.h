// The loaded text embedder: the default multilingual sentence model fetched
// through the model download client, or a BERT model folder the user chose.
// A loaded Embedder is shared through an EmbedderHandle (the embedder behind a
// poisoning lock); every batch takes the lock for the whole of its call, and a
// search query goes its own way into the model, beside a running batch.
// Loading runs on a blocking-pool thread; embedding lives in embedding.h.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/error.h"
#include "lib/poison_lock.h"
#include "ml/bert.h"
#include "ml/device.h"
#include "ml/encoder_batch.h"
#include "tokenizer/tokenizer.h"

namespace app_lib::semantic::embedder {

inline constexpr std::string_view kDefaultModelRepo =
    "sentence-transformers/paraphrase-multilingual-MiniLM-L12-v2";
inline constexpr std::size_t kGpuBatchSize = 64;
inline constexpr std::size_t kCpuBatchSize = 8;

// One forward pass of the encoder: last hidden states into `hidden`. A seam so
// tests can make a pass fail as a GPU out of memory would.
using ForwardPass = std::function<Status(const ml::BertEncoder&, const ml::EncoderInput&,
                                         ml::EncoderWorkspace&, std::vector<float>&)>;
ForwardPass encoder_forward_pass();

// Buffers of a forward pass, grown to the largest slice and kept between calls.
struct EmbedScratch {
    ml::EncoderBatch batch;
    std::vector<float> hidden;
    std::vector<float> pooled;
    ml::EncoderWorkspace workspace;
};

struct Embedder {
    std::shared_ptr<const ml::BertEncoder> model;  // never changed once loaded
    tokenizer::Tokenizer tokenizer;
    ml::Device device;
    std::string device_type;
    std::optional<std::string> fallback_reason;
    std::size_t batch_size = kCpuBatchSize;
    bool gpu_available = false;  // GPU support: every load sets it, whichever device it chose
    bool gpu_enabled = false;    // GPU use was allowed for this load
    std::size_t dimension = 0;   // the encoder's hidden size
    std::size_t effective_batch_size = kCpuBatchSize;
    ForwardPass forward_pass = encoder_forward_pass();
    EmbedScratch scratch{};
};

// The way of search queries into a loaded model: buffers of their own behind a
// lock of their own, so that a query runs beside a batch that holds the
// embedder's lock, and never waits for it. It reads the encoder and the
// tokenizer, which never change once loaded.
struct QueryLane {
    QueryLane(std::shared_ptr<const ml::BertEncoder> model, tokenizer::Tokenizer tokenizer,
              std::size_t dimension)
        : model(std::move(model)), tokenizer(std::move(tokenizer)), dimension(dimension) {}

    const std::shared_ptr<const ml::BertEncoder> model;
    const tokenizer::Tokenizer tokenizer;
    const std::size_t dimension;
    PoisonLock<EmbedScratch> scratch;
};

// The embedder behind its lock, and its query lane beside it.
class EmbedderCell : public PoisonLock<Embedder> {
  public:
    explicit EmbedderCell(Embedder embedder);
    QueryLane& query_lane() const { return *query_lane_; }

  private:
    EmbedderCell(std::unique_ptr<QueryLane> lane, Embedder&& embedder);
    const std::unique_ptr<QueryLane> query_lane_;
};

using EmbedderHandle = std::shared_ptr<EmbedderCell>;
EmbedderHandle make_embedder_handle(Embedder embedder);

// "Lock error: " and the poisoned-lock text.
Error lock_error();

struct EmbedderInfo {
    std::string device_type;
    std::optional<std::string> fallback_reason;
    std::size_t batch_size = 0;
    bool gpu_available = false;
    bool gpu_enabled = false;
};

struct ModelFiles {
    std::filesystem::path config;
    std::filesystem::path tokenizer;
    std::filesystem::path weights;
};

Result<Embedder> load_default_embedder(const std::filesystem::path& models_dir, bool force_cpu);
Result<Embedder> load_custom_embedder(const std::string& folder, bool force_cpu);
// The custom folder when one is set and not empty, else the default model.
Result<Embedder> reload_embedder(const std::filesystem::path& models_dir,
                                 const std::optional<std::string>& custom_path, bool force_cpu);
// The common last step of both loaders.
Result<Embedder> build_embedder(const ModelFiles& files, const ml::DeviceChoice& choice,
                                bool force_cpu);

// Fails with the lock error while the embedder's lock is poisoned.
Result<EmbedderInfo> embedder_model_info(const EmbedderHandle& handle);

// Refuses an embedder whose vectors would not fit the vector store.
Status check_embedder_dimension(const Embedder& embedder, std::size_t store_dimension);
Status check_embedder_dimension(std::size_t embedder_dimension, std::size_t store_dimension);

}  // namespace app_lib::semantic::embedder
