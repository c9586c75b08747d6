// The real program in a session as many Linux users have it: openbox on X11,
// first without a tray host or a compositor, then with a tray panel at the
// top and with a compositor. Keys are real key events, window state is what
// the X server reports; screenshots of the screens the user meets go to
// ui/test-results/ for a person to look at.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "desktop/desktop_session.h"
#include "security/index_key.h"
#include "semantic/embedder/embedder.h"
#include "support/desktop_process.h"
#include "support/desktop_setup.h"
#include "support/hub_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_model.h"

namespace app_lib {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;

constexpr std::string_view kKeyFallback = "window-manager-test";
// A failed check's log shows how far each hotkey press went.
constexpr std::string_view kLogDirective =
    "QUILLSTONE_LOG=warn,app_lib::shell=info,app_lib::shell::hotkeys=debug";
const std::string kMain = "Quillstone";
const std::string kSearch = "Quillstone Search";
const std::string kTray = "Quillstone Tray";
// The colour of the pages' primary buttons and actions.
constexpr unsigned kBrandBlue = 0x5b7fff;

// Polls the X server (each look runs a tool) until `holds` or the time is up.
bool settles(const std::function<bool()>& holds, std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!holds()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// A loopback hub serving a text embedder of the default's shape, as a user's
// first start downloads it.
struct DefaultEmbedderHub {
    test::TempDir folder;
    test::HubServer server;
    bool ready = false;

    DefaultEmbedderHub() {
        ready = test::write_default_shaped_embedder(folder.path()).has_value();
        server.serve_folder(std::string(semantic::embedder::kDefaultModelRepo), "main",
                            std::string(40, 'e'), folder.path());
    }
    std::string endpoint() const { return server.endpoint(); }
};

// Where the overlay's card opens on the 1280 × 800 screen: its search field.
const test::WindowState kSearchField{
    .viewable = true, .x = 320, .y = 106, .width = 640, .height = 40};

// Whether a rectangle shows what it showed before: the window manager's
// look of it, not a panel drawn over it.
bool shows_as_before(const test::X11Desktop::Look& before, const test::X11Desktop::Look& now) {
    return std::abs(now.brightness - before.brightness) < 3 && now.black_share < 0.05 &&
           std::abs(now.colours - before.colours) <= before.colours / 5 + 2;
}

class DesktopWindowManager : public testing::Test {
  protected:
    void start_session(test::SessionOptions options) {
#ifndef QS_DESKTOP_PROGRAM
        GTEST_SKIP() << "this build has no desktop program (QUILLSTONE_BUILD_UI=OFF)";
#else
        if (auto why = session_.start(options)) GTEST_SKIP() << "no desktop session: " << *why;
#endif
    }

    test::Child launch(const std::string& endpoint = "http://127.0.0.1:9") {
        return test::Child::start(
            {program()}, {"DISPLAY=" + session_.display(), "APPDATA=" + home_.path().string(),
                          "HOME=" + home_.path().string(),
                          "XDG_CONFIG_HOME=" + (home_.path() / "config").string(),
                          std::string(kLogDirective), "QUILLSTONE_MODEL_ENDPOINT=" + endpoint,
                          "QUILLSTONE_KEY_FALLBACK=" + std::string(kKeyFallback),
                          "DBUS_SESSION_BUS_ADDRESS=disabled:"});
    }

    // Until the three pages have loaded.
    // Clicks the tray icon at the top right, drawn from the start (not a
    // missing image), and waits for its menu.
    void open_tray_menu() {
        ASSERT_TRUE(
            session_.drawn({.viewable = true, .x = 1252, .y = 0, .width = 28, .height = 28}, 5s));
        session_.click(1266, 14);
        ASSERT_TRUE(
            session_.drawn({.viewable = true, .x = 1112, .y = 28, .width = 168, .height = 84}, 5s));
    }

    // Chooses "Quick panel" in the open tray menu: the panel opens drawn
    // under the top panel, against its edge, inside the screen.
    void open_quick_panel(std::string& log) {
        session_.click(1180, 69);
        ASSERT_TRUE(settles([&] { return session_.visible(kTray); })) << log;
        const auto panel = session_.window(kTray);
        EXPECT_EQ(panel->y, 28 + 8);
        EXPECT_LE(panel->x + panel->width, 1280 - 8);
        ASSERT_TRUE(session_.drawn(*panel, 10s));
    }

    static bool started(test::Child& program, std::string& log) {
        return program.read_until(
            log,
            [](const std::string& text) { return test::occurrences(text, "Page loaded") == 3; },
            60s);
    }

    // What the program printed until it ended by itself, and its exit status.
    static int exit_status(test::Child& program, std::string& log) {
        return program.finish(log, 15s);
    }

    // Until the program has printed `line`.
    static bool printed(test::Child& program, std::string& log, const std::string& line) {
        return program.read_until(
            log, [&](const std::string& text) { return text.find(line) != std::string::npos; },
            60s);
    }

    static std::string program() {
        return test::desktop_program();
    }

    test::DesktopSession session_;
    test::TempDir home_;
};

// A data folder prepared through the program's own set-up step and
// commands, with the key the program derives, for the program to open.
void prepare_data_folder(const std::filesystem::path& appdata,
                         const std::function<void(test::Desktop&)>& commands) {
    test::ScopedEnv key("QUILLSTONE_KEY_FALLBACK", std::string(kKeyFallback));
    test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    test::Desktop desktop(appdata, {.index_key = [] { return security::index_key(); }});
    ASSERT_TRUE(desktop.set_up());
    commands(desktop);
    ASSERT_TRUE(desktop.call("set_setup_completed", {{"completed", true}}).get());
}

// An indexed folder of a few notes.
void index_notes(test::Desktop& desktop, const std::filesystem::path& notes) {
    const struct {
        const char* name;
        const char* text;
    } files[] = {
        {"budget 2024.md", "The budget for 2024 covers travel, rent and their theme nights."},
        {"budget notes.txt", "Notes on the budget: the travel line grows every quarter."},
        {"quarterly report.md", "The quarterly report sums up the budget and the hiring plan."},
        {"recipes.txt", "Bread, soup and a cake for the weekend."},
    };
    for (const auto& file : files) std::ofstream(notes / file.name) << file.text << "\n";
    ASSERT_TRUE(desktop.call("add_folder", {{"path", notes.string()}}).get());
    ASSERT_TRUE(desktop.wait_for_stage("complete"));
}

TEST_F(DesktopWindowManager, HotkeysOpenAndHideTheOverlayAndSwitchTheMode) {
    start_session({});
    // A backup search hotkey with Alt and Shift, as the capture box takes them.
    ASSERT_NO_FATAL_FAILURE(prepare_data_folder(home_.path(), [](test::Desktop& desktop) {
        ASSERT_TRUE(desktop.state().db->set_setting("hotkey_secondary", "Alt+Shift+F"));
    }));
    test::Child program = launch();
    std::string log;
    ASSERT_TRUE(started(program, log)) << log;
    ASSERT_TRUE(settles([&] { return session_.visible(kMain); })) << log;
    // Hidden is unmapped: the window takes no clicks in the screen's corner
    // (it is mapped unseen, without a pixel, only while its page first draws).
    EXPECT_TRUE(settles([&] { return !session_.window(kSearch)->viewable; }));

    // What the screen shows beside and below where the card opens.
    ASSERT_TRUE(session_.drawn(*session_.window(kMain), 20s));
    const test::WindowState beside_card{
        .viewable = true, .x = 150, .y = 110, .width = 140, .height = 300};
    const test::WindowState below_card{
        .viewable = true, .x = 320, .y = 560, .width = 640, .height = 120};
    ASSERT_TRUE(session_.still(below_card, 10s));
    const auto beside_before = session_.look(beside_card);
    const auto below_before = session_.look(below_card);

    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        session_.key("ctrl+k");
        ASSERT_TRUE(settles([&] { return session_.visible(kSearch); })) << log;
        // No compositor: the window covers the monitor but shows the card
        // alone, drawn; around it the screen is as it was, not a panel.
        const auto shown = session_.window(kSearch);
        EXPECT_EQ(shown->width, 1280);
        EXPECT_EQ(shown->height, 800);
        EXPECT_TRUE(session_.drawn(kSearchField, 10s));
        EXPECT_TRUE(settles([&] {
            return shows_as_before(beside_before, session_.look(beside_card)) &&
                   shows_as_before(below_before, session_.look(below_card));
        })) << session_.look(below_card).colours
            << " colours where there were " << below_before.colours;
        if (round == 1) session_.screenshot("overlay-no-compositor");
        session_.key("ctrl+k");
        ASSERT_TRUE(settles([&] { return !session_.window(kSearch)->viewable; })) << log;
    }

    // A tip is drawn by the page: the Quit button's is no black box.
    const test::WindowState under_quit{
        .viewable = true, .x = 930, .y = 96, .width = 104, .height = 18};
    const auto under_quit_before = session_.look(under_quit);
    session_.run({"xdotool", "mousemove", "982", "68"});
    EXPECT_TRUE(settles([&] {
        const auto now = session_.look(under_quit);
        return now.colours > under_quit_before.colours + 4 && now.black_share < 0.02;
    })) << session_.look(under_quit).black_share;
    session_.screenshot("tip-no-compositor");
    session_.run({"xdotool", "mousemove", "640", "400"});

    // The backup hotkey, Shift and Alt with it, opens and hides it too.
    session_.key("alt+shift+f");
    ASSERT_TRUE(settles([&] { return session_.visible(kSearch); })) << log;
    session_.key("alt+shift+f");
    ASSERT_TRUE(settles([&] { return !session_.window(kSearch)->viewable; })) << log;

    // Shift is part of the default mode hotkey.
    session_.key("ctrl+shift+p");
    ASSERT_TRUE(printed(program, log, "Mode hotkey: now performance")) << log;
    session_.key("ctrl+shift+p");
    ASSERT_TRUE(printed(program, log, "Mode hotkey: now active")) << log;

    // Without a tray, Control+Q in the main window is the way out.
    session_.activate(kMain);
    session_.key("ctrl+q");
    EXPECT_EQ(exit_status(program, log), 0) << log;
}

// The queries the program searched, in order: one quick keyword pass each.
std::vector<std::string> searched(const std::string& log) {
    std::vector<std::string> queries;
    const std::string lead = "Search '";
    for (std::size_t at = log.find(lead); at != std::string::npos; at = log.find(lead, at + 1)) {
        const std::size_t end = log.find("' mode=keyword", at);
        if (end != std::string::npos && log.find('\n', at) > end) {
            queries.push_back(log.substr(at + lead.size(), end - at - lead.size()));
        }
    }
    return queries;
}

// Every key typed 50 ms after a press of the hotkey reaches the search field,
// from the first press after start on, and replaces the query shown: with and
// without a compositor.
class OverlayTyping : public DesktopWindowManager, public testing::WithParamInterface<bool> {
  protected:
    // The hotkey, then 50 ms after it `keys` typed and `last` pressed, as a
    // quick typist does. One run of the tool: its --clearmodifiers would
    // read the modifiers of a keyboard still held for the overlay, take the
    // hotkey's Control for one still down and press it again after.
    void press_then(const std::string& keys, const std::string& last) {
        session_.run({"xdotool", "key", "--clearmodifiers", "ctrl+k", "sleep", "0.05", "type",
                      "--delay", "20", "--args", "1", keys, "key", last});
    }
};

TEST_P(OverlayTyping, EveryKeyTypedRightAfterThePressReachesTheField) {
    start_session({.compositor = GetParam()});
    test::TempDir notes_dir;
    const auto notes = std::filesystem::canonical(notes_dir.path());
    ASSERT_NO_FATAL_FAILURE(prepare_data_folder(
        home_.path(), [&](test::Desktop& desktop) { index_notes(desktop, notes); }));
    test::Child program = launch();
    std::string log;
    ASSERT_TRUE(started(program, log)) << log;
    ASSERT_TRUE(settles([&] { return session_.visible(kMain); })) << log;
    ASSERT_TRUE(session_.drawn(*session_.window(kMain), 20s));

    // The first press after start: the card is drawn (how soon is a timed
    // run's matter, not this test's) with every key typed.
    press_then("budget", "Return");
    EXPECT_TRUE(session_.drawn(kSearchField, 10s)) << log;
    ASSERT_TRUE(printed(program, log, "Search 'budget' mode=hybrid")) << log;
    const test::WindowState card{.viewable = true, .x = 300, .y = 96, .width = 680, .height = 400};
    EXPECT_TRUE(session_.still(card, 10s));
    session_.screenshot(GetParam() ? "overlay-first-show-composited" : "overlay-first-show");

    // Each later showing, closed by Esc or by the hotkey.
    const std::pair<const char*, const char*> rounds[] = {
        {"Escape", "notes"}, {"ctrl+k", "quarterly"}, {"Escape", "recipes"}};
    for (const auto& [close, word] : rounds) {
        SCOPED_TRACE(word);
        session_.key(close);
        ASSERT_TRUE(settles([&] { return !session_.window(kSearch)->viewable; })) << log;
        press_then(word, "Return");
        ASSERT_TRUE(printed(program, log, std::string("Search '") + word + "' mode=hybrid")) << log;
    }
    EXPECT_THAT(searched(log), testing::ElementsAre("budget", "notes", "quarterly", "recipes"));

    // Esc typed as early closes the overlay again, and the keyboard is the user's.
    session_.key("Escape");
    ASSERT_TRUE(settles([&] { return !session_.window(kSearch)->viewable; })) << log;
    press_then("n", "Escape");
    EXPECT_TRUE(settles([&] { return !session_.window(kSearch)->viewable; })) << log;
    EXPECT_TRUE(settles([&] { return session_.keyboard_free(); })) << log;

    kill(program.pid, SIGTERM);
    EXPECT_EQ(exit_status(program, log), 0) << log;
}

INSTANTIATE_TEST_SUITE_P(DesktopWindowManager, OverlayTyping, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "Composited" : "NotComposited";
                         });

