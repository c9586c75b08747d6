// The app mode's text forms, parser and gate, and the cell that waits on it.
#include <gtest/gtest.h>

#include <functional>
#include <latch>
#include <thread>

#include "tasks/app_mode.h"

namespace app_lib::tasks {
namespace {

// Checks four parts of the app mode: the parser, the text forms, the gate that admits or refuses a
// feature, and the cell that holds the mode. The first three are plain calls compared with tables
// of inputs and results. The cell test needs a second thread, which blocks in a wait while the
// test thread stores modes or cancels.
TEST(AppMode, ParsesNamesAndAliasesTrimmedAndCaseFolded) {
    const struct {
        std::string_view text;
        std::optional<AppMode> mode;
    } cases[] = {
        {"active", AppMode::active},
        {"  GAME \t", AppMode::gaming},
        {"dnd", AppMode::gaming},
        {"Gaming", AppMode::gaming},
        {"Perf", AppMode::performance},
        {"performance\u3000", AppMode::performance},  // ideographic space is white space
        {"\u00a0active", AppMode::active},
        {"", std::nullopt},
        {"idle", std::nullopt},
        {"perf mode", std::nullopt},
        {"ACTİVE", std::nullopt},  // only ASCII letters fold
    };
    for (const auto& c : cases) EXPECT_EQ(parse_app_mode(c.text), c.mode) << c.text;
}

TEST(AppMode, NamesAndLabels) {
    EXPECT_EQ(mode_name(AppMode::performance), "performance");
    EXPECT_EQ(mode_label(AppMode::gaming), "Gaming");
    EXPECT_EQ(mode_label(AppMode::active), "Active");
}

// A refusal is an error whose message is "mode_blocked:" followed by the mode's name, so the text
// depends on the mode and not on the feature. An empty `refusal` in the table means that the gate
// lets the feature pass.
TEST(AppMode, GateRefusesByModeWithTheModeName) {
    const struct {
        AppMode mode;
        std::string_view feature;
        std::optional<std::string_view> refusal;
    } cases[] = {
        {AppMode::active, "chat", std::nullopt},
        {AppMode::active, "search", std::nullopt},
        {AppMode::performance, "ai_summary", "mode_blocked:performance"},
        {AppMode::performance, "indexing", "mode_blocked:performance"},
        {AppMode::performance, "search", std::nullopt},
        {AppMode::performance, "duplicates", std::nullopt},
        {AppMode::gaming, "watcher", "mode_blocked:gaming"},
        {AppMode::gaming, "search", "mode_blocked:gaming"},
        {AppMode::gaming, "duplicates", "mode_blocked:gaming"},
        {AppMode::gaming, "settings", std::nullopt},
    };
    for (const auto& c : cases) {
        auto gate = ensure_mode_allows(c.mode, c.feature);
        // ASSERT_FALSE leaves the test at once, so error() is read only from a gate that did
        // refuse.
        if (c.refusal) {
            ASSERT_FALSE(gate) << c.feature;
            EXPECT_EQ(gate.error().message(), *c.refusal);
        } else {
            EXPECT_TRUE(gate) << c.feature;
        }
    }
}

// A wait for the mode to leave `gaming` ends at the store that leaves it, not
// at one that keeps it, or at a cancel.
TEST(AppModeCell, AWaitEndsWhenTheModeLeavesOrAtACancel) {
    const struct {
        const char* name;
        std::function<void(AppModeCell&, const runtime::CancelFlag&)> act;
        std::optional<AppMode> ends_with;
    } cases[] = {
        {"left",
         [](AppModeCell& cell, const runtime::CancelFlag&) {
             // Storing the mode that is already held must not end the wait. If it did, the waiter
             // could return before performance is stored.
             cell.store(AppMode::gaming);
             cell.store(AppMode::performance);
         },
         AppMode::performance},
        {"cancelled",
         [](AppModeCell& cell, const runtime::CancelFlag& stop) {
             cell.store(AppMode::gaming);
             stop.cancel();
         },
         std::nullopt},
    };
    for (const auto& c : cases) {
        AppModeCell cell(AppMode::gaming);
        const runtime::CancelFlag stop;
        std::latch waiting(1);
        std::optional<AppMode> ended;
        // The thread holds references to the locals above it. As it is declared last it is
        // destroyed, and joined, before any of them.
        std::jthread waiter([&] {
            // The latch shows only that the thread has started, not that it is already waiting.
            // The expected result holds in either order: a late waiter finds performance stored,
            // or the flag cancelled.
            waiting.count_down();
            ended = cell.wait_while(AppMode::gaming, stop);
        });
        waiting.wait();
        c.act(cell, stop);
        // The join must come before `ended` is read, because the waiter writes it without a lock.
        waiter.join();
        EXPECT_EQ(ended, c.ends_with) << c.name;
    }
}

}  // namespace
}  // namespace app_lib::tasks
