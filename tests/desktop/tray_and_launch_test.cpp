// The desktop as its users have it, on a private X server with the real
// program: without a tray host the main window stays open and says why; with
// one, a later start waits in the tray until another launch asks for the
// window; a second launch never starts a second program, and an audit never
// shares the data folder with a running one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "desktop/desktop_session.h"
#include "desktop/x11_desktop.h"
#include "support/desktop_process.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace app_lib {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::Not;

constexpr std::string_view kNoTray = "[Quillstone] No system tray is available";

class DesktopSession : public testing::Test {
  protected:
    void SetUp() override {
#ifndef QS_DESKTOP_PROGRAM
        GTEST_SKIP() << "this build has no desktop program (QUILLSTONE_BUILD_UI=OFF)";
#else
        std::string why;
        if (!x_.start(why)) GTEST_SKIP() << "no X server can be started: " << why;
        desktop_.emplace(x_.display);
        ASSERT_TRUE(desktop_->connected());
#endif
    }

    test::Child launch(const std::vector<std::string>& options = {}) {
        std::vector<std::string> argv{program()};
        argv.insert(argv.end(), options.begin(), options.end());
        return test::Child::start(
            argv, {"DISPLAY=" + x_.display, "APPDATA=" + home_.path().string(),
                   "HOME=" + home_.path().string(),
                   "XDG_CONFIG_HOME=" + (home_.path() / "config").string(),
                   "TMPDIR=" + temp_.path().string(), "QUILLSTONE_LOG=warn,app_lib::shell=info",
                   "QUILLSTONE_MODEL_ENDPOINT=http://127.0.0.1:9",
                   "QUILLSTONE_KEY_FALLBACK=desktop-test", "DBUS_SESSION_BUS_ADDRESS=disabled:"});
    }

    // Until its three pages have loaded; the log so far goes to `log`.
    static bool started(test::Child& program, std::string& log) {
        return program.read_until(
            log,
            [](const std::string& text) { return test::occurrences(text, "Page loaded") == 3; },
            45s);
    }

    // The output of a launch that ends by itself, and its exit status.
    static std::pair<std::string, int> finished(test::Child program) {
        std::string log;
        const int status = program.finish(log, 15s);
        return {log, status};
    }

    static int quit(test::Child& program) {
        kill(program.pid, SIGTERM);
        const int status = program.wait_for_exit(10s);
        program.pid = -1;
        program.stop();
        return status;
    }

    bool main_window_shown() {
        const auto main = desktop_->window("Quillstone");
        return main && main->viewable;
    }

    static std::string program() {
        return test::desktop_program();
    }

    test::XServer x_;
    std::optional<test::X11Desktop> desktop_;
    test::TempDir home_, temp_;
};

TEST_F(DesktopSession, WithoutATrayHostTheMainWindowStaysOpenAndSaysWhy) {
    // The first start, and a later one that would otherwise start hidden in the tray.
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        test::Child program = launch();
        std::string log;
        ASSERT_TRUE(started(program, log)) << log;
        EXPECT_EQ(test::occurrences(log, kNoTray), 1u) << log;
        EXPECT_TRUE(test::eventually([&] { return main_window_shown(); }, 10s));
        // The windows show the program's emblem, not a blank icon.
        const auto main = desktop_->window("Quillstone");
        ASSERT_TRUE(main);
        EXPECT_EQ(main->icon_width, 16);
        EXPECT_EQ(main->icon_height, 16);
        EXPECT_EQ(quit(program), 0) << log;
    }
    // The tray's images live in the data folder, not in a folder per run.
    for (const auto& entry : std::filesystem::directory_iterator(temp_.path())) {
        EXPECT_FALSE(entry.path().filename().string().starts_with("quillstone-tray-"))
            << entry.path();
    }
}

TEST_F(DesktopSession, ASecondLaunchShowsTheRunningProgramsWindow) {
    ASSERT_TRUE(desktop_->own_system_tray());
    {
        // The first launch shows the window; the later ones start in the tray.
        test::Child first = launch();
        std::string log;
        ASSERT_TRUE(started(first, log)) << log;
        EXPECT_TRUE(test::eventually([&] { return main_window_shown(); }, 10s));
        EXPECT_EQ(quit(first), 0) << log;
    }
    test::Child running = launch();
    std::string log;
    ASSERT_TRUE(started(running, log)) << log;
    // The start-up showed or hid the window before its event loop ran, and the
    // pages loaded only in that loop: a window shown would be on screen now.
    EXPECT_FALSE(main_window_shown());
    EXPECT_THAT(log, Not(HasSubstr(kNoTray)));

    // The sign-in entry's launch leaves the running program as it is.
    const auto [minimized, minimized_status] = finished(launch({"--minimized"}));
    EXPECT_EQ(minimized_status, 0) << minimized;
    EXPECT_THAT(minimized, HasSubstr("[Quillstone] Quillstone is already running\n"));
    EXPECT_FALSE(main_window_shown());

    // An audit needs the data folder to itself.
    test::TempDir out;
    const auto [audit, audit_status] =
        finished(launch({"--perf-audit", "--audit-out", out.path().string()}));
    EXPECT_EQ(audit_status, 1) << audit;
    EXPECT_THAT(audit, HasSubstr("[perf-audit] cannot start: Quillstone is already running with "
                                 "the data folder "));
    EXPECT_TRUE(std::filesystem::is_empty(out.path()));
    EXPECT_FALSE(main_window_shown());

    const auto [again, again_status] = finished(launch());
    EXPECT_EQ(again_status, 0) << again;
    EXPECT_THAT(again,
                HasSubstr("[Quillstone] Quillstone is already running; its window is shown\n"));
    EXPECT_TRUE(test::eventually([&] { return main_window_shown(); }, 10s));
    EXPECT_EQ(quit(running), 0) << log;
}

}  // namespace
}  // namespace app_lib