TEST_F(DesktopWindowManager, TheTrayMenuTheQuickPanelAndASecondLaunch) {
    start_session({.tray = true});
    {
        // The first launch shows the window; its tray menu ends with Quit.
        test::Child first = launch();
        std::string log;
        ASSERT_TRUE(started(first, log)) << log;
        ASSERT_TRUE(settles([&] { return session_.visible(kMain); })) << log;
        ASSERT_TRUE(session_.drawn(*session_.window(kMain), 20s));
        ASSERT_NO_FATAL_FAILURE(open_tray_menu());
        session_.screenshot("tray-menu");
        session_.click(1190, 95);  // "Quit Quillstone", the menu's last item
        EXPECT_EQ(exit_status(first, log), 0) << log;
    }

    // A later launch starts in the tray.
    test::Child running = launch();
    std::string log;
    ASSERT_TRUE(started(running, log)) << log;
    EXPECT_FALSE(settles([&] { return session_.visible(kMain); }, 1s));

    // The icon follows the status: the mode hotkey pauses, and the dot is amber.
    const test::WindowState icon{.viewable = true, .x = 1252, .y = 0, .width = 28, .height = 28};
    session_.key("ctrl+shift+p");
    EXPECT_TRUE(settles([&] { return session_.look(icon).amber > 4; }));
    session_.screenshot("tray-paused");
    session_.key("ctrl+shift+p");
    EXPECT_TRUE(settles([&] { return session_.look(icon).amber == 0; }));

    // The quick panel opens under the top panel, against its edge.
    ASSERT_NO_FATAL_FAILURE(open_tray_menu());
    ASSERT_NO_FATAL_FAILURE(open_quick_panel(log));
    // The panel is the whole window: no see-through part that shows black.
    EXPECT_LT(session_.look(*session_.window(kTray)).black_share, 0.05);
    session_.screenshot("quick-panel");

    // A second launch shows the running program's window and ends.
    test::Child second = launch();
    std::string second_log;
    EXPECT_EQ(exit_status(second, second_log), 0) << second_log;
    EXPECT_THAT(second_log, HasSubstr("Quillstone is already running; its window is shown"));
    ASSERT_TRUE(settles([&] { return session_.visible(kMain); })) << log;

    session_.activate(kMain);
    session_.key("ctrl+q");
    EXPECT_EQ(exit_status(running, log), 0) << log;
}

