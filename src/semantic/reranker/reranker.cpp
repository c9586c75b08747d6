// Lazy loading, scoring and unloading of the cross-encoder reranker.
#include "semantic/reranker/reranker.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <unordered_map>

#include "hub/model_hub.h"
#include "lib/log.h"
#include "ml/bert_config.h"
#include "ml/model_weights.h"
#include "ml/thread_scratch.h"
#include "ml/tokenizer_error.h"

namespace app_lib::semantic::reranker {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLogTarget = "app_lib::semantic::reranker";
constexpr std::string_view kRevision = "main";

// The positions the encoder accepts: RoBERTa positions start after the pad id.
std::size_t pair_token_limit(const ml::BertConfig& config) {
    // With a pad id of 1 the first two positions are never used by a pair, so a config of 514
    // positions leaves 512 tokens, and one of 130 leaves 128.
    const std::size_t offset = config.pad_token_id + 1;
    // The sizes are unsigned: without this test, a config with no more positions than the offset
    // would wrap to a huge limit instead of giving 0.
    const std::size_t positions =
        config.max_position_embeddings > offset ? config.max_position_embeddings - offset : 0;
    return std::min(kMaxPairTokens, positions);
}

struct FetchedFiles {
    fs::path tokenizer, config, weights;
};

// Fetches one file after another and stops at the first failure. The added context names the file
// that failed, which the caller passes on as it stands.
Result<FetchedFiles> fetch_files(const fs::path& models_dir) {
    auto api = hub::build_model_hub_api(models_dir);
    if (!api) return fail(api.error());
    auto tokenizer = hub::fetch_model_file(*api, kRerankerRepo, kRevision, "tokenizer.json");
    if (!tokenizer) return fail(tokenizer.error().context("download tokenizer.json"));
    auto config = hub::fetch_model_file(*api, kRerankerRepo, kRevision, "config.json");
    if (!config) return fail(config.error().context("download config.json"));
    auto weights = hub::fetch_model_file(*api, kRerankerRepo, kRevision, "model.safetensors");
    if (!weights) return fail(weights.error().context("download model.safetensors"));
    return FetchedFiles{std::move(*tokenizer), std::move(*config), std::move(*weights)};
}

}  // namespace

// The slot starts empty, so nothing is loaded here. Copies of the state share the slot and the
// profile through their pointers: a profile set through one copy counts for all of them.
RerankerState new_reranker_state(fs::path models_dir, bool force_cpu, std::string profile) {
    return RerankerState{std::move(models_dir), std::make_shared<ModelSlot>(),
                         std::make_shared<PoisonLock<std::string>>(std::move(profile)), force_cpu};
}

// A poisoned profile lock counts as a profile without reranking, so the search keeps its own
// order.
bool reranker_allowed(const RerankerState& state) {
    auto profile = state.profile->lock();
    if (profile.poisoned()) return false;
    return *profile == "balanced" || *profile == "max";
}

void set_reranker_profile(const RerankerState& state, std::string profile) {
    *state.profile->lock() = std::move(profile);
}

namespace {

// The answer may be out of date once the lock is released on return. score_with_reranker therefore
// looks into the slot again under the lock it scores with.
bool model_in_slot(const RerankerState& state) {
    auto slot = state.model->lock();
    return !slot.poisoned() && slot->has_value();
}

// At most one load on the pool at a time; none while a failure's pause runs.
void load_in_background(const RerankerState& state) {
    // The refusal is tested first: were the flag raised before a refusal, no task would run to
    // lower it, and no background load would start again. The exchange returns the old value, so
    // of several searches at once only the one that turned false into true starts a task.
    if (state.load_record->refusal() || state.background_load_asked->exchange(true)) return;
    // The state is captured by value, so the task holds its own references to the slot, the record
    // and the flag after the search that asked has returned.
    state.background_loads->spawn_blocking([state] {
        // Lowers the flag however the task ends, by an exception too. The load's result can be
        // dropped because ensure_reranker_loaded has already recorded and logged a failure.
        struct Done {
            std::atomic<bool>& asked;
            ~Done() { asked.store(false); }
        } done{*state.background_load_asked};
        (void)ensure_reranker_loaded(state);
    });
}

// Once per failed load: the pause keeps it from once per search.
void warn_of_failed_load(const Error& error) {
    log::warn(kLogTarget,
              fmt::format("Reranker load failed (will fall back to bi-encoder ranking): {}",
                          error.message()));
}

}  // namespace

