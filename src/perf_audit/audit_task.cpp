#include "perf_audit/audit_task.h"

#include <iostream>

#include "perf_audit/app_services.h"
#include "perf_audit/resource_probe.h"
#include "perf_audit/scenario.h"
#include "platform/hardware.h"

namespace app_lib::perf_audit {

void run_perf_audit_task(std::shared_ptr<app::AppHandle> app, const app::AuditArgs& args,
                         Clock& clock, const runtime::CancelFlag& stop) {
    AppAuditServices services(std::move(app));
    ProcessResourceProbe probe(platform::own_process_id());
    AuditContext context{.app = services,
                         .probe = probe,
                         .clock = clock,
                         .sampler_clock = clock,
                         .out = std::cout,
                         .stop = stop};
    run_audit_scenario(args, context);
}

}  // namespace app_lib::perf_audit
