// posix_spawnp (safe in a threaded program) with stdout on a pipe that is
// read with poll until the deadline; stderr goes to /dev/null.
#include "platform/child_process.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Handed to posix_spawnp so that the child inherits this process's environment.
extern char** environ;

namespace app_lib::platform {

namespace {

using Clock = std::chrono::steady_clock;

// Owns both ends and closes them on every return path; -1 marks an end that is not open.
struct Pipe {
    int read = -1;
    int write = -1;
    ~Pipe() {
        if (read >= 0) ::close(read);
        if (write >= 0) ::close(write);
    }
};

// The argument array points into the strings of `run`, which must stay unchanged during the call.
// It starts with the program's name and ends with a null pointer, as exec requires.
Result<pid_t> spawn(const ProgramRun& run, int stdout_fd) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(run.program.c_str()));
    for (const std::string& argument : run.arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // The actions run in the child in the order added. This one closes everything from descriptor
    // 3 up, so it has to follow the dup2 that still needs the pipe.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    pid_t pid = 0;
    const int spawned =
        ::posix_spawnp(&pid, run.program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number itself, so errno is not consulted.
    if (spawned != 0)
        return fail("{} could not be started: {}", run.program, std::strerror(spawned));
    return pid;
}

// Reads until end of file or the deadline; false when the deadline passed first.
bool read_until(int fd, Clock::time_point deadline, std::size_t limit, std::string& out) {
    char buffer[4096];
    for (;;) {
        // Worked out anew each round, so neither interrupted calls nor steady output can stretch
        // the deadline. Less than a millisecond truncates to 0 and counts as passed.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        pollfd watched{fd, POLLIN, 0};
        const int ready = ::poll(&watched, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return ready == 0 ? false : true;
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return true;
        // Output past the limit is still read but dropped, so that the child does not block on a
        // full pipe. With a limit of 5000, two full reads keep 4096 and then 904 bytes.
        if (out.size() < limit) out.append(buffer, std::min<std::size_t>(got, limit - out.size()));
    }
}

// Waits for the child to exit, polling until the deadline; none when it did not.
std::optional<int> wait_until(pid_t pid, Clock::time_point deadline) {
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        // Checked before the deadline, so a child that has already exited is reaped even when no
        // time is left.
        if (done == pid) return status;
        if (done < 0 && errno != EINTR) return 0;
        if (Clock::now() >= deadline) return std::nullopt;
        ::usleep(2000);
    }
}

}  // namespace

Result<std::string> run_program(const ProgramRun& run) {
    Pipe output;
    int fds[2];
    // Close-on-exec keeps children started by other threads from inheriting the write end, which
    // would hold back end of file.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return fail("{} could not be started: {}", run.program, std::strerror(errno));
    }
    output.read = fds[0];
    output.write = fds[1];
    auto pid = spawn(run, output.write);
    if (!pid) return fail(pid.error());
    ::close(output.write);
    // While this process held its write end open, read_until() could not see end of file. The -1
    // stops ~Pipe from closing the number a second time.
    output.write = -1;

    // Reading and waiting share one deadline, so a child that closes its output but keeps running
    // also times out.
    const auto deadline = Clock::now() + run.time_limit;
    std::string text;
    const bool ended = read_until(output.read, deadline, run.max_output_bytes, text);
    std::optional<int> status = ended ? wait_until(*pid, deadline) : std::nullopt;
    // No status means that either step ran out of time. The blocking waitpid after the kill reaps
    // the child, so no zombie is left.
    if (!status) {
        ::kill(*pid, SIGKILL);
        ::waitpid(*pid, nullptr, 0);
        return fail("{} timed out after {} ms", run.program, run.time_limit.count());
    }
    // Comes before both status tests, so even a child ended by a signal yields its text.
    if (run.any_exit_status) return text;
    if (WIFSIGNALED(*status))
        return fail("{} was ended by signal {}", run.program, WTERMSIG(*status));
    if (WIFEXITED(*status) && WEXITSTATUS(*status) != 0) {
        return fail("{} exited with status {}", run.program, WEXITSTATUS(*status));
    }
    return text;
}

}  // namespace app_lib::platform
