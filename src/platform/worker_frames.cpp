/*
 * Carries whole messages over a stream socket, which keeps no message boundaries of its own.
 * Writing sends the length, then the payload; reading collects the length, checks it against the
 * caller's limit, then collects the payload. Both repeat partial transfers until done, and one
 * deadline covers all the waits of a read. After a failure the stream may stand in the middle of a
 * frame, so the next bytes need not be a length.
 */
#include "platform/worker_frames.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <span>

namespace app_lib::platform {
namespace {

using Clock = std::chrono::steady_clock;

bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// Waits until `fd` is readable; false once `deadline` passes.
bool wait_readable(int fd, std::optional<Clock::time_point> deadline) {
    while (true) {
        int timeout_ms = -1;
        if (deadline) {
            // Rounded up, so 0.4 ms left waits 1 ms instead of counting as expired; computed anew
            // on each pass, so an interrupted poll does not extend the deadline.
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
            if (left <= 0) return false;
            // poll() takes an int: a longer wait is cut to 2^30 ms, about 12 days, and the loop
            // then waits again.
            timeout_ms = static_cast<int>(std::min<long long>(left, 1 << 30));
        }
        pollfd entry{.fd = fd, .events = POLLIN, .revents = 0};
        const int ready = ::poll(&entry, 1, timeout_ms);
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return true;  // the read reports the error
    }
}

std::expected<void, FrameFailure> receive_all(int fd, std::span<char> out,
                                              std::optional<Clock::time_point> deadline) {
    std::size_t done = 0;
    while (done < out.size()) {
        if (!wait_readable(fd, deadline)) return std::unexpected(FrameFailure::timed_out);
        const ssize_t got = ::recv(fd, out.data() + done, out.size() - done, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got == 0) return std::unexpected(FrameFailure::closed);
        if (got < 0) {
            return std::unexpected(errno == ECONNRESET ? FrameFailure::closed
                                                       : FrameFailure::io_error);
        }
        done += static_cast<std::size_t>(got);
    }
    return {};
}

}  // namespace

bool write_frame(int fd, std::string_view bytes) {
    char header[8];
    std::uint64_t size = bytes.size();
    for (char& byte : header) {
        // Lowest byte first: a size of 300 gives 0x2C, 0x01 and six zero bytes.
        byte = static_cast<char>(size & 0xFF);
        size >>= 8;
    }
    return send_all(fd, {header, sizeof header}) && send_all(fd, bytes);
}

std::expected<std::string, FrameFailure> read_frame(int fd,
                                                    std::optional<Clock::time_point> deadline,
                                                    std::uint64_t max_bytes) {
    char header[8];
    if (auto read = receive_all(fd, header, deadline); !read) return std::unexpected(read.error());
    std::uint64_t size = 0;
    // Without the unsigned cast, a byte of 0x80 or more could sign-extend over the higher bytes.
    for (int i = 7; i >= 0; --i) size = (size << 8) | static_cast<unsigned char>(header[i]);
    // Checked before the allocation below; a limit of 0 accepts only an empty frame.
    if (size > max_bytes) return std::unexpected(FrameFailure::too_large);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    if (auto read = receive_all(fd, bytes, deadline); !read) return std::unexpected(read.error());
    return bytes;
}

}  // namespace app_lib::platform
