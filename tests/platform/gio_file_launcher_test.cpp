// The PDF viewer start of the GIO launcher, with a stand-in viewer on PATH
// that writes down the arguments it was given.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/file_launcher.h"
#include "support/eventually.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace app_lib::platform {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(GioFileLauncher, GivesTheViewerTheAbsolutePathAfterTheEndOfOptions) {
    test::TempDir bin;
    const fs::path record = bin.path() / "arguments";
    const fs::path viewer = bin.path() / "okular";
    std::ofstream(viewer) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > "
                          << record << ".part && /bin/mv " << record << ".part " << record << "\n";
    fs::permissions(viewer, fs::perms::owner_all);
    test::ScopedEnv path_env("PATH", bin.path().string());
    const fs::path pdf = bin.path() / "-p 9.pdf";  // a name shaped like an option

    ASSERT_TRUE(desktop_file_launcher()->open_pdf_at_page(pdf, 4));
    ASSERT_TRUE(test::eventually([&] { return fs::exists(record); }));
    EXPECT_EQ(read_text(record), "-p\n4\n--\n" + pdf.string() + "\n");

    auto relative = desktop_file_launcher()->open_pdf_at_page("-p.pdf", 4);
    ASSERT_FALSE(relative);
    EXPECT_EQ(relative.error().message(), "a viewer is given absolute paths only");
}

}  // namespace
}  // namespace app_lib::platform
