#include "platform/single_instance.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "lib/utf8.h"

namespace app_lib::platform {
namespace {

constexpr const char* kSocketName = "quillstone.sock";
constexpr std::string_view kShowRequest = "show";
constexpr std::string_view kDone = "ok";
constexpr std::size_t kLongestLine = 256;
constexpr std::size_t kLongestStartupId = 200;
// A request line must arrive whole within this time, and an answer be sent.
constexpr std::chrono::seconds kRequestTime{2};
constexpr timeval kSendLimit{.tv_sec = kRequestTime.count(), .tv_usec = 0};
// Connections waiting for their request line at once; beyond them, the one
// waiting longest is closed unanswered.
constexpr std::size_t kMostWaiting = 64;

class Descriptor {
  public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~Descriptor() { reset(); }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

  private:
    void reset() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }
    int fd_;
};

std::string system_error(int error) {
    return std::strerror(error);
}

// The socket's address. A data folder too deep for a socket address is reached
// through a descriptor of the folder, which must stay open while it is used.
struct SocketAddress {
    sockaddr_un address{};
    Descriptor folder;
};

Result<SocketAddress> socket_address(const std::filesystem::path& data_dir) {
    SocketAddress at;
    at.address.sun_family = AF_UNIX;
    std::string path = (data_dir / kSocketName).native();
    if (path.size() >= sizeof(at.address.sun_path)) {
        at.folder = Descriptor(open(data_dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!at.folder) {
            return fail("open {}: {}", utf8::path_to_display(data_dir), system_error(errno));
        }
        path = fmt::format("/proc/self/fd/{}/{}", at.folder.get(), kSocketName);
    }
    std::memcpy(at.address.sun_path, path.c_str(), path.size() + 1);
    return at;
}

const sockaddr* as_address(const SocketAddress& at) {
    return reinterpret_cast<const sockaddr*>(&at.address);
}

void limit_sending(int fd) {
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &kSendLimit, sizeof(kSendLimit));
}

// One line without its line feed; none when the peer sent no full line of at
// most kLongestLine bytes before `deadline`, or `stop` (when given) became
// readable meanwhile.
std::optional<std::string> read_line(int fd, std::chrono::steady_clock::time_point deadline,
                                     int stop = -1) {
    std::string line;
    std::array<char, kLongestLine> chunk{};
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        std::array<pollfd, 2> watched{pollfd{.fd = fd, .events = POLLIN, .revents = 0},
                                      pollfd{.fd = stop, .events = POLLIN, .revents = 0}};
        const int ready = poll(watched.data(), watched.size(), static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || watched[1].revents != 0) return std::nullopt;
        const ssize_t got = read(fd, chunk.data(), chunk.size());
        if (got <= 0) return std::nullopt;
        line.append(chunk.data(), static_cast<std::size_t>(got));
        const std::size_t end = line.find('\n');
        if (std::min(end, line.size()) > kLongestLine) return std::nullopt;
        if (end != std::string::npos) return line.substr(0, end);
    }
}

bool write_line(int fd, std::string_view text) {
    const std::string line = std::string(text) + '\n';
    return send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
}

// Printable ASCII without blanks, as desktops make them; anything else is dropped.
std::string checked_startup_id(std::string_view id) {
    if (id.size() > kLongestStartupId) return {};
    for (char c : id) {
        if (c <= ' ' || c > '~') return {};
    }
    return std::string(id);
}

bool same_user(int fd) {
    ucred peer{};
    socklen_t size = sizeof(peer);
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == getuid();
}

}  // namespace

InstanceLock::~InstanceLock() {
    if (fd_ >= 0) close(fd_);
}

Result<std::optional<InstanceLock>> InstanceLock::acquire(const std::filesystem::path& data_dir) {
    const auto path = data_dir / "quillstone.lock";
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return fail("open {}: {}", path.string(), std::strerror(errno));
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        close(fd);
        if (error == EWOULDBLOCK) return std::nullopt;
        return fail("lock {}: {}", path.string(), std::strerror(error));
    }
    return InstanceLock(fd);
}

// Every connection is served by the one thread that listens, which waits on
// all of them at once: a client slow to send its line holds up no other, and
// the number of connections that wait for theirs is bounded.
struct ActivationListener::Parts {
    std::filesystem::path socket_path;
    Descriptor listening;  // non-blocking
    Descriptor wake;       // an eventfd: readable once the listener is to stop
    ShowMainWindow show_main_window;

    // A connection whose request line has not come whole yet.
    struct Waiting {
        Descriptor connection;
        std::string line;
        std::chrono::steady_clock::time_point deadline;
    };
    std::deque<Waiting> waiting;  // the longest waiting first

    void answer(int fd, std::string_view line) {
        const std::string_view verb = line.substr(0, line.find(' '));
        if (verb != kShowRequest) {
            write_line(fd, "unknown request");
            return;
        }
        const std::string_view id = verb.size() < line.size() ? line.substr(verb.size() + 1) : "";
        show_main_window(checked_startup_id(id));
        write_line(fd, kDone);
    }

    // Reads what the peer has sent. False once the connection is done with:
    // answered, closed by the peer, or sent more than a line.
    bool read_more(Waiting& client) {
        std::array<char, kLongestLine> chunk{};
        for (;;) {
            const ssize_t got = read(client.connection.get(), chunk.data(), chunk.size());
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return errno == EAGAIN;
            if (got == 0) return false;
            client.line.append(chunk.data(), static_cast<std::size_t>(got));
            const std::size_t end = client.line.find('\n');
            if (std::min(end, client.line.size()) > kLongestLine) return false;
            if (end != std::string::npos) {
                answer(client.connection.get(), std::string_view(client.line).substr(0, end));
                return false;
            }
        }
    }

