/*
 * Checks the desktop entry that starts the program at login. One test switches it on and off on
 * real files in a temporary config folder, the other checks the quoting on the returned text
 * alone.
 */
#include "platform/launch_at_startup.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace app_lib::platform {
namespace {

std::string read(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(LaunchAtStartup, EnablingWritesTheEntryAndDisablingRemovesIt) {
    test::TempDir config;
    // Set before any path is asked for, so the user's own autostart folder stays untouched.
    test::ScopedEnv env("XDG_CONFIG_HOME", config.path().string());
    const auto entry = config.path() / "autostart" / "com.quillstone.app.desktop";
    ASSERT_EQ(autostart_entry_path(), entry);

    ASSERT_TRUE(set_launch_at_startup(true));
    ASSERT_TRUE(set_launch_at_startup(true));  // twice: the same entry
    const std::string text = read(entry);
    const auto program = std::filesystem::read_symlink("/proc/self/exe").string();
    EXPECT_NE(text.find("Exec=\"" + program + "\" --minimized\n"), std::string::npos) << text;

    ASSERT_TRUE(set_launch_at_startup(false));
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_TRUE(set_launch_at_startup(false));  // nothing to remove is no error
}

TEST(LaunchAtStartup, ProgramPathIsQuotedAsTheEntryFormatWants) {
    // In the expected line the percent sign is doubled and each inner quote gets a backslash,
    // while the blank needs only the surrounding quotes.
    const std::string text = autostart_entry("/opt/My Apps/100% \"q\"/quillstone");
    EXPECT_NE(text.find("Exec=\"/opt/My Apps/100%% \\\"q\\\"/quillstone\" --minimized\n"),
              std::string::npos)
        << text;
}

}  // namespace
}  // namespace app_lib::platform
