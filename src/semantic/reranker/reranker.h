// The cross-encoder reranker: scores (query, passage) pairs with a multilingual
// XLM-RoBERTa classifier, loaded through the model download client on the first
// scoring call and kept until the application shell unloads it. Reranking is a
// best effort: every failure, and the lite profile, give no scores and leave the
// search's own order in place. In the desktop program no search waits for the
// model: a scoring call that finds none starts its load in the background and
// answers without scores meanwhile. A load that failed runs again only after a
// pause that grows with each failure, or once the user retried a download.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.h"
#include "lib/load_record.h"
#include "lib/poison_lock.h"
#include "lib/runtime.h"
#include "lib/shared_load.h"
#include "ml/bert.h"
#include "ml/device.h"
#include "ml/encoder_batch.h"
#include "tokenizer/tokenizer.h"

namespace app_lib::semantic::reranker {

inline constexpr std::string_view kRerankerRepo = "BAAI/bge-reranker-v2-m3";
inline constexpr std::size_t kMaxPairTokens = 512;

using Clock = std::chrono::steady_clock;

struct RerankerModel {
    ml::XlmRobertaClassifier model;
    tokenizer::Tokenizer tokenizer;
    ml::Device device;
    Clock::time_point last_used;
    uint32_t pad_id = 1;
    // Buffers of a forward pass, kept between calls.
    ml::EncoderBatch batch{};
    std::vector<float> logits{};
    ml::EncoderWorkspace workspace{};
};

using ModelSlot = PoisonLock<std::optional<RerankerModel>>;

struct RerankerState {
    std::filesystem::path models_dir;
    std::shared_ptr<ModelSlot> model;
    std::shared_ptr<PoisonLock<std::string>> profile;
    bool force_cpu = false;
    // The load under way: it runs without the slot's lock, which it takes only
    // to install the model, and callers at the same time share it.
    std::shared_ptr<SharedLoad<void>> loading = std::make_shared<SharedLoad<void>>();
    std::shared_ptr<LoadRecord> load_record =
        std::make_shared<LoadRecord>(kModelDownloadRetryPause);
    // Where a missing model loads: with none, inside the scoring call that
    // needs it; with a runtime, on its blocking pool while that call answers
    // without scores.
    runtime::Runtime* background_loads = nullptr;
    std::shared_ptr<std::atomic<bool>> background_load_asked =
        std::make_shared<std::atomic<bool>>(false);
    // Told how each load ended ("ready" or "failed"), from the thread that ran it.
    std::function<void(std::string_view status)> on_load_end = nullptr;
};

RerankerState new_reranker_state(std::filesystem::path models_dir, bool force_cpu,
                                 std::string profile);

// Fills the slot when it is empty (a poisoned slot is emptied first); the
// last failure's reason, at once, while its pause runs.
Status ensure_reranker_loaded(const RerankerState& state);
// Ends the pause after a failed load: the next scoring call loads again.
void allow_reranker_retry(const RerankerState& state);

// One score in (0, 1) per passage, in the passages' order; nothing when the
// profile allows no reranking, the model cannot be loaded or run, or `stop`
// is requested: the pass then ends at its next layer and gives the model up.
std::optional<std::vector<float>> score_with_reranker(const RerankerState& state,
                                                      std::string_view query,
                                                      std::span<const std::string> passages,
                                                      std::stop_token stop = {});

// Time since the load or the last scoring call; nothing when no model is
// loaded or the model lock is poisoned.
std::optional<Clock::duration> reranker_idle_time(const RerankerState& state);

// Drops the loaded model, if any; does nothing while the lock is poisoned.
void unload_reranker(const RerankerState& state);

// True exactly for the profiles "balanced" and "max".
bool reranker_allowed(const RerankerState& state);
void set_reranker_profile(const RerankerState& state, std::string profile);

Result<RerankerModel> load_reranker_model(const std::filesystem::path& models_dir, bool force_cpu);
// "cancelled" once `stop` is requested: the pass ends within a step of a layer.
Result<std::vector<float>> score_reranker_pairs(RerankerModel& model, std::string_view query,
                                                std::span<const std::string> passages,
                                                std::stop_token stop = {});

}  // namespace app_lib::semantic::reranker
