// The performance audit as the desktop program starts it (with --perf-audit):
// the scenario over the program's own services, process and clock. It ends the
// process when done; it returns only when `stop` is set first.
#pragma once

#include <memory>

#include "app/app_handle.h"
#include "app/command_line.h"
#include "app/performance_profile.h"
#include "lib/clock.h"
#include "lib/runtime.h"

namespace app_lib::perf_audit {

// "AMD EPYC 7B13, 15 logical processors, 23.5 GiB memory; GPU: No NVIDIA GPU detected"
std::string machine_description(const app::HardwareInfo& hardware);

void run_perf_audit_task(std::shared_ptr<app::AppHandle> app, const app::AuditArgs& args,
                         Clock& clock, const runtime::CancelFlag& stop);

}  // namespace app_lib::perf_audit
