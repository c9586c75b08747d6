/*
 * Draws download progress as one terminal line that overwrites itself. advance adds to the byte
 * count and redraws at most once per interval; finish, called directly or by the destructor, draws
 * the final state and ends the line. Rate and time left are worked out anew at each draw from the
 * totals since construction, so they are averages over the whole run. There is no locking, so
 * calls must not overlap.
 */
#include "hub/progress_bar.h"

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>
#include <unistd.h>

namespace app_lib::hub {
namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(250);
constexpr int kBarWidth = 30;

std::string human_bytes(double bytes) {
    static constexpr const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int unit = 0;
    // 1536 becomes "1.50 KiB". The bound of 4 is the last index of `kUnits`, so larger values stay
    // in TiB.
    while (bytes >= 1024.0 && unit < 4) {
        bytes /= 1024.0;
        ++unit;
    }
    return unit == 0 ? fmt::format("{:.0f} B", bytes)
                     : fmt::format("{:.2f} {}", bytes, kUnits[unit]);
}

std::string clock_text(std::uint64_t seconds) {
    // 3725 seconds give "01:02:05"; from 100 hours on the first field grows wider.
    return fmt::format("{:02}:{:02}:{:02}", seconds / 3600, seconds / 60 % 60, seconds % 60);
}

}  // namespace

ProgressBar::ProgressBar(std::string message, std::optional<std::uint64_t> total,
                         std::uint64_t done)
    : enabled_(::isatty(STDERR_FILENO) == 1),
      message_(std::move(message)),
      total_(total),
      start_done_(done),
      done_(done) {}

ProgressBar::~ProgressBar() {
    // Ends the line on early returns as well, so that later output does not continue on the bar.
    finish();
}

void ProgressBar::advance(std::uint64_t bytes) {
    done_ += bytes;
    if (enabled_ && Clock::now() - last_draw_ >= kRedrawInterval) draw();
}

void ProgressBar::finish() {
    if (finished_) return;
    finished_ = true;
    if (!enabled_) return;
    // Ignores the redraw interval; otherwise the bytes since the last draw would not show.
    draw();
    std::fputc('\n', stderr);
}

void ProgressBar::draw() {
    last_draw_ = Clock::now();
    double elapsed = std::chrono::duration<double>(last_draw_ - started_).count();
    // Bytes present before the start do not count: from 600 to 1000 in 4 s is 100 bytes/s, not
    // 250.
    double rate = elapsed > 0 ? static_cast<double>(done_ - start_done_) / elapsed : 0.0;
    std::string line = fmt::format("\r[Quillstone] {} [{}] ", message_,
                                   clock_text(static_cast<std::uint64_t>(elapsed)));
    if (total_ && *total_ > 0) {
        // `done_` may pass the announced total. Without the cap `filled` could exceed the width
        // and the padding length below would turn negative.
        double fraction = std::min(1.0, static_cast<double>(done_) / static_cast<double>(*total_));
        int filled = static_cast<int>(fraction * kBarWidth);
        // The inner minimum keeps the unsigned subtraction from wrapping round once `done_` passes
        // the total; a rate of 0 has no estimate.
        std::string eta = rate > 0
                              ? clock_text(static_cast<std::uint64_t>(
                                    static_cast<double>(*total_ - std::min(done_, *total_)) / rate))
                              : "--:--:--";
        line += fmt::format("[{}{}] {}/{} {}/s ETA {}", std::string(filled, '#'),
                            std::string(kBarWidth - filled, '-'), human_bytes(done_),
                            human_bytes(*total_), human_bytes(rate), eta);
    } else {
        line += fmt::format("{} {}/s", human_bytes(done_), human_bytes(rate));
    }
    line += "\x1b[K";  // clear what a longer previous line left behind
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace app_lib::hub
