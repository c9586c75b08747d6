// The desktop program's end-to-end tests: a child process whose standard
// output and error are read through one pipe, and a private X server (Xvfb)
// to run it on.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib::test {

struct Child {
    pid_t pid = -1;
    int output = -1;

    // `env` entries ("NAME=value") are added to the test's own environment.
    static Child start(const std::vector<std::string>& argv, const std::vector<std::string>& env);

    // Reads what arrived until `done` says so or the time is up.
    bool read_until(std::string& text, const std::function<bool(const std::string&)>& done,
                    std::chrono::milliseconds timeout);
    // The exit status, or -1 when it did not end in time (it is then killed).
    int wait_for_exit(std::chrono::milliseconds timeout);
    // Asks it to end (SIGTERM), waits a little, and closes the pipe.
    void stop();
    // For a process that ends by itself: what it still prints (appended to
    // `text`, read until it closes its output or `read_for` passes), then its
    // exit status as `wait_for_exit` gives it; the pipe is closed.
    int finish(std::string& text, std::chrono::milliseconds read_for);
};

// How often `needle` stands in what a program printed, overlapping ones too.
std::size_t occurrences(const std::string& text, std::string_view needle);

// Xvfb on the first free display number, which it reports itself; its keys
// do not repeat, so that each key event a test sends arrives once.
struct XServer {
    Child child;
    std::string display;

    bool start(std::string& why);
    ~XServer() { child.stop(); }
};

}  // namespace app_lib::test