// A tray panel that reserves no room leaves the window manager's work area the
// whole screen; the quick panel still opens beside it, not over it.
TEST_F(DesktopWindowManager, TheQuickPanelOpensBesideATrayPanelThatReservesNoRoom) {
    start_session({.tray = true, .tray_reserves_room = false});
    test::Child program = launch();
    std::string log;
    ASSERT_TRUE(started(program, log)) << log;
    ASSERT_TRUE(settles([&] { return session_.visible(kMain); })) << log;
    ASSERT_NO_FATAL_FAILURE(open_tray_menu());
    ASSERT_NO_FATAL_FAILURE(open_quick_panel(log));
    session_.screenshot("quick-panel-beside-tray");
    kill(program.pid, SIGTERM);
    EXPECT_EQ(exit_status(program, log), 0) << log;
}

TEST_F(DesktopWindowManager, WithACompositorTheOverlayCoversTheScreenWithResults) {
    start_session({.compositor = true});
    test::TempDir notes_dir;
    const auto notes = std::filesystem::canonical(notes_dir.path());
    ASSERT_NO_FATAL_FAILURE(prepare_data_folder(
        home_.path(), [&](test::Desktop& desktop) { index_notes(desktop, notes); }));

    // A text embedder of the default's shape from a loopback hub; the other
    // models are not there, which the model rows say in words.
    const DefaultEmbedderHub hub;
    ASSERT_TRUE(hub.ready);

    test::Child program = launch(hub.endpoint());
    std::string log;
    ASSERT_TRUE(started(program, log)) << log;
    // Set up before: the window stays in the tray's place, which no tray holds here.
    ASSERT_TRUE(settles([&] { return session_.visible(kMain); })) << log;
    ASSERT_TRUE(printed(program, log, "CLIP model load error")) << log;
    const auto main = session_.window(kMain);
    ASSERT_TRUE(session_.drawn(*main, 20s));
    // Home reads the model list again on each model event: the failed one is in.
    ASSERT_TRUE(session_.still(*main, 10s));
    session_.screenshot("home");

    session_.key("ctrl+k");
    ASSERT_TRUE(settles([&] { return session_.visible(kSearch); })) << log;
    const auto shown = session_.window(kSearch);
    EXPECT_EQ(shown->x, 0);
    EXPECT_EQ(shown->y, 0);
    EXPECT_EQ(shown->width, 1280);
    EXPECT_EQ(shown->height, 800);
    ASSERT_TRUE(session_.drawn(*shown, 10s));
    session_.type("budget");
    session_.key("Return");
    session_.key("Return");           // a second Enter neither repeats the search nor doubles a row
    std::this_thread::sleep_for(2s);  // the results slide in; only the picture needs it
    session_.screenshot("overlay-results");
    session_.key("Escape");
    ASSERT_TRUE(settles([&] { return !session_.window(kSearch)->viewable; })) << log;

    kill(program.pid, SIGTERM);
    EXPECT_EQ(exit_status(program, log), 0) << log;
}

