/*
 * Holds the mode names and aliases, the gate that refuses features by mode, and the shared cell
 * that stores the current mode. Every write to the cell goes through `update`, which changes the
 * value under the lock and then wakes waiters and announces the change. The gate is given a mode
 * by its caller and doesn't read the cell.
 */
#include "tasks/app_mode.h"

#include <algorithm>
#include <array>
#include <string>

#include "lib/blocking_check.h"
#include "lib/utf8.h"

namespace app_lib::tasks {

namespace {

struct ModeNames {
    std::string_view name;
    std::string_view label;
};

// Indexed by the value of AppMode, so the order here must follow the enum.
constexpr std::array<ModeNames, 3> kModes{{
    {"active", "Active"},
    {"performance", "Performance"},
    {"gaming", "Gaming"},
}};

struct Alias {
    std::string_view text;
    AppMode mode;
};

constexpr std::array<Alias, 6> kAliases{{
    {"active", AppMode::active},
    {"performance", AppMode::performance},
    {"perf", AppMode::performance},
    {"gaming", AppMode::gaming},
    {"game", AppMode::gaming},
    {"dnd", AppMode::gaming},
}};

// A feature named in neither list is allowed in every mode, so a new one that should be held back
// must be added here or below.
constexpr std::array<std::string_view, 7> kHeldOutsideActive{
    "chat", "rename", "summary", "ai_chat", "watcher", "indexing", "ai_summary"};
constexpr std::array<std::string_view, 2> kHeldInGaming{"search", "duplicates"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& words, std::string_view word) {
    return std::ranges::find(words, word) != words.end();
}

// The result reads, for example, "mode_blocked:gaming".
Status blocked(AppMode mode) {
    return fail("mode_blocked:{}", mode_name(mode));
}

}  // namespace

std::string_view mode_name(AppMode mode) {
    return kModes.at(static_cast<std::size_t>(mode)).name;
}

std::string_view mode_label(AppMode mode) {
    return kModes.at(static_cast<std::size_t>(mode)).label;
}

std::optional<AppMode> parse_app_mode(std::string_view text) {
    // " Perf " becomes "perf" and matches its alias. Only A to Z are folded; other bytes, such as
    // those of UTF-8 letters, stay as they are.
    std::string folded(utf8::trim_whitespace(text));
    std::ranges::transform(folded, folded.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    for (const Alias& alias : kAliases) {
        if (alias.text == folded) return alias.mode;
    }
    return std::nullopt;
}

Status ensure_mode_allows(AppMode mode, std::string_view feature) {
    if (mode == AppMode::active) return {};
    if (listed(kHeldOutsideActive, feature)) return blocked(mode);
    if (mode == AppMode::gaming && listed(kHeldInGaming, feature)) return blocked(mode);
    return {};
}

void AppModeCell::store(AppMode mode) {
    (void)update([mode](AppMode) { return mode; });
}

// `next` runs with the lock held, so no other write can slip between reading and storing. It must
// not call `store` or `update` on the same cell, which would lock the mutex twice.
AppMode AppModeCell::update(const std::function<AppMode(AppMode)>& next) {
    AppMode stored;
    {
        std::lock_guard lock(mutex_);
        stored = next(mode_.load());
        mode_.store(stored);
    }
    // Waiters are woken after the lock is released, so they can take it at once. This happens even
    // when the stored mode equals the old one.
    changed_.notify_all();
    changes_.announce();
    return stored;
}

std::optional<AppMode> AppModeCell::wait_while(AppMode mode,
                                               const runtime::CancelFlag& stop) const {
    runtime::expect_blocking_wait("waiting for the app mode to change");
    std::unique_lock lock(mutex_);
    // Returns at once if the mode already differs; a store of the same mode wakes the waiter but
    // leaves it waiting.
    changed_.wait(lock, stop.token(), [&] { return mode_.load() != mode; });
    // Checked first, so a cancel wins when the mode has changed as well.
    if (stop.is_cancelled()) return std::nullopt;
    return mode_.load();
}

}  // namespace app_lib::tasks