    // A launch sends its line as it connects: it is answered here and then,
    // however many connections others hold.
    void take(Descriptor connection) {
        limit_sending(connection.get());
        if (!same_user(connection.get())) return;
        Waiting client{std::move(connection), {}, std::chrono::steady_clock::now() + kRequestTime};
        if (!read_more(client)) return;
        if (waiting.size() == kMostWaiting) waiting.pop_front();
        waiting.push_back(std::move(client));
    }

    void accept_all() {
        for (;;) {
            Descriptor connection(
                accept4(listening.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (!connection) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                // Out of descriptors: the one waiting longest makes room.
                if ((errno == EMFILE || errno == ENFILE) && !waiting.empty()) {
                    waiting.pop_front();
                    continue;
                }
                return;  // none left
            }
            take(std::move(connection));
        }
    }

    // Until the nearest deadline, the first one's (they come in order); none
    // while nobody waits.
    int poll_timeout() const {
        if (waiting.empty()) return -1;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            waiting.front().deadline - std::chrono::steady_clock::now());
        return static_cast<int>(std::max<std::int64_t>(left.count(), 0));
    }

    void run() {
        std::vector<pollfd> watched;
        for (;;) {
            watched.assign({pollfd{.fd = wake.get(), .events = POLLIN, .revents = 0},
                            pollfd{.fd = listening.get(), .events = POLLIN, .revents = 0}});
            for (const Waiting& client : waiting)
                watched.push_back({.fd = client.connection.get(), .events = POLLIN, .revents = 0});
            if (poll(watched.data(), watched.size(), poll_timeout()) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (watched[0].revents != 0) return;
            // The clients polled, in order, before new ones join them.
            const auto now = std::chrono::steady_clock::now();
            std::size_t at = 2;
            std::erase_if(waiting, [&](Waiting& client) {
                const short ready = watched[at++].revents;
                if (ready != 0 && !read_more(client)) return true;
                return now >= client.deadline;
            });
            if (watched[1].revents & POLLIN) accept_all();
        }
    }
};

Result<std::unique_ptr<ActivationListener>> ActivationListener::listen(
    const std::filesystem::path& data_dir, const InstanceLock&, ShowMainWindow show_main_window) {
    auto at = socket_address(data_dir);
    if (!at) return fail(at.error().context("activation socket"));
    auto parts = std::make_unique<Parts>();
    parts->socket_path = data_dir / kSocketName;
    parts->show_main_window = std::move(show_main_window);
    parts->listening = Descriptor(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    parts->wake = Descriptor(eventfd(0, EFD_CLOEXEC));
    if (!parts->listening || !parts->wake) {
        return fail("activation socket: {}", system_error(errno));
    }
    const std::string shown = utf8::path_to_display(parts->socket_path);
    unlink(at->address.sun_path);
    if (bind(parts->listening.get(), as_address(*at), sizeof(at->address)) != 0) {
        return fail("activation socket: bind {}: {}", shown, system_error(errno));
    }
    // Peers are checked as well; the mode keeps other users from connecting at all.
    chmod(at->address.sun_path, 0600);
    if (::listen(parts->listening.get(), static_cast<int>(kMostWaiting)) != 0) {
        return fail("activation socket: listen on {}: {}", shown, system_error(errno));
    }
    return std::unique_ptr<ActivationListener>(new ActivationListener(std::move(parts)));
}

ActivationListener::ActivationListener(std::unique_ptr<Parts> parts)
    : parts_(std::move(parts)), thread_([parts = parts_.get()] { parts->run(); }) {}

ActivationListener::~ActivationListener() {
    const std::uint64_t one = 1;
    (void)!write(parts_->wake.get(), &one, sizeof(one));
    thread_.join();
    std::error_code ignored;
    std::filesystem::remove(parts_->socket_path, ignored);
}

Status request_main_window(const std::filesystem::path& data_dir, std::string_view startup_id,
                           std::chrono::milliseconds patience) {
    using std::chrono::steady_clock;
    auto at = socket_address(data_dir);
    if (!at) return fail(at.error());
    const auto deadline = steady_clock::now() + patience;
    Descriptor connection;
    for (;;) {
        connection = Descriptor(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!connection) return fail("socket: {}", system_error(errno));
        if (connect(connection.get(), as_address(*at), sizeof(at->address)) == 0) break;
        const int error = errno;
        const bool not_listening_yet = error == ENOENT || error == ECONNREFUSED;
        if (!not_listening_yet || steady_clock::now() >= deadline) {
            return fail("the running program does not answer: {}", system_error(error));
        }
        // Nothing tells another process that a socket has begun to listen (a
        // watch on the folder sees the bind, not the listen): tried again.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    limit_sending(connection.get());
    const std::string id = checked_startup_id(startup_id);
    const std::string request =
        id.empty() ? std::string(kShowRequest) : fmt::format("{} {}", kShowRequest, id);
    if (!write_line(connection.get(), request)) {
        return fail("the running program does not answer: {}", system_error(errno));
    }
    const auto answer = read_line(connection.get(), steady_clock::now() + kRequestTime);
    if (!answer) return fail("the running program did not answer in time");
    if (*answer != kDone) return fail("the running program refused: {}", *answer);
    return {};
}

}  // namespace app_lib::platform
