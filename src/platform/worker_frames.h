// The channel between the worker pool and its workers: frames of an 8-byte
// little-endian length and that many bytes over a stream socket. Used by
// worker_pool.cpp only.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace app_lib::platform {

enum class FrameFailure { closed, timed_out, too_large, io_error };

// Writes the whole frame; never raises SIGPIPE when the peer is gone.
bool write_frame(int fd, std::string_view bytes);

// Reads one frame, giving up at `deadline` when there is one.
std::expected<std::string, FrameFailure> read_frame(
    int fd, std::optional<std::chrono::steady_clock::time_point> deadline, std::uint64_t max_bytes);

}  // namespace app_lib::platform