std::optional<std::vector<float>> score_with_reranker(const RerankerState& state,
                                                      std::string_view query,
                                                      std::span<const std::string> passages,
                                                      std::stop_token stop) {
    // Comes before any look at the model, so a profile without reranking never starts a load or a
    // download.
    if (!reranker_allowed(state)) return std::nullopt;
    if (state.background_loads) {
        if (!model_in_slot(state)) {
            load_in_background(state);
            return std::nullopt;
        }
    } else if (auto loaded = ensure_reranker_loaded(state); !loaded) {
        return std::nullopt;
    }
    // Held until the scores are computed: calls use the model and its kept buffers one at a time,
    // and an unload waits for the pass to end.
    auto slot = state.model->lock();
    // Unloaded since, or superseded while another call held the model.
    if (!slot->has_value() || stop.stop_requested()) return std::nullopt;
    auto scores = score_reranker_pairs(**slot, query, passages, stop);
    if (!scores) {
        // A cancelled pass also comes back as an error, but it is what the caller asked for and is
        // not worth a warning.
        if (!stop.stop_requested())
            log::warn(kLogTarget,
                      fmt::format("Reranker score failed: {}", scores.error().message()));
        return std::nullopt;
    }
    return std::move(*scores);
}

Status ensure_reranker_loaded(const RerankerState& state) {
    {
        // This block ends before the load starts, so the slot's lock is not held through a
        // download. A poisoned slot is empty after the reset and goes on to the load below.
        auto slot = state.model->lock();
        if (slot.poisoned()) {
            log::warn(kLogTarget,
                      "Reranker lock was poisoned by an earlier panic; dropping the model");
            slot->reset();
        }
        if (slot->has_value()) return {};
    }
    // Tested after the slot, so a model that is already loaded is still used while a pause runs.
    if (auto refused = state.load_record->refusal()) return fail(*refused);
    return state.loading->join_or_run([&]() -> Status {
        LoadRecord::Attempt attempt(*state.load_record);
        auto loaded = load_reranker_model(state.models_dir, state.force_cpu);
        if (!loaded) {
            attempt.end(loaded.error().message());
            warn_of_failed_load(loaded.error());
            if (state.on_load_end) state.on_load_end("failed");
            return fail(loaded.error());
        }
        attempt.end(std::nullopt);
        {
            auto slot = state.model->lock();
            // The slot was unlocked during the load, so it is looked at again: a model already
            // installed stays, and the one just loaded is dropped.
            if (!slot->has_value()) slot->emplace(std::move(*loaded));
        }
        // Called after the block above has released the slot's lock, so the listener may look into
        // the slot without blocking itself.
        if (state.on_load_end) state.on_load_end("ready");
        return {};
    });
}

void allow_reranker_retry(const RerankerState& state) {
    state.load_record->allow_retry();
}

std::optional<Clock::duration> reranker_idle_time(const RerankerState& state) {
    // Takes the lock that scoring holds, so this call waits for a running pass. The time counts
    // from the start of that pass, where last_used is set.
    auto slot = state.model->lock();
    if (slot.poisoned() || !slot->has_value()) return std::nullopt;
    return Clock::now() - (*slot)->last_used;
}

void unload_reranker(const RerankerState& state) {
    {
        // The lock is released at the end of this block, before the working buffers are given
        // back. That last step runs for an empty slot as well, but not for a poisoned one.
        auto slot = state.model->lock();
        if (slot.poisoned()) return;
        slot->reset();
    }
    ml::release_working_buffers();
}

