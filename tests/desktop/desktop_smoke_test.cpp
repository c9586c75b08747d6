// The real desktop program under a private X server: it boots on an empty
// data folder without models, its three pages load in WebKitGTK without a
// script error, the pages' commands are answered, and it ends cleanly when
// asked to.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <string>

#include "support/desktop_process.h"
#include "support/temp_dir.h"

namespace app_lib {
namespace {

using namespace std::chrono_literals;

using test::Child;
using test::XServer;

TEST(DesktopProgram, BootsLoadsThePagesAnswersAndExitsCleanly) {
#ifndef QS_DESKTOP_PROGRAM
    GTEST_SKIP() << "this build has no desktop program (QUILLSTONE_BUILD_UI=OFF)";
#else
    XServer x;
    std::string why;
    if (!x.start(why)) GTEST_SKIP() << "no X server can be started: " << why;

    test::TempDir home;
    Child program = Child::start(
        {QS_DESKTOP_PROGRAM},
        {"DISPLAY=" + x.display, "APPDATA=" + home.path().string(), "HOME=" + home.path().string(),
         "XDG_CONFIG_HOME=" + (home.path() / "config").string(),
         "QUILLSTONE_LOG=warn,app_lib::shell=debug", "QUILLSTONE_MODEL_ENDPOINT=http://127.0.0.1:9",
         "QUILLSTONE_KEY_FALLBACK=smoke-test", "DBUS_SESSION_BUS_ADDRESS=disabled:"});
    ASSERT_GT(program.pid, 0);

    std::string log;
    const bool ready = program.read_until(
        log,
        [](const std::string& text) {
            return test::occurrences(text, "Page loaded") == 3 &&
                   text.find("cmd=get_app_mode ok=true") != std::string::npos;
        },
        45s);
    // Let the pages settle, so that a late script error shows too.
    program.read_until(
        log, [](const std::string&) { return false; }, 1s);
    EXPECT_TRUE(ready) << log;
    for (std::string_view window : {"window=main", "window=search", "window=tray-popup"}) {
        EXPECT_NE(log.find("Page loaded " + std::string(window)), std::string::npos) << window;
    }
    EXPECT_EQ(log.find("Page error"), std::string::npos) << log;
    EXPECT_EQ(log.find("Page failed to load"), std::string::npos) << log;
    EXPECT_EQ(log.find("Refused a page request"), std::string::npos) << log;

    kill(program.pid, SIGTERM);
    EXPECT_EQ(program.wait_for_exit(10s), 0) << log;
    program.pid = -1;
    program.stop();
#endif
}

}  // namespace
}  // namespace app_lib
