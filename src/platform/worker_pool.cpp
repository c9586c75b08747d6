// Workers are spawned (posix_spawn, safe in a threaded program) with their
// end of a socket pair as fd 3 and no other inherited descriptor beyond the
// standard ones. The pool's first frame to a worker carries its limits, which
// the worker applies to itself before it reads any request.
#include "platform/worker_pool.h"

#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "platform/thread_priority.h"
#include "platform/worker_frames.h"

extern char** environ;

namespace app_lib::platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int channel_fd = 3;
// Extracted text of one file stays far below this.
constexpr std::uint64_t max_reply_bytes = std::uint64_t{1} << 30;
constexpr std::uint64_t max_request_bytes = std::uint64_t{64} << 20;
// Loading the worker program's libraries on a busy machine.
constexpr std::chrono::seconds max_start_time{30};

std::string encode_limits(const WorkerLimits& limits) {
    std::string bytes;
    for (std::uint64_t value :
         {limits.memory_bytes, static_cast<std::uint64_t>(limits.cpu_time.count()),
          static_cast<std::uint64_t>(limits.idle_priority)}) {
        for (int i = 0; i < 8; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
    return bytes;
}

std::uint64_t decode_u64(std::string_view bytes) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    return value;
}

// Why a worker ended, from its wait status.
std::string describe_end(const std::string& role, int status) {
    if (WIFSIGNALED(status)) {
        const int number = WTERMSIG(status);
        if (number == SIGXCPU) {
            return fmt::format("the {} ran out of CPU time (signal {})", role, number);
        }
        return fmt::format("the {} stopped (signal {})", role, number);
    }
    if (WIFEXITED(status))
        return fmt::format("the {} exited with code {}", role, WEXITSTATUS(status));
    return fmt::format("the {} stopped", role);
}

// The writable memory the process holds now (the kernel's count that
// RLIMIT_DATA limits): its libraries' data, its heap, and in sanitizer builds
// the sanitizer's shadow memory, terabytes of reserved address space.
std::uint64_t held_data_bytes() {
    std::FILE* status = std::fopen("/proc/self/status", "re");
    if (status == nullptr) return 0;
    char line[256];
    unsigned long long kibibytes = 0;
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::sscanf(line, "VmData: %llu kB", &kibibytes) == 1) break;
    }
    std::fclose(status);
    return std::uint64_t{kibibytes} << 10;
}

}  // namespace

struct WorkerPool::Worker {
    pid_t pid = -1;
    int fd = -1;
};

WorkerPool::WorkerPool(WorkerPoolOptions options) : options_(std::move(options)) {
    if (options_.max_workers == 0) options_.max_workers = 1;
}

WorkerPool::~WorkerPool() {
    for (auto& worker : idle_) retire(*worker);
}