Result<RerankerModel> load_reranker_model(const fs::path& models_dir, bool force_cpu) {
    std::error_code ignored;
    fs::create_directories(models_dir, ignored);
    auto files = fetch_files(models_dir);
    if (!files) return fail(files.error());

    auto tokenizer = tokenizer::Tokenizer::from_file(files->tokenizer);
    if (!tokenizer) return fail(ml::tokenizer_error(tokenizer.error()));
    // The same id goes to the tokenizer's padding and, through the model, to the batch packing, so
    // both agree on which tokens are padding.
    const uint32_t pad_id = tokenizer->token_to_id("<pad>").value_or(1);
    // Without a fixed length a batch is padded to its own longest pair: pairs of 12, 40 and 25
    // tokens all become 40 long.
    tokenizer->set_padding(tokenizer::PaddingParams{
        .fixed_length = std::nullopt,
        .direction = tokenizer::Side::right,
        .pad_to_multiple_of = std::nullopt,
        .pad_id = pad_id,
        .pad_type_id = 0,
        .pad_token = "<pad>",
    });

    auto config = ml::read_bert_config(files->config);
    if (!config) return fail(config.error());
    // Longest first takes tokens from the longer side of a pair, so a short query survives beside
    // a long passage. The limit depends on the config, which must be read before this.
    const tokenizer::TruncationParams truncation{
        .max_length = pair_token_limit(*config),
        .strategy = tokenizer::TruncationStrategy::longest_first,
        .direction = tokenizer::Side::right,
    };
    if (auto set = tokenizer->set_truncation(truncation); !set) {
        return fail(set.error().context("tokenizer truncation"));
    }

    const ml::Device device = ml::select_device(force_cpu).device;
    auto weights = ml::ModelWeights::open(files->weights);
    if (!weights) return fail(weights.error());
    auto classifier = ml::XlmRobertaClassifier::load(*weights, *config);
    if (!classifier) return fail(classifier.error());
    log::info(kLogTarget,
              fmt::format("Reranker loaded: {} on {}", kRerankerRepo, device.type_name()));
    return RerankerModel{
        .model = std::move(*classifier),
        .tokenizer = std::move(*tokenizer),
        .device = device,
        .last_used = Clock::now(),
        .pad_id = pad_id,
    };
}

Result<std::vector<float>> score_reranker_pairs(RerankerModel& model, std::string_view query,
                                                std::span<const std::string> passages,
                                                std::stop_token stop) {
    // Returns before last_used is touched, so a call without passages does not postpone an unload
    // for idleness.
    if (passages.empty()) return std::vector<float>{};
    model.last_used = Clock::now();

    // A passage met again (a file and its copy) is scored once. The longest
    // pair stays in the batch, so the batch keeps its length and every pair
    // its score.
    std::vector<tokenizer::EncodeInput> pairs;
    // Maps each passage to its pair. Passages A, B, A give the pairs A and B and the indices 0, 1,
    // 0.
    std::vector<std::size_t> pair_of(passages.size());
    // The keys are views into the passages, which outlive the map, so no text is copied.
    std::unordered_map<std::string_view, std::size_t> first_pair;
    for (std::size_t i = 0; i < passages.size(); ++i) {
        // The size before the push is the index the new pair will get. For a repeated passage
        // try_emplace changes nothing and returns the index of the first one.
        const auto [at, fresh] = first_pair.try_emplace(passages[i], pairs.size());
        if (fresh) pairs.push_back({query, std::string_view(passages[i])});
        pair_of[i] = at->second;
    }
    auto encodings = model.tokenizer.encode_batch(pairs, true);
    if (!encodings) return fail(encodings.error().context("tokenizer encode_batch"));

    ml::EncoderInput input = model.batch.pack(*encodings, model.pad_id);
    input.stop = std::move(stop);
    if (auto ran = model.model.forward(input, model.workspace, model.logits); !ran) {
        return fail(ran.error());
    }
    // One label: one logit per pair.
    std::vector<float> scores(passages.size());
    for (std::size_t i = 0; i < passages.size(); ++i) {
        // The logits lie pair after pair, num_labels apart. With one label and the indices 0, 1,
        // 0, the third passage reads logit 0, the same as the first.
        const float logit = model.logits[pair_of[i] * model.model.num_labels()];
        // The sigmoid maps a logit of 0 to 0.5, 2 to about 0.88 and −2 to about 0.12. It rises
        // with the logit, so it keeps the order of the passages.
        scores[i] = 1.0f / (1.0f + std::exp(-logit));
    }
    return scores;
}

}  // namespace app_lib::semantic::reranker