// Settings says of each model what is so: the text model ready, as the
// status bar says; the image captioner not loaded, and why, when the program
// started outside Active mode; and, on Advanced, the embedding model by name.
TEST_F(DesktopWindowManager, SettingsSaysWhatIsSoOfEachModel) {
    start_session({});
    ASSERT_NO_FATAL_FAILURE(prepare_data_folder(home_.path(), [](test::Desktop& desktop) {
        ASSERT_TRUE(desktop.state().db->set_setting("performance_profile", "balanced"));
        ASSERT_TRUE(desktop.state().db->set_setting("app_mode", "performance"));
    }));
    const DefaultEmbedderHub hub;
    ASSERT_TRUE(hub.ready);

    test::Child program = launch(hub.endpoint());
    std::string log;
    ASSERT_TRUE(started(program, log)) << log;
    ASSERT_TRUE(settles([&] { return session_.visible(kMain); })) << log;
    ASSERT_TRUE(printed(program, log, "Skipping Moondream")) << log;
    ASSERT_TRUE(printed(program, log, "Emitting model-status: ready")) << log;
    const auto main = session_.window(kMain);
    ASSERT_TRUE(session_.drawn(*main, 20s));
    // What a tab shows, below the tab bar and the Performance mode banner.
    const auto region = [&](int x, int y, int width, int height) {
        return test::WindowState{
            .viewable = true, .x = main->x + x, .y = main->y + y, .width = width, .height = height};
    };
    const test::WindowState body = region(260, 340, 700, 320);
    // Opens a page or tab; a click that a busy X server loses is made again.
    const auto open = [&](int x, int y) {
        const double before = session_.look(body).brightness;
        for (int attempt = 0; attempt < 3; ++attempt) {
            session_.click(main->x + x, main->y + y);
            if (settles([&] { return session_.look(body).brightness != before; }, 5s)) return true;
        }
        return false;
    };
    ASSERT_TRUE(open(73, 263)) << "Settings";
    ASSERT_TRUE(session_.still(body, 10s));
    session_.screenshot("settings-general");

    // AI & Models lists the models as the core has them: the image model's
    // failed download in words, in the failure colour.
    ASSERT_TRUE(open(420, 250)) << "AI & Models";
    EXPECT_TRUE(settles([&] { return session_.look(body).red > 20; }, 30s));
    ASSERT_TRUE(session_.still(body, 10s));
    session_.screenshot("settings-ai-models");

    // Advanced names the embedding model: its line runs on where "Loading..." ends.
    ASSERT_TRUE(open(620, 250)) << "Advanced";
    const test::WindowState model_line = region(400, 346, 300, 14);
    EXPECT_TRUE(settles([&] { return session_.look(model_line).colours > 2; }, 30s));
    ASSERT_TRUE(session_.still(body, 10s));
    session_.screenshot("settings-advanced");
    kill(program.pid, SIGTERM);
    EXPECT_EQ(exit_status(program, log), 0) << log;
}