void WorkerPool::retire(Worker& worker) {
    // Closing the channel ends a healthy worker; the kill covers any other.
    if (worker.fd >= 0) ::close(worker.fd);
    if (worker.pid > 0) {
        ::kill(worker.pid, SIGKILL);
        int status = 0;
        while (::waitpid(worker.pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    worker.fd = -1;
    worker.pid = -1;
}

std::expected<std::unique_ptr<WorkerPool::Worker>, WorkerCallFailure> WorkerPool::acquire() {
    {
        std::unique_lock lock(mutex_);
        idle_changed_.wait(lock, [&] { return !idle_.empty() || live_ < options_.max_workers; });
        if (!idle_.empty()) {
            auto worker = std::move(idle_.back());
            idle_.pop_back();
            return worker;
        }
        ++live_;
    }
    auto unavailable = [&](std::string message) {
        {
            std::lock_guard lock(mutex_);
            --live_;
        }
        idle_changed_.notify_one();
        return std::unexpected(
            WorkerCallFailure{WorkerCallFailure::Kind::unavailable,
                              fmt::format("the {} cannot start: {}", options_.role, message)});
    };

    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        return unavailable(std::strerror(errno));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], channel_fd);
    posix_spawn_file_actions_addclosefrom_np(&actions, channel_fd + 1);

    std::vector<std::string> arguments{options_.executable.string()};
    arguments.insert(arguments.end(), options_.arguments.begin(), options_.arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    auto worker = std::make_unique<Worker>();
    const int spawned =
        ::posix_spawn(&worker->pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    worker->fd = fds[0];
    if (spawned != 0) {
        ::close(fds[0]);
        return unavailable(
            fmt::format("{}: {}", options_.executable.string(), std::strerror(spawned)));
    }
    // The worker says it is ready once its limits hold, so that its start
    // does not count against the time of the first request.
    if (!write_frame(worker->fd, encode_limits(options_.limits)) ||
        !read_frame(worker->fd, Clock::now() + max_start_time, 0)) {
        int status = 0;
        ::kill(worker->pid, SIGKILL);
        ::close(worker->fd);
        while (::waitpid(worker->pid, &status, 0) < 0 && errno == EINTR) {
        }
        return unavailable(describe_end(options_.role, status));
    }
    return worker;
}

void WorkerPool::release(std::unique_ptr<Worker> worker) {
    {
        std::lock_guard lock(mutex_);
        if (worker) {
            idle_.push_back(std::move(worker));
        } else {
            --live_;
        }
    }
    idle_changed_.notify_one();
}

std::expected<std::string, WorkerCallFailure> WorkerPool::call(
    std::string_view request, std::chrono::milliseconds time_limit) {
    using Kind = WorkerCallFailure::Kind;
    auto worker = acquire();
    if (!worker) return std::unexpected(worker.error());

    const auto deadline = Clock::now() + time_limit;
    std::expected<std::string, FrameFailure> reply = std::unexpected(FrameFailure::closed);
    if (write_frame((*worker)->fd, request)) {
        reply = read_frame((*worker)->fd, deadline, max_reply_bytes);
    }
    if (reply) {
        release(std::move(*worker));
        return std::move(*reply);
    }

    // The worker is ended in every case of failure: it may be stuck, or its
    // channel out of step.
    WorkerCallFailure failure{Kind::stopped, {}};
    const pid_t pid = (*worker)->pid;
    if (reply.error() == FrameFailure::timed_out) {
        failure = {Kind::timed_out, fmt::format("the {} took longer than {:g}s", options_.role,
                                                std::chrono::duration<double>(time_limit).count())};
        ::kill(pid, SIGKILL);
    } else if (reply.error() == FrameFailure::too_large) {
        failure.message =
            fmt::format("the {} sent a reply larger than {} bytes", options_.role, max_reply_bytes);
        ::kill(pid, SIGKILL);
    }
    ::close((*worker)->fd);
    (*worker)->fd = -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    (*worker)->pid = -1;
    if (failure.message.empty()) failure.message = describe_end(options_.role, status);
    release(nullptr);
    return std::unexpected(std::move(failure));
}

int serve_worker_requests(const std::function<std::string(std::string_view)>& handler) {
    auto limits = read_frame(channel_fd, std::nullopt, 24);
    if (!limits || limits->size() != 24) return 2;
    const std::uint64_t memory = decode_u64(std::string_view(*limits).substr(0, 8));
    const std::uint64_t cpu_seconds = decode_u64(std::string_view(*limits).substr(8, 8));
    if (decode_u64(std::string_view(*limits).substr(16, 8)) != 0) idle_this_process();
    // A limit can only be lowered below what the process already has.
    auto lower_limit = [](int resource, rlim_t soft, bool hard_too) {
        rlimit current{};
        ::getrlimit(resource, &current);
        const rlim_t hard = current.rlim_max;
        const rlimit wanted{std::min(soft, hard), hard_too ? std::min(soft, hard) : hard};
        return ::setrlimit(resource, &wanted) == 0;
    };
    lower_limit(RLIMIT_CORE, 0, true);  // crashes are expected here, and dumps are slow
    // A worker reads file after file: memory freed by one is kept for the
    // next instead of being handed back and faulted in again, which took two
    // thirds of the time of a small document.
    ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 64 << 20);
    // The limit counts from what the worker holds once started, so that what
    // it may take for its requests is the same in every build.
    if (!lower_limit(RLIMIT_DATA, held_data_bytes() + memory, true)) return 2;
    if (!write_frame(channel_fd, {})) return 2;

    while (true) {
        auto request = read_frame(channel_fd, std::nullopt, max_request_bytes);
        if (!request) return request.error() == FrameFailure::closed ? 0 : 2;
        // CPU time adds up over the worker's life; the limit is per request.
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        lower_limit(
            RLIMIT_CPU,
            static_cast<rlim_t>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + 1) + cpu_seconds,
            false);
        if (!write_frame(channel_fd, handler(*request))) return 0;
    }
}

}  // namespace app_lib::platform
