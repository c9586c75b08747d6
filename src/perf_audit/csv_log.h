// The audit's CSV log: a header line, then one line per sample in list order.
#pragma once

#include <filesystem>
#include <span>
#include <string>

#include "perf_audit/records.h"

namespace app_lib::perf_audit {

inline constexpr std::string_view kCsvHeader = "t_ms,phase,rss_mb,vram_mb,vram_total_mb,cpu_pct";

// "1523,boot-wait,412,0,1850,3.25": plain numbers, the CPU with two decimals.
std::string audit_csv_text(std::span<const AuditSample> samples);
// Writes the text in one piece, creating or replacing the file; a failure is dropped.
void write_audit_csv(const std::filesystem::path& path, std::span<const AuditSample> samples);

}  // namespace app_lib::perf_audit