TEST_F(DesktopWindowManager, TheWizardsModelsStepSaysWhatDownloadsWhen) {
    start_session({});
    test::Child program = launch();
    std::string log;
    ASSERT_TRUE(started(program, log)) << log;
    ASSERT_TRUE(settles([&] { return session_.visible(kMain); })) << log;
    const auto main = session_.window(kMain);
    // After the splash the footer shows "Skip setup"; then each click on the
    // primary button (the brand-blue one above the footer) brings the next step in.
    const test::WindowState footer{
        .viewable = true, .x = main->x + 880, .y = main->y + 655, .width = 100, .height = 30};
    ASSERT_TRUE(session_.drawn(footer, 20s)) << log;
    const test::WindowState content{
        .viewable = true, .x = main->x + 60, .y = main->y + 60, .width = 880, .height = 500};
    const test::WindowState above_footer{
        .viewable = true, .x = main->x, .y = main->y + 520, .width = main->width, .height = 130};
    for (int step = 1; step <= 4; ++step) {
        SCOPED_TRACE(step);
        const double before = session_.look(content).brightness;
        const auto primary = session_.lowest_patch(above_footer, kBrandBlue);
        ASSERT_TRUE(primary);
        session_.click(primary->x, primary->y);
        ASSERT_TRUE(settles([&] { return session_.look(content).brightness != before; }));
        // The step slides in over 0.32 s: the next look is of the step in place.
        ASSERT_TRUE(session_.still(content, 10s));
    }
    session_.screenshot("wizard-models");
    // The last rows, the lazy models, below the fold of a 700-pixel window.
    session_.run({"xdotool", "mousemove", std::to_string(main->x + main->width / 2),
                  std::to_string(main->y + 400), "click", "--repeat", "6", "5"});
    ASSERT_TRUE(session_.still(content, 10s));
    session_.screenshot("wizard-models-lazy");
    // "Download now" of the language model, the last row's, from a server
    // that is not there: its row says why in words, in the failure colour,
    // under its name and description (the list's own failure line is lower).
    const test::WindowState status_column{.viewable = true,
                                          .x = main->x + main->width / 2,
                                          .y = content.y,
                                          .width = main->width / 2 - 60,
                                          .height = content.height};
    const auto download_now = session_.lowest_patch(status_column, kBrandBlue);
    ASSERT_TRUE(download_now);
    const test::WindowState assistant_reason{.viewable = true,
                                             .x = content.x,
                                             .y = download_now->y - 5,
                                             .width = download_now->x - 80 - content.x,
                                             .height = 35};
    EXPECT_EQ(session_.look(assistant_reason).red, 0);
    session_.click(download_now->x, download_now->y);
    EXPECT_TRUE(settles([&] { return session_.look(assistant_reason).red > 20; }, 60s)) << log;
    ASSERT_TRUE(session_.still(content, 10s));
    session_.screenshot("wizard-models-download-failed");
    kill(program.pid, SIGTERM);
    EXPECT_EQ(exit_status(program, log), 0) << log;
}

}  // namespace
}  // namespace app_lib
