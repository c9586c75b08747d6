// The real desktop program under a private X server: it boots on an empty
// data folder without models, its three pages load in WebKitGTK without a
// script error, the pages' commands are answered, and it ends cleanly when
// asked to.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace app_lib {
namespace {

using namespace std::chrono_literals;

// A child process with its standard error (and output) read through a pipe.
struct Child {
    pid_t pid = -1;
    int output = -1;

    static Child start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                       int extra_fd = -1) {
        int pipe_fds[2];
        if (pipe(pipe_fds) != 0) return {};
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(pipe_fds[1], STDOUT_FILENO);
            dup2(pipe_fds[1], STDERR_FILENO);
            close(pipe_fds[0]);
            for (const std::string& entry : env) putenv(const_cast<char*>(entry.c_str()));
            std::vector<char*> args;
            for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
            args.push_back(nullptr);
            (void)extra_fd;
            execvp(args[0], args.data());
            _exit(127);
        }
        close(pipe_fds[1]);
        return {pid, pipe_fds[0]};
    }

    // Reads what arrived until `done` says so or the time is up.
    bool read_until(std::string& text, const std::function<bool(const std::string&)>& done,
                    std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        char buffer[4096];
        while (!done(text)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd fd{output, POLLIN, 0};
            if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
            const ssize_t got = read(output, buffer, sizeof buffer);
            if (got <= 0) return done(text);
            text.append(buffer, static_cast<std::size_t>(got));
        }
        return true;
    }

    // The exit status, or -1 when it did not end in time (it is then killed).
    int wait_for_exit(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        int status = 0;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                return -1;
            }
            std::this_thread::sleep_for(20ms);
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    void stop() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            wait_for_exit(5s);
            pid = -1;
        }
        if (output >= 0) close(output);
        output = -1;
    }
};

// Xvfb on the first free display number, which it reports itself.
struct XServer {
    Child child;
    std::string display;

    bool start(std::string& why) {
        int fds[2];
        if (pipe(fds) != 0) return false;
        const pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24",
                   "-nolisten", "tcp", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        child = {pid, fds[0]};
        std::string text;
        child.read_until(text, [](const std::string& t) { return t.find('\n') != std::string::npos; },
                         10s);
        if (text.empty()) {
            why = "Xvfb did not start (is it installed?)";
            return false;
        }
        display = ":" + text.substr(0, text.find('\n'));
        return true;
    }
    ~XServer() { child.stop(); }
};

std::size_t count(const std::string& text, std::string_view needle) {
    std::size_t found = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++found;
    return found;
}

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
            return count(text, "Page loaded") == 3 &&
                   text.find("cmd=get_app_mode ok=true") != std::string::npos;
        },
        45s);
    // Let the pages settle, so that a late script error shows too.
    program.read_until(log, [](const std::string&) { return false; }, 1s);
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
