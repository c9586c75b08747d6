// The background summary work as the application runs it: its context taken
// from the application state, and the worker's loop for the program's life.
#pragma once

#include <memory>
#include <string>

#include "app/app_handle.h"
#include "background_summary/worker.h"

namespace app_lib::app {

// The handles of the state that the summary work uses, and the application as
// its event sink.
background_summary::SummaryContext summary_context(AppHandle& app);

// Runs the background summary worker until the process ends; `recommended_profile`
// stands in for a missing stored profile.
void run_summary_worker(const std::shared_ptr<AppHandle>& app, std::string recommended_profile);

}  // namespace app_lib::app
