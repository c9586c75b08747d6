/*
 * Formats the audit's samples as CSV text in memory and writes that text to a file in a single
 * call.
 */
#include "perf_audit/csv_log.h"

#include <fmt/format.h>

#include "platform/file_io.h"

namespace app_lib::perf_audit {

std::string audit_csv_text(std::span<const AuditSample> samples) {
    std::string text = fmt::format("{}\n", kCsvHeader);
    for (const AuditSample& sample : samples) {
        // The field order must match kCsvHeader. The phase is written without quotes, so a name
        // must not contain a comma.
        fmt::format_to(std::back_inserter(text), "{},{},{},{},{},{:.2f}\n", sample.t_ms,
                       sample.phase, sample.rss_mb, sample.vram_mb, sample.vram_total_mb,
                       sample.cpu_pct);
    }
    return text;
}

void write_audit_csv(const std::filesystem::path& path, std::span<const AuditSample> samples) {
    (void)platform::write_whole_file(path, audit_csv_text(samples));
}

}  // namespace app_lib::perf_audit
