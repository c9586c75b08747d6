// The sweep: one pass over the watched folders that reconciles each with the
// disk (folder_reconcile.h). Started, as a task nobody waits for, when the
// global watcher switch is turned on, when the app mode returns to `active`
// and once after every start; it gives way to the index queue.
#pragma once

#include <memory>
#include <string>

#include "index_queue/folder_reconcile.h"
#include "lib/runtime.h"

namespace app_lib::index_queue {

// Whether a pass reconciled what it should, or gave way to the index queue
// somewhere (it was busy, held one of the folders, or gained an entry midway).
enum class SweepPass { done, gave_way };

// The sweeps of one application, built once in set-up and held by whoever
// starts one. Its reports go to the host's events, which outlive it.
class Sweep {
  public:
    Sweep(SweepHandles handles, EventSink& events)
        : handles_(std::move(handles)), events_(events) {}

    // Never fails. Does nothing unless the mode is `active`, the setting
    // `watcher_enabled` is "true" (or missing) and the index queue is empty;
    // then reconciles every enabled, watched, fully indexed folder that is
    // not queued, in path order, until a stop.
    SweepPass all_folders();
    // The reconcile of one folder (folder_reconcile.h).
    ReconcileEnd folder(const std::string& path);
    // Runs all_folders as a task of its own on `runtime`; the sweep lives on
    // in it.
    static void spawn(const std::shared_ptr<Sweep>& sweep, runtime::Runtime& runtime);

    // Once after a start, with the watcher attached: brings the watched
    // folders in line with the changes made while the program was not
    // running or lost in a crash (inside the watcher's window, or mid-batch).
    // While the index queue is busy it waits for the queue to empty, and it
    // passes again after a pass that gave way to the queue; it ends at
    // `stop`, at once also while it waits.
    void after_start(const runtime::CancelFlag& stop);

  private:
    const SweepHandles handles_;
    EventSink& events_;
};

}  // namespace app_lib::index_queue
