// The command line: the performance audit with its options, and the sign-in
// entry's "--minimized".
#include <gtest/gtest.h>

#include <fstream>

#include "app/command_line.h"
#include "support/temp_dir.h"

namespace app_lib::app {
namespace {

// Checks how the program's arguments become an audit request, how the minimized start is
// recognised, and how the audit folder is turned into the path used for the index. The parsing
// tests pass argument lists directly, apart from one that reads the test process's own. The folder
// test builds a small tree in a temporary directory and moves the working directory there, so that
// relative paths have a known base.
TEST(ParseAuditArgs, ReadsTheAuditRequestAndItsOptions) {
    using Args = std::vector<std::string>;
    // Options match only as whole arguments in exact case, so "--AUDIT-OUT" and
    // "--audit-folder=/a" are ignored. A value is whatever argument comes next, even
    // "--perf-audit", which still counts as the request as well. Of two folders the last one wins,
    // and an option at the end of the list stays without a value.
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
    EXPECT_FALSE(launched_minimized(process_arguments()));
    // The list holds at least one argument, so the two answers above do not come from an empty
    // one.
    EXPECT_FALSE(process_arguments().empty());
}

TEST(LaunchedMinimized, OnlyTheWholeOption) {
    using Args = std::vector<std::string>;
    EXPECT_TRUE(launched_minimized(Args{"quillstone", "--minimized"}));
    EXPECT_TRUE(launched_minimized(Args{"quillstone", "--perf-audit", "--minimized"}));
    // Neither another case nor an attached value counts as the option.
    EXPECT_FALSE(launched_minimized(Args{"quillstone", "--MINIMIZED", "--minimized=yes"}));
}

// The index stores folders by absolute, canonical path, so the audit folder must be one too.
TEST(ResolveAuditFolder, MakesTheFolderAbsoluteAndCanonicalOrNamesWhyNot) {
    test::TempDir root;
    // The temporary directory may itself lie behind a symlink, so the expected path is built from
    // its canonical form.
    const auto corpus = std::filesystem::canonical(root.path()) / "corpus";
    std::filesystem::create_directories(corpus / "inner");
    std::filesystem::create_symlink(corpus, root.path() / "link");
    std::ofstream(root.path() / "file.txt") << "not a folder";
    const auto earlier = std::filesystem::current_path();
    // Gives the relative cases such as "corpus" and "link/" their base.
    std::filesystem::current_path(root.path());

    // Four spellings, among them a detour through "inner" and a symlink, must lead to the same
    // path. A regular file is refused just like a missing folder.
    const struct {
        std::string folder;
        std::optional<std::filesystem::path> resolved;  // none: refused
    } cases[] = {
        {"corpus", corpus},        {"./corpus/inner/..", corpus}, {"link/", corpus},
        {corpus.string(), corpus}, {"missing", std::nullopt},     {"file.txt", std::nullopt},
    };
    for (const auto& c : cases) {
        auto resolved = resolve_audit_folder({.audit_out = "out", .audit_folder = c.folder});
        if (c.resolved) {
            ASSERT_TRUE(resolved) << c.folder << ": " << resolved.error().message();
            EXPECT_EQ(resolved->audit_folder, c.resolved) << c.folder;
            EXPECT_EQ(resolved->audit_out, "out");  // left as given
        } else {
            ASSERT_FALSE(resolved) << c.folder;
            // The message has to name the folder as it was given, not in a resolved form.
            EXPECT_NE(resolved.error().message().find("the audit folder " + c.folder),
                      std::string::npos)
                << resolved.error().message();
        }
    }
    // Without a folder there is nothing to resolve: the request comes back unchanged and is no
    // error.
    EXPECT_EQ(resolve_audit_folder({.audit_out = "out", .audit_folder = std::nullopt}),
              (AuditArgs{.audit_out = "out", .audit_folder = std::nullopt}));
    // The working directory belongs to the whole process, so later tests would otherwise start
    // inside the temporary folder.
    std::filesystem::current_path(earlier);
}

}  // namespace
}  // namespace app_lib::app
