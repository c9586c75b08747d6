/*
 * Forks programs with their standard output and error joined in one pipe, then collects what they
 * print and how they end. A Child holds the process id and the pipe's read end; reads poll that
 * descriptor against a deadline, and waits reap the process. A field at -1 means there is nothing
 * left to signal or close, so stopping twice does no harm. The X server is forked separately, with
 * a pipe that carries only its display number, but is wrapped in a Child to share the reading and
 * stopping.
 */
#include "support/desktop_process.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

namespace app_lib::test {

using namespace std::chrono_literals;

Child Child::start(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipe_fds[1], STDOUT_FILENO);
        dup2(pipe_fds[1], STDERR_FILENO);
        close(pipe_fds[0]);
        // putenv keeps the pointer instead of copying, which works here because `env` stays alive
        // until execvp replaces the process.
        for (const std::string& entry : env) putenv(const_cast<char*>(entry.c_str()));
        std::vector<char*> args;
        for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Reached only when execvp fails. _exit skips the exit handlers and stdio buffers
        // inherited from the test process; 127 is the shell's status for a command not found.
        _exit(127);
    }
    // While the parent held a write end, the read end would not report end of file after the child
    // exits.
    close(pipe_fds[1]);
    return {pid, pipe_fds[0]};
}

bool Child::read_until(std::string& text, const std::function<bool(const std::string&)>& done,
                       std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char buffer[4096];
    while (!done(text)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd fd{output, POLLIN, 0};
        // A timeout or an interrupted poll returns to the loop head, where the deadline decides.
        if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
        const ssize_t got = read(output, buffer, sizeof buffer);
        if (got <= 0) return done(text);
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
}

int Child::wait_for_exit(std::chrono::milliseconds timeout) {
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
    // Death by a signal is reported as shells do: SIGTERM (15) gives 143.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int Child::finish(std::string& text, std::chrono::milliseconds read_for) {
    // The condition never holds, so reading goes on until end of file or `read_for`.
    read_until(
        text, [](const std::string&) { return false; }, read_for);
    const int status = wait_for_exit(5s);
    // The process is already reaped and its id may be reused, so stop() must only close the pipe.
    pid = -1;
    stop();
    return status;
}

void Child::stop() {
    if (pid > 0) {
        kill(pid, SIGTERM);
        wait_for_exit(5s);
        pid = -1;
    }
    if (output >= 0) close(output);
    output = -1;
}

bool XServer::start(std::string& why) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // Xvfb inherits the write end across exec and gets its number as text.
        const std::string fd = std::to_string(fds[1]);
        // No autorepeat: on a loaded machine xdotool or the server itself can
        // stall for longer than the repeat delay between a key's press and
        // its release, and the key then came twice or more ("recipees",
        // or the hotkey again and again).
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten",
               "tcp", "-r", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    child = {pid, fds[0]};
    std::string text;
    child.read_until(
        text, [](const std::string& t) { return t.find('\n') != std::string::npos; }, 10s);
    // A failed exec closes the pipe, so the read ends early with no text. Otherwise "99\n" becomes
    // the display ":99".
    if (text.empty()) {
        why = "Xvfb did not start (is it installed?)";
        return false;
    }
    display = ":" + text.substr(0, text.find('\n'));
    return true;
}

std::size_t occurrences(const std::string& text, std::string_view needle) {
    std::size_t found = 0;
    // Searching again one character after each match counts overlaps: "aa" is found 3 times in
    // "aaaa".
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++found;
    return found;
}

}  // namespace app_lib::test
