// The long-running loops that the set-up step starts once: the folder schedule
// loop, which queues a new folder once its scheduled first start has come, and
// the model idle monitor, which gives back the memory of a language model or
// reranker that has not been used for ten minutes. Each pass is a function of
// its own; the loops only wait between passes until `stop` is set (the
// program never sets it).
#pragma once

#include <chrono>
#include <optional>

#include "app/app_handle.h"
#include "lib/clock.h"
#include "lib/runtime.h"
#include "lib/time.h"

namespace app_lib::app {

inline constexpr std::chrono::seconds kIdleMonitorPeriod{60};
inline constexpr std::chrono::seconds kModelIdleLimit{600};
// As long as the command lane keeps an idle thread.
inline constexpr std::chrono::seconds kKernelWorkersIdleLimit{10};

// Outside `active` nothing happens. Queues every never-scanned folder whose
// `scheduled_at` is not later than `now`, then clears its scheduled start;
// failures and unreadable times are passed over. Returns the first scheduled
// start still to come; none outside `active` or when no start is to come.
std::optional<timefmt::TimePoint> run_schedule_pass(AppHandle& app, timefmt::TimePoint now);
// A pass at once, then one at each next start, and one after every change of
// the index queue (a folder scheduled anew is queued with its start) or of the
// mode (its return to `active` lets the due starts go).
void run_folder_schedule_loop(AppHandle& app, Clock& clock, const runtime::CancelFlag& stop);

// Unloads the language model (unless it is to be kept loaded) and the reranker
// once each has been idle for the limit; the language model's unload is
// broadcast as `llm-status`. Ends the kernel pools' idle workers and hands the
// heap's free pages back.
void run_idle_monitor_pass(AppHandle& app);
void run_model_idle_monitor(AppHandle& app, Clock& clock, const runtime::CancelFlag& stop);

}  // namespace app_lib::app
