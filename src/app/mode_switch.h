// Changing the app mode. Whoever asks (the mode commands, the mode hotkey, the
// audit) stores the new mode in the cell at once, so every gate sees it, and
// broadcasts `app-mode`; then, in a task of its own, `apply_mode_change`
// persists the mode and carries out its effects with `switch_app_mode`.
#pragma once

#include <string_view>

#include "app/app_handle.h"
#include "db/database.h"
#include "lib/error.h"
#include "tasks/app_mode.h"

namespace app_lib::app {

// Writes the setting `app_mode`.
Status persist_app_mode(db::Database& db, tasks::AppMode mode);

// The effects of leaving `previous` for `next`: leaving `active` stops the
// running generations and folder run, marks the queued folders for resumption,
// pauses the watcher and unloads the language model and the captioner; `gaming` also cancels the
// running search and unloads the reranker; returning to `active` wakes the queue, resumes the
// watcher and sweeps the folders. Ends with `app-mode`. Never fails.
void switch_app_mode(AppHandle& app, tasks::AppMode previous, tasks::AppMode next);

// One change at a time: persists the mode the cell holds now (a failed write is
// logged; the change still applies) and switches to it from the mode whose
// effects are in place.
void apply_mode_change(AppHandle& app);

// `set_app_mode`: "unknown mode: " and the text when it names no mode;
// otherwise the new mode, stored and broadcast, its change applied in a task.
Result<tasks::AppMode> set_app_mode(AppHandle& app, std::string_view text);
// `cycle_app_mode` and the mode hotkey: `performance` after `active`, `active`
// after anything else, swapped in atomically against concurrent changes.
tasks::AppMode cycle_app_mode(AppHandle& app);

}  // namespace app_lib::app
