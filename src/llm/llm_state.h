// The language-model handle inside AppState: the engine slot holding the one
// loaded model, the performance profile whose model is loaded on demand, and the
// cancellation slots of the interactive (answers) and the background (file
// summaries) generation. Copies share everything but the folder and the CPU flag.
//
// The engine lock is held for the whole of every generation, so generations
// run one at a time. A load for the profile runs without it, once however many
// ask (the others wait for the same load), and takes it only to install the
// model. Status queries never wait for it: the loaded id and the last use are
// published beside the slot, and how the loads went beside them. A load for
// the profile that failed (the model server refused, stalled or was out of
// reach) is not tried again by every question or summary: until its pause
// ends, or the user asks for the download again, the next one answers at once
// with the failure's reason.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "lib/error.h"
#include "lib/load_record.h"
#include "lib/poison_lock.h"
#include "lib/runtime.h"
#include "lib/shared_load.h"
#include "llm/engine.h"

namespace app_lib::llm {

using EngineSlot = PoisonLock<std::optional<LlmEngine>>;
using CancelSlot = PoisonLock<std::optional<runtime::CancelFlag>>;

// What the engine slot holds, as status readers see it; written under the
// engine lock whenever the slot or the last use changes.
class EngineStatus {
  public:
    struct Loaded {
        std::string model_id;
        std::chrono::steady_clock::time_point last_used;
    };
    void publish(std::optional<Loaded> loaded);
    void touch(std::chrono::steady_clock::time_point last_used);
    std::optional<Loaded> read() const;

  private:
    mutable std::mutex mutex_;
    std::optional<Loaded> loaded_;
};

// The interactive uses of the model under way (answers with their query
// drafts, follow-ups, rename suggestions). Background summaries give way to
// them: the one running stops at its next token, and none starts while a
// turn lasts, so a question never waits behind a summary.
class InteractiveTurns {
  public:
    // One interactive use, held from its start until its last token.
    class Turn {
      public:
        explicit Turn(InteractiveTurns& turns);
        ~Turn();
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;

      private:
        InteractiveTurns& turns_;
    };

    bool any() const;
    // A background generation's flag: set at once while a turn lasts, else
    // by the next turn that begins.
    void give_way_with(const runtime::CancelFlag& flag);
    // Announced when a turn begins and when it ends.
    const runtime::ChangeNotice& changes() const { return changes_; }

  private:
    mutable std::mutex mutex_;
    runtime::ChangeNotice changes_;
    int turns_ = 0;
    std::optional<runtime::CancelFlag> giving_way_;
};

struct LlmState {
    std::filesystem::path models_dir;  // the model download client's cache
    std::shared_ptr<EngineSlot> engine;
    std::shared_ptr<PoisonLock<std::string>> profile;  // "lite", "balanced" or "max"
    std::shared_ptr<CancelSlot> summary_cancel;        // the current background generation
    std::shared_ptr<CancelSlot> qa_cancel;             // the current interactive generation
    // Set once the chat asked for the model; the idle monitor then keeps it.
    std::shared_ptr<std::atomic<bool>> keep_loaded;
    bool force_cpu = false;
    std::shared_ptr<EngineStatus> status;
    std::shared_ptr<SharedLoad<void>> profile_load;  // the load for the profile under way
    std::shared_ptr<LoadRecord> load_record =
        std::make_shared<LoadRecord>(kModelDownloadRetryPause);
    std::shared_ptr<InteractiveTurns> interactive = std::make_shared<InteractiveTurns>();
};

LlmState new_llm_state(std::filesystem::path models_dir, bool force_cpu, std::string profile);

// Blocking. Loads the registry entry `id` without holding the engine lock, then
// swaps it in. "unknown model: <id>" for an id not in the registry (the loaded
// model stays); "LLM lock poisoned" when the lock was poisoned meanwhile. Its
// failure is recorded, but holds back no later load.
Status load_llm_by_id(const LlmState& state, std::string_view id);

// Blocking. Loads the profile's model when the slot is empty, without the
// engine lock (callers at the same time share one load); a loaded model stays
// whichever it is. "ai_disabled" when the profile selects none; the reason of
// the last failure, at once, while its pause runs. With a runtime the load
// runs on its blocking pool, else on this thread.
Status ensure_llm_for_profile(const LlmState& state, runtime::Runtime* runtime = nullptr);
// Ends the pause after a failed load: the next one fetches again.
void allow_llm_retry(const LlmState& state);

// For a caller that then holds the engine lock (a generation): first the load
// above, without the lock; then, under the lock, the repair of a poisoned slot
// and the fill of a slot emptied in between (from the cache).
Status prefetch_profile_model(const LlmState& state);
Status ensure_engine_locked(const LlmState& state, EngineSlot::Guard& slot);

std::optional<std::string> loaded_llm_model_id(const LlmState& state);
bool is_llm_loaded(const LlmState& state);
// Time since the model was loaded or last used; none when no model is loaded.
std::optional<std::chrono::nanoseconds> llm_idle_time(const LlmState& state);
// Waits for a running generation or load on demand, then empties the slot;
// does nothing while the engine lock is poisoned.
void unload_llm(const LlmState& state);
// Never loads or unloads a model.
void set_llm_profile(const LlmState& state, std::string profile);

// A fresh flag for a new generation of the kind, installed in its slot; the
// flag it replaces is set, so the generation it belonged to stops.
runtime::CancelFlag begin_interactive_generation(const LlmState& state);
runtime::CancelFlag begin_background_generation(const LlmState& state);
// Sets the flag of the latest generation of the kind, finished or not.
void cancel_interactive_generation(const LlmState& state);
void cancel_background_generation(const LlmState& state);

}  // namespace app_lib::llm
