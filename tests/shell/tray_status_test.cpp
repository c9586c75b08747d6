/*
 * Checks how the tray's status, tooltip and picture follow from the application's state.
 * decide_tray_status reads the mode, the indexing control, the activity and the summary record and
 * gives one decision, draw_status_dot paints it on the base icon, and TrayPresenter passes both to
 * the tray. The summary record sits behind a lock that the decision does not wait for. Code that
 * broadcasts a summary change therefore has to let go of the lock first, or a listener would
 * decide without the summaries.
 */
#include "shell/tray_status.h"

#include <gtest/gtest.h>

#include "background_summary/state_ops.h"
#include "support/recording_app.h"

namespace app_lib::shell {
namespace {

using indexer::IndexingControl;
using tasks::AppMode;

// The defaults describe an idle application, so a row names just the fields in which it differs.
struct Situation {
    std::string_view name = "";
    tasks::AppMode mode = tasks::AppMode::active;
    IndexingControl control = IndexingControl::run;
    bool indexing = false;
    bool summaries_enabled = false;
    bool summary_paused = false;
    bool summary_stopped = false;
    bool summarising = false;
    bool waiting_with_reason = false;
    TrayDecision expected = {};
};

void apply(app::AppState& state, const Situation& s) {
    state.app_mode->store(s.mode);
    state.pipeline->indexing_control->store(s.control);
    state.activity->indexing_active.store(s.indexing);
    // The guard lives to the end of the function, so the lock is free again when the test asks for
    // a decision.
    auto summary = state.summary_state->lock();
    summary->enabled = s.summaries_enabled;
    summary->paused_by_user = s.summary_paused;
    summary->stopped_by_user = s.summary_stopped;
    if (s.summarising) summary->current = "report.pdf";
    if (s.waiting_with_reason) summary->pause_reason = "outside active hours";
}

// The rows pair conditions to show which one wins. Gaming beats running indexing, and so does a
// pause. A pause reason beats a current summary, which gives active. With summaries switched off,
// neither the stopped flag nor a current summary counts.
TEST(TrayStatus, FirstRuleThatAppliesDecides) {
    const TrayDecision active{TrayStatus::active, "Quillstone — Active"};
    const TrayDecision indexing{TrayStatus::indexing, "Quillstone — Indexing"};
    const TrayDecision paused{TrayStatus::paused, "Quillstone — Paused"};
    for (const Situation& s : {
             Situation{.name = "idle", .expected = active},
             Situation{.name = "gaming while indexing",
             .mode = tasks::AppMode::gaming,
             .indexing = true,
             .expected = {TrayStatus::paused, "Quillstone — Gaming"}},
             Situation{.name = "performance",
             .mode = tasks::AppMode::performance,
             .expected = {TrayStatus::paused, "Quillstone — Performance"}},
             Situation{.name = "pause before indexing",
             .control = IndexingControl::pause,
             .indexing = true,
             .expected = paused},
             Situation{.name = "indexing", .indexing = true, .expected = indexing},
             Situation{.name = "summarising",
             .summaries_enabled = true,
             .summarising = true,
             .expected = indexing},
             Situation{.name = "summaries waiting",
             .summaries_enabled = true,
             .summarising = true,
             .waiting_with_reason = true,
             .expected = active},
             Situation{.name = "summaries stopped",
             .summaries_enabled = true,
             .summary_stopped = true,
             .expected = paused},
             Situation{.name = "summaries paused",
             .summaries_enabled = true,
             .summary_paused = true,
             .expected = paused},
             Situation{.name = "summaries off",
             .summary_stopped = true,
             .summarising = true,
             .expected = active},
         }) {
        // A new application for each row keeps the flags of one situation out of the next, since
        // apply sets current and pause_reason but does not clear them.
        test::TestApp app;
        apply(app.state(), s);
        EXPECT_EQ(decide_tray_status(app.state()), s.expected) << s.name;
    }
}

// The state says that a summary is being written, which would give indexing if it were read.
// Active therefore shows that the summary part was skipped.
TEST(TrayStatus, HeldSummaryLockCountsAsActiveWithoutWaiting) {
    test::TestApp app;
    apply(app.state(), {.summaries_enabled = true, .summarising = true});
    // The same thread holds the lock and asks for the decision, so a decision that waited for it
    // would hang here.
    auto held = app.state().summary_state->lock();
    EXPECT_EQ(decide_tray_status(app.state()).status, TrayStatus::active);
}

// The tray's listener decides from the state while the broadcast is under
// way, as the shell's listener does.
struct DecidingListener final : EventSink {
    explicit DecidingListener(app::AppState& state) : state(state) {}
    Status emit(std::string_view, const json::OrderedJson&) override {
        // This asks for the summary lock again, inside the broadcast. If the sender still held it,
        // the decision would be active in place of the values the test expects.
        seen.push_back(decide_tray_status(state).status);
        return {};
    }
    app::AppState& state;
    std::vector<TrayStatus> seen;
};

TEST(TrayStatus, SummaryChangesAreDecidedFromTheStateTheyBroadcast) {
    test::TestApp app;
    auto& summary = *app.state().summary_state;
    // The guard is a temporary and is released at the end of the statement, before the calls below
    // take the lock themselves.
    summary.lock()->enabled = true;
    DecidingListener listener(app.state());
    background_summary::update_and_emit(listener, summary,
                                        [](auto& record) { record.current = "report.pdf"; });
    // current still names the file from the step before, so this also shows that a stop by the
    // user outranks a summary in progress.
    background_summary::set_summary_stopped_by_user(listener, summary, true);
    EXPECT_EQ(listener.seen, (std::vector<TrayStatus>{TrayStatus::indexing, TrayStatus::paused}));
}

TEST(TrayStatus, DotIsFilledOutlinedAndClippedToTheImage) {
    RgbaImage image = tray_base_icon(TrayTheme::light);
    // The copy is taken before the dot is drawn, so pixels outside the dot can be compared with
    // what they were.
    const RgbaImage base = image;
    draw_status_dot(image, TrayStatus::indexing);
    // d in the notes below is the squared distance from the centre. Three columns away gives 9 and
    // is filled, four gives 16 and is outline. Three columns and three rows away gives 18, which
    // is already outside.
    const Rgba blue{91, 127, 255, 255}, outline{10, 10, 10, 255};
    EXPECT_EQ(image.at(27, 5), blue);            // centre: column W - 5, row 5
    EXPECT_EQ(image.at(30, 5), blue);            // d = 9
    EXPECT_EQ(image.at(31, 5), outline);         // d = 16
    EXPECT_EQ(image.at(27, 1), outline);         // d = 16 upwards
    EXPECT_EQ(image.at(27, 0), base.at(27, 0));  // d = 25 stays
    EXPECT_EQ(image.at(30, 8), base.at(30, 8));  // d = 9 + 9 = 18 stays
}

// Records what the tray was told.
struct RecordingTray final : TrayIcon {
    void set_tooltip(const std::string& text) override { tooltips.push_back(text); }
    void set_image(const RgbaImage& image) override { images.push_back(image); }
    std::vector<std::string> tooltips;
    std::vector<RgbaImage> images;
};

TEST(TrayStatus, RedrawsOnlyWhenStatusOrThemeChanges) {
    test::TestApp app;
    auto tray = std::make_shared<RecordingTray>();
    TrayTheme theme = TrayTheme::dark;
    // The callback captures theme by reference, so assigning to theme further down is enough for
    // the next refresh to see the change.
    TrayPresenter presenter(tray, [&] { return theme; });

    presenter.refresh(app.state());  // first refresh always draws
    app.state().pipeline->indexing_control->store(IndexingControl::pause);
    presenter.refresh(app.state());
    // The mode changes the tooltip from Paused to Performance, but the status is paused both
    // times, so no picture is sent.
    app.state().app_mode->store(tasks::AppMode::performance);  // paused stays paused
    presenter.refresh(app.state());
    theme = TrayTheme::light;
    presenter.refresh(app.state());

    // Four refreshes set four tooltips, the last two alike, while only three pictures follow: the
    // first, the pause and the change of theme.
    EXPECT_EQ(tray->tooltips,
              (std::vector<std::string>{"Quillstone — Active", "Quillstone — Paused",
                                        "Quillstone — Performance", "Quillstone — Performance"}));
    ASSERT_EQ(tray->images.size(), 3u);
    EXPECT_EQ(tray->images[0].pixels, tray_base_icon(TrayTheme::dark).pixels);
    EXPECT_EQ(tray->images[1].at(27, 5), (Rgba{245, 165, 36, 255}));
    // The status is the same in both pictures, so the difference comes from the light base icon,
    // and the dot keeps its colour.
    EXPECT_NE(tray->images[2].pixels, tray->images[1].pixels);
    EXPECT_EQ(tray->images[2].at(27, 5), (Rgba{245, 165, 36, 255}));
}

TEST(TrayTheme, SettingForcesAVariantElseTheSystemDecides) {
    EXPECT_EQ(theme_preference_from_setting("light"), 1);
    EXPECT_EQ(theme_preference_from_setting("dark"), 2);
    // The comparison minds upper and lower case. Any text other than the two exact words gives 0,
    // which leaves the choice to the system.
    EXPECT_EQ(theme_preference_from_setting("Dark"), 0);
    EXPECT_EQ(theme_preference_from_setting("system"), 0);
    const auto dark_system = [] { return true; };
    const auto light_system = [] { return false; };
    // Each forced preference is paired with a system that says the opposite, so the result cannot
    // have come from the system.
    EXPECT_EQ(select_tray_theme(1, dark_system), TrayTheme::light);
    EXPECT_EQ(select_tray_theme(2, light_system), TrayTheme::dark);
    EXPECT_EQ(select_tray_theme(0, dark_system), TrayTheme::dark);
    EXPECT_EQ(select_tray_theme(0, light_system), TrayTheme::light);
}

}  // namespace
}  // namespace app_lib::shell
