// The app mode: `active` is normal operation, `performance` holds back indexing
// and background AI work, `gaming` also stops searches. Its names (settings,
// events, command results, "mode_blocked:" suffixes), labels (log lines, tray),
// the parser of user and stored text, and the gate that refuses work by mode.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

#include "lib/error.h"
#include "lib/runtime.h"

namespace app_lib::tasks {

enum class AppMode : std::uint8_t { active = 0, performance = 1, gaming = 2 };

std::string_view mode_name(AppMode mode);   // "performance"
std::string_view mode_label(AppMode mode);  // "Performance"

// Trims white space, folds ASCII case, and knows the aliases "perf", "game"
// and "dnd"; anything else, the empty text included, is no mode.
std::optional<AppMode> parse_app_mode(std::string_view text);

// Succeeds in `active`; elsewhere refuses the AI and indexing features (and in
// `gaming` also search and duplicates) with "mode_blocked:" and the mode's name.
Status ensure_mode_allows(AppMode mode, std::string_view feature);

// The running program's mode: read by every gate, written by the mode switch.
// A wait for the mode to change wakes at once on a store or a cancel.
class AppModeCell {
  public:
    explicit AppModeCell(AppMode mode) : mode_(mode) {}

    AppMode load() const { return mode_.load(); }
    void store(AppMode mode);
    // Stores `next(current)` in one step; the mode stored.
    AppMode update(const std::function<AppMode(AppMode)>& next);
    // Waits while the mode reads `mode`; the mode it then reads, or none once
    // `stop` is cancelled. Never on an event-loop thread.
    std::optional<AppMode> wait_while(AppMode mode, const runtime::CancelFlag& stop) const;
    // Announced after every store.
    const runtime::ChangeNotice& changes() const { return changes_; }

  private:
    std::atomic<AppMode> mode_;
    // Written under the lock, so that a waiter between its check and its wait sees it.
    mutable std::mutex mutex_;
    mutable std::condition_variable_any changed_;
    runtime::ChangeNotice changes_;
};

}  // namespace app_lib::tasks
