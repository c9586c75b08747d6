// The console progress bar of a model download on standard error: message,
// elapsed time, bar, bytes done of total, rate and time left, redrawn in place
// a few times per second and closed with a line break. Silent when standard
// error is not a terminal, so logs and test output stay clean.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace app_lib::hub {

class ProgressBar {
  public:
    // `done` is where the download starts (the size of a resumed partial file).
    ProgressBar(std::string message, std::optional<std::uint64_t> total, std::uint64_t done);
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    void advance(std::uint64_t bytes);
    // Draws the last state and ends the line; later calls do nothing.
    void finish();

  private:
    using Clock = std::chrono::steady_clock;
    void draw();

    bool enabled_;
    bool finished_ = false;
    std::string message_;
    std::optional<std::uint64_t> total_;
    std::uint64_t start_done_;
    std::uint64_t done_;
    Clock::time_point started_ = Clock::now();
    Clock::time_point last_draw_{};
};

}  // namespace app_lib::hub
