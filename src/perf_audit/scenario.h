// The audit scenario: drives the running program through its timed phases
// (waiting for the text embedder, idling, indexing the audit folder, searches,
// one answer, the app modes) while the sampler records each phase, then
// writes the CSV log and the report and ends the program. It reaches the
// program only through AuditServices, so tests run it on fakes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "lib/clock.h"
#include "lib/runtime.h"
#include "lib/time.h"
#include "perf_audit/resource_probe.h"
#include "tasks/app_mode.h"

namespace app_lib::perf_audit {

// What the scenario does to the program. Every call returns when its work is
// done; failures are the program's own business and are not reported back.
class AuditServices {
  public:
    virtual ~AuditServices() = default;
    virtual bool text_embedder_loaded() = 0;
    // Queues the folder (unless it is queued already) and wakes the queue
    // worker; true when the folder is in the queue afterwards.
    virtual bool enqueue_folder(const std::string& path) = 0;
    // The status of every queue entry, in queue order.
    virtual std::vector<std::string> queue_statuses() = 0;
    // One hybrid search for 20 hits; the hits are dropped.
    virtual void search(std::string_view query) = 0;
    // One completion of the prompt, off the runtime's workers; the reply is dropped.
    virtual void complete(const std::string& prompt) = 0;
    // Publishes the mode, then persists and applies it.
    virtual void switch_mode(tasks::AppMode mode) = 0;
    // Ends the process with exit code 0 once no vector save is in progress.
    virtual void end_process() = 0;
    // The performance profile in effect, for the report.
    virtual std::string performance_profile() = 0;
};

struct AuditContext {
    AuditServices& app;
    ResourceProbe& probe;
    Clock& clock;              // the scenario's waits, its duration and the files' time stamps
    Clock& sampler_clock;      // the sampler's pace and the samples' times
    std::ostream& out;         // the "[perf-audit] " lines
    runtime::CancelFlag stop;  // set when the program ends first: nothing is written
    std::string machine;       // the report's description of the machine
};

// Runs the whole script and ends with `end_process` (returning only when that
// returns, as a fake does, or when `stop` was set).
void run_audit_scenario(const app::AuditArgs& args, AuditContext& context);

// The given folder, else com.quillstone.app under $APPDATA (under "." when
// that is unset or not valid text).
std::filesystem::path audit_output_dir(const std::optional<std::filesystem::path>& audit_out);
// "20261218_093015" in local time.
std::string audit_timestamp(timefmt::TimePoint time);
// None, or Some("…") with backslashes, double quotes and control characters escaped.
std::string debug_form(const std::optional<std::filesystem::path>& path);

}  // namespace app_lib::perf_audit
