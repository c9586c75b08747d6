/*
 * Assembles what the audit scenario needs, which is the app's services, a probe on this process,
 * the clock, standard output and the stop flag, and runs the scenario on the calling thread.
 */
#include "perf_audit/audit_task.h"

#include <iostream>

#include <fmt/format.h>

#include "perf_audit/app_services.h"
#include "perf_audit/resource_probe.h"
#include "perf_audit/scenario.h"
#include "platform/hardware.h"

namespace app_lib::perf_audit {

std::string machine_description(const app::HardwareInfo& hardware) {
    // Binary units: 24064 MB / 1024 prints as 23.5 GiB.
    const double memory_gib = static_cast<double>(hardware.total_ram_mb) / 1024.0;
    return fmt::format("{}, {} logical processors, {:.1f} GiB memory; GPU: {}",
                       hardware.cpu_model.empty() ? "an unnamed processor" : hardware.cpu_model,
                       hardware.cpu_cores, memory_gib, hardware.gpu_description);
}

void run_perf_audit_task(std::shared_ptr<app::AppHandle> app, const app::AuditArgs& args,
                         Clock& clock, const runtime::CancelFlag& stop) {
    // The services and the probe live in this frame, so nothing may use the context after the
    // scenario returns. One clock serves both the script and the sampler, which keeps their times
    // comparable.
    AppAuditServices services(std::move(app));
    ProcessTreeProbe probe(platform::own_process_id(), clock);
    AuditContext context{.app = services,
                         .probe = probe,
                         .clock = clock,
                         .sampler_clock = clock,
                         .out = std::cout,
                         .stop = stop,
                         .machine = machine_description(app::detect_gpu())};
    run_audit_scenario(args, context);
}

}  // namespace app_lib::perf_audit
