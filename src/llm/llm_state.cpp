/*
 * Keeps two views of the loaded model in step: the engine slot, which a generation holds locked
 * throughout, and the status beside it, which readers query under a brief mutex of its own. A load
 * builds its engine in a local variable, and `install` then moves it into the slot and publishes
 * it. Loads by id and shared loads for the profile take the engine lock only after the engine is
 * built; `ensure_engine_locked` alone loads while its caller holds it. Cancel flags and
 * interactive turns are kept apart from that lock, so a running generation can be stopped.
 */
#include "llm/llm_state.h"

#include "lib/log.h"
#include "ml/thread_scratch.h"

namespace app_lib::llm {
namespace {

constexpr std::string_view kLogTarget = "app_lib::llm";
using SteadyClock = std::chrono::steady_clock;

std::string profile_name(const LlmState& state) {
    auto profile = state.profile->lock();
    return profile.poisoned() ? std::string() : *profile;
}

// The caller holds the engine lock and has dealt with poisoning. The id and time are copied out
// first because the engine is moved from before the status is published.
void install(const LlmState& state, EngineSlot::Guard& slot, LlmEngine engine) {
    const std::string id(engine.spec->id);
    const auto last_used = engine.last_used;
    slot->emplace(std::move(engine));
    state.status->publish(EngineStatus::Loaded{id, last_used});
}

// The profile's model, loaded; "ai_disabled" when the profile selects none.
Result<LlmEngine> load_profile_engine(const LlmState& state) {
    // A copy, so the profile lock is free again during a load that may take minutes.
    const std::string profile = profile_name(state);
    const auto id = model_id_for_profile(profile);
    if (!id) return fail("ai_disabled");
    log::info(kLogTarget, fmt::format("Auto-loading LLM for profile '{}': {}", profile, *id));
    // The lookup is dereferenced unchecked: every id that `model_id_for_profile` returns must be
    // in the registry.
    return load_llm_engine(*find_llm_model(*id), state.models_dir, state.force_cpu);
}

// Loads without the engine lock, which it takes only to install the model.
Status load_for_profile(const LlmState& state) {
    auto engine = load_profile_engine(state);
    if (!engine) return fail(engine.error());
    auto slot = state.engine->lock();
    if (slot.poisoned()) {
        log::warn(kLogTarget,
                  "LLM lock was poisoned by an earlier panic; recovering by dropping the engine");
        // The empty slot needs no publishing here, since `install` follows at once and nothing in
        // between can fail.
        slot->reset();
    } else if (slot->has_value()) {
        // The engine just built is dropped, and the caller still gets success because a model is
        // ready.
        return {};  // a model loaded by id meanwhile stays
    }
    install(state, slot, std::move(*engine));
    return {};
}

runtime::CancelFlag begin_generation(CancelSlot& slot) {
    runtime::CancelFlag fresh;
    auto current = slot.lock();
    // With a poisoned slot the generation still gets a flag, but one that `cancel_generation`
    // cannot reach.
    if (current.poisoned()) return fresh;
    // Cancelling and replacing happen under one lock, so when two generations begin together, only
    // the later one keeps an unset flag.
    if (*current) (*current)->cancel();
    *current = fresh;
    return fresh;
}

void cancel_generation(CancelSlot& slot) {
    auto current = slot.lock();
    if (!current.poisoned() && *current) (*current)->cancel();
}

}  // namespace

void EngineStatus::publish(std::optional<Loaded> loaded) {
    std::lock_guard lock(mutex_);
    loaded_ = std::move(loaded);
}

void EngineStatus::touch(SteadyClock::time_point last_used) {
    std::lock_guard lock(mutex_);
    if (loaded_) loaded_->last_used = last_used;
}

std::optional<EngineStatus::Loaded> EngineStatus::read() const {
    std::lock_guard lock(mutex_);
    return loaded_;
}

InteractiveTurns::Turn::Turn(InteractiveTurns& turns) : turns_(turns) {
    {
        std::lock_guard lock(turns_.mutex_);
        ++turns_.turns_;
        // Counting the turn and setting the flag share the mutex with `give_way_with`: whichever
        // comes second sees the other, so no background flag slips past a turn.
        if (turns_.giving_way_) turns_.giving_way_->cancel();
    }
    // Announced after the mutex is released, so a woken listener can call `any()` without waiting
    // for this thread.
    turns_.changes_.announce();
}

InteractiveTurns::Turn::~Turn() {
    {
        std::lock_guard lock(turns_.mutex_);
        --turns_.turns_;
    }
    turns_.changes_.announce();
}

bool InteractiveTurns::any() const {
    std::lock_guard lock(mutex_);
    return turns_ > 0;
}

void InteractiveTurns::give_way_with(const runtime::CancelFlag& flag) {
    std::lock_guard lock(mutex_);
    giving_way_ = flag;
    if (turns_ > 0) flag.cancel();
}

LlmState new_llm_state(std::filesystem::path models_dir, bool force_cpu, std::string profile) {
    return LlmState{
        .models_dir = std::move(models_dir),
        .engine = std::make_shared<EngineSlot>(),
        .profile = std::make_shared<PoisonLock<std::string>>(std::move(profile)),
        .summary_cancel = std::make_shared<CancelSlot>(),
        .qa_cancel = std::make_shared<CancelSlot>(),
        .keep_loaded = std::make_shared<std::atomic<bool>>(false),
        .force_cpu = force_cpu,
        .status = std::make_shared<EngineStatus>(),
        .profile_load = std::make_shared<SharedLoad<void>>(),
    };
}

Status load_llm_by_id(const LlmState& state, std::string_view id) {
    const LlmModelSpec* spec = find_llm_model(id);
    if (!spec) return fail("unknown model: {}", id);
    LoadRecord::Attempt attempt(*state.load_record);
    // The old model stays in the slot during the load, so for a while both are in memory.
    auto engine = load_llm_engine(*spec, state.models_dir, state.force_cpu);
    if (!engine) {
        attempt.end(engine.error().message());
        state.load_record->allow_retry();
        return fail(engine.error());
    }
    // Ended before the wait for the engine lock: a poisoned lock is not recorded as a failed load.
    attempt.end(std::nullopt);
    auto slot = state.engine->lock();
    if (slot.poisoned()) return fail("LLM lock poisoned");
    slot->reset();
    install(state, slot, std::move(*engine));
    return {};
}

Status prefetch_profile_model(const LlmState& state) {
    // Success without a model lets a model loaded by id serve the generation; only an empty slot
    // makes `ensure_engine_locked` answer "ai_disabled".
    if (!model_id_for_profile(profile_name(state)))
        return {};  // the step under the lock reports it
    return ensure_llm_for_profile(state);
}

Status ensure_engine_locked(const LlmState& state, EngineSlot::Guard& slot) {
    if (slot.poisoned()) {
        log::warn(kLogTarget,
                  "LLM lock was poisoned by an earlier panic; recovering by dropping the engine");
        slot->reset();
        // Published before the load, which may fail and would otherwise leave readers seeing a
        // model that is gone.
        state.status->publish(std::nullopt);
    } else if (slot->has_value()) {
        return {};
    }
    // Runs under the caller's lock and goes around both the shared load and the load record, so a
    // failure here starts no pause.
    auto engine = load_profile_engine(state);
    if (!engine) return fail(engine.error());
    install(state, slot, std::move(*engine));
    return {};
}

// Must not be called with the engine lock held, because `load_for_profile` takes it. The status is
// checked before the record, so a loaded model is served even during a pause.
Status ensure_llm_for_profile(const LlmState& state, runtime::Runtime* runtime) {
    if (state.status->read()) return {};
    if (!model_id_for_profile(profile_name(state))) return fail("ai_disabled");
    if (auto refused = state.load_record->refusal()) return fail(*refused);
    return state.profile_load->join_or_run([&]() -> Status {
        // Another caller's load may have finished between the first check and this one.
        if (state.status->read()) return {};
        LoadRecord::Attempt attempt(*state.load_record);
        // The pool's task captures the state by value, so its shared parts outlive the task, while
        // `get` blocks this thread for the result.
        Status loaded =
            runtime ? runtime->spawn_blocking([state] { return load_for_profile(state); }).get()
                    : load_for_profile(state);
        attempt.end(loaded ? std::nullopt : std::optional(loaded.error().message()));
        return loaded;
    });
}

void allow_llm_retry(const LlmState& state) {
    state.load_record->allow_retry();
}

std::optional<std::string> loaded_llm_model_id(const LlmState& state) {
    auto loaded = state.status->read();
    if (!loaded) return std::nullopt;
    return std::move(loaded->model_id);
}

bool is_llm_loaded(const LlmState& state) {
    return state.status->read().has_value();
}

std::optional<std::chrono::nanoseconds> llm_idle_time(const LlmState& state) {
    const auto loaded = state.status->read();
    if (!loaded) return std::nullopt;
    // `run_generation` stamps the last use as it starts, so decoding time counts as idle: 40
    // seconds into a run this gives about 40 seconds.
    return SteadyClock::now() - loaded->last_used;
}

void unload_llm(const LlmState& state) {
    {
        auto slot = state.engine->lock();
        if (slot.poisoned()) return;
        slot->reset();
        // Cleared under the same hold of the lock as the slot, so no `install` can come between
        // the two.
        state.status->publish(std::nullopt);
    }
    ml::release_working_buffers();
}

// Takes effect at the next load into an empty slot; a model already loaded keeps serving.
void set_llm_profile(const LlmState& state, std::string profile) {
    auto stored = state.profile->lock();
    if (!stored.poisoned()) *stored = std::move(profile);
}

runtime::CancelFlag begin_interactive_generation(const LlmState& state) {
    return begin_generation(*state.qa_cancel);
}

// Has its own slot, so beginning an answer does not replace this flag; summaries give way through
// `InteractiveTurns` instead.
runtime::CancelFlag begin_background_generation(const LlmState& state) {
    return begin_generation(*state.summary_cancel);
}

void cancel_interactive_generation(const LlmState& state) {
    cancel_generation(*state.qa_cancel);
}

void cancel_background_generation(const LlmState& state) {
    cancel_generation(*state.summary_cancel);
}

}  // namespace app_lib::llm
