// The command line asks only for the performance audit.
#include <gtest/gtest.h>

#include "app/command_line.h"

namespace app_lib::app {
namespace {

TEST(ParseAuditArgs, ReadsTheAuditRequestAndItsOptions) {
    using Args = std::vector<std::string>;
    const struct {
        Args args;
        std::optional<AuditArgs> audit;
    } cases[] = {
        {{"quillstone", "--audit-out", "/o"}, std::nullopt},  // no audit asked for
        {{"quillstone", "--perf-audit"}, AuditArgs{}},
        {{"quillstone", "--perf-audit", "--audit-out"}, AuditArgs{}},  // option without value
        {{"quillstone", "--audit-out", "--perf-audit"},
         AuditArgs{.audit_out = "--perf-audit", .audit_folder = std::nullopt}},
        {{"quillstone", "--audit-folder", "/a", "--perf-audit", "--audit-folder", "/b",
          "--audit-out", "/o"},
         AuditArgs{.audit_out = "/o", .audit_folder = "/b"}},
        {{"quillstone", "--perf-audit", "--AUDIT-OUT", "/o", "--audit-folder=/a"}, AuditArgs{}},
        {{"quillstone", "--PERF-AUDIT", "--minimized"}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_audit_args(c.args), c.audit) << c.args.size();
}

TEST(ParseAuditArgs, TheTestProcessAsksForNoAudit) {
    EXPECT_EQ(parse_audit_args(), std::nullopt);
}

}  // namespace
}  // namespace app_lib::app
