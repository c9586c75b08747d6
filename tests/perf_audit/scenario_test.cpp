// The audit scenario on fake services: its phases, waits and caps, the indexing
// phase's end, and the files it leaves before it ends the program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <sstream>
#include <thread>

#include "llm/prompts.h"
#include "perf_audit/csv_log.h"
#include "perf_audit/scenario.h"
#include "platform/file_io.h"
#include "support/fake_neighbours.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace app_lib::perf_audit {
namespace {

using std::chrono::milliseconds;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

// Each call is recorded with the phase whose banner came last.
class FakeServices final : public AuditServices {
  public:
    // Only a reference to the stream is kept, so the stream has to outlive the fake and must be
    // the same one the scenario prints its banners to.
    explicit FakeServices(const std::ostringstream& out) : out_(out) {}

    // Counts its own calls, so a test can script a slow model load: with embedder_loaded_at = 3
    // the first two checks return false and the third returns true. With 0 the first half of the
    // condition fails whatever the count, and the model stays unloaded.
    bool text_embedder_loaded() override {
        ++embedder_checks;
        return embedder_loaded_at > 0 && embedder_checks >= embedder_loaded_at;
    }
    bool enqueue_folder(const std::string& path) override {
        record("enqueue " + path);
        return enqueue_result;
    }
    // Hands out the scripted polls one by one, then repeats the last one. A script of one
    // {"pending"} is thus a queue that stays busy for good, and one that ends in {} stays empty.
    // Polls are only counted, not recorded in calls, so the expected call lists don't depend on
    // how often the scenario looks.
    std::vector<std::string> queue_statuses() override {
        ++queue_polls;
        if (polls.empty()) return last_poll;
        last_poll = polls.front();
        polls.pop_front();
        return last_poll;
    }
    // The call is recorded before the hook runs, so a search whose hook cancels the run still
    // shows up in calls.
    void search(std::string_view query) override {
        record("search " + std::string(query));
        if (on_search) on_search();
    }
    void complete(const std::string& prompt) override {
        record("complete");
        prompts.push_back(prompt);
    }
    void switch_mode(tasks::AppMode mode) override {
        record("mode " + std::string(tasks::mode_name(mode)));
    }
    void end_process() override { record("end"); }
    std::string performance_profile() override { return "balanced"; }

    int embedder_loaded_at = 1;  // the check that first sees the model; 0: never
    int embedder_checks = 0;
    bool enqueue_result = true;
    std::deque<std::vector<std::string>> polls;  // then the last one, again and again
    std::vector<std::string> last_poll;
    int queue_polls = 0;
    std::function<void()> on_search;
    std::vector<std::string> calls;  // "phase: call"
    std::vector<std::string> prompts;

  private:
    // Finds the current phase from the printed text: the last "Phase: " is located, its 7
    // characters are skipped, and the name runs up to the next space. After "── Phase: indexing
    // ──" a call is stored as "indexing: enqueue /data". Before the first banner the phase is
    // empty. A phase name with a space in it would be cut short here.
    void record(const std::string& call) {
        const std::string text = out_.str();
        const std::size_t banner = text.rfind("Phase: ");
        const std::string phase =
            banner == std::string::npos
                ? ""
                : text.substr(banner + 7, text.find(' ', banner + 7) - banner - 7);
        calls.push_back(phase + ": " + call);
    }
    const std::ostringstream& out_;
};

// The readings are fixed because the tests here don't look at the figures in a sample. The
// findings do matter: the report names a process seen once plainly and writes a count before one
// seen more often, as in "3 × WebKitWebProcess".
class NoProbe final : public ResourceProbe {
  public:
    ResourceReading read() override { return {.rss_mb = 100, .cpu_pct = 0, .gpu = {}}; }
    ProbeFindings findings() const override {
        return {.gpu_tool_found = false, .processes = {{"quillstone", 1}, {"WebKitWebProcess", 3}}};
    }
};

// Runs the whole scenario against fakes and a temporary output folder. The sampler has a clock of
// its own, so its sleeps don't mix with the scenario's and clock.sleeps() can be compared wait by
// wait.
class AuditScenario : public testing::Test {
  protected:
    AuditScenario() {
        // The sampler's clock runs as fast as the scenario's, with a breath per cycle.
        sampler_clock.on_sleep = [](std::size_t) { std::this_thread::sleep_for(milliseconds(1)); };
        sampler_clock.sleeps_left = 1'000'000;
    }

    // Can be called more than once in a test. The printed text, the recorded calls and the
    // counters then carry over from run to run, so a test that loops has to reset the ones it
    // checks.
    void run(std::optional<std::filesystem::path> folder) {
        const app::AuditArgs args{.audit_out = output.path(), .audit_folder = std::move(folder)};
        AuditContext context{.app = services,
                             .probe = probe,
                             .clock = clock,
                             .sampler_clock = sampler_clock,
                             .out = out,
                             .stop = stop,
                             .machine = "a test machine"};
        run_audit_scenario(args, context);
    }

    std::vector<std::string> lines() const {
        std::vector<std::string> found;
        std::istringstream in(out.str());
        for (std::string line; std::getline(in, line);) found.push_back(line);
        return found;
    }

    // Sorted because a directory iterator gives no fixed order; for two files with the same stem
    // the .csv comes before the .md.
    std::vector<std::filesystem::path> written() const {
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(output.path())) {
            files.push_back(entry.path());
        }
        std::ranges::sort(files);
        return files;
    }

    // The expected file names hold a time of day, so the zone is fixed and the result doesn't
    // depend on the machine's setting.
    test::ScopedTimeZone utc{"UTC"};
    test::TempDir output;
    // Declared before services, which refers to it, so that it is destroyed after it.
    std::ostringstream out;
    FakeServices services{out};
    NoProbe probe;
    test::FakeClock clock;
    test::FakeClock sampler_clock;
    runtime::CancelFlag stop;
};

TEST_F(AuditScenario, RunsThePhasesInOrderWritesBothFilesAndEndsTheProgram) {
    // Two failed checks with 500 ms after each, then a settling wait of 6 s, make boot-wait last
    // 7.0 s.
    services.embedder_loaded_at = 3;
    // Three busy polls, each followed by 800 ms, and an empty one that ends the phase: 4 polls and
    // 2.4 s of indexing.
    services.polls = {{"pending"}, {"active", "pending"}, {"active"}, {}};
    // The backslash and the quote show that only the printed start line is escaped; the queue gets
    // the path as it is.
    run(std::filesystem::path(R"(/data/a\b"c)"));

    const std::vector<std::string> printed = lines();
    ASSERT_FALSE(printed.empty());
    EXPECT_EQ(printed.front(), R"([perf-audit] starting (folder=Some("/data/a\\b\"c")))");
    std::vector<std::string> banners;
    for (const std::string& line : printed) {
        if (line.starts_with("[perf-audit] ── Phase: ")) banners.push_back(line);
    }
    // Built from kPhaseNames, so the phases in which no service is called, such as the idle ones,
    // are checked for presence and order too.
    std::vector<std::string> expected_banners;
    for (std::string_view phase : kPhaseNames) {
        expected_banners.push_back("[perf-audit] ── Phase: " + std::string(phase) + " ──");
    }
    EXPECT_EQ(banners, expected_banners);
    EXPECT_THAT(out.str(), Not(HasSubstr("cap hit")));

    // The part before the colon is the phase whose banner was printed last, so this list also pins
    // each call to its phase. The end of the program comes last, in the final idle phase.
    EXPECT_THAT(services.calls,
                ElementsAre("indexing: enqueue /data/a\\b\"c", "search-burst: search report",
                            "search-burst: search image", "search-burst: search config",
                            "search-burst: search test", "search-burst: search data",
                            "ai-chat: complete", "transition-performance: mode performance",
                            "performance-search: search report", "performance-search: search image",
                            "performance-search: search config", "transition-gaming: mode gaming",
                            "transition-active: mode active", "active-idle-final: end"));
    EXPECT_EQ(services.prompts,
              std::vector<std::string>{llm::build_answer_prompt(
                  {}, "Summarise what you can see in my files in one sentence.", {}, {})});
    EXPECT_EQ(services.queue_polls, 4);

    // The waits add up to 80.8 s, and the figures further down follow from them. The file names
    // carry 12:01:20, with the fraction dropped, and the final idle phase starts at 80.8 - 6.0 =
    // 74.8 s. A changed wait means changing those as well.
    const std::vector<milliseconds> expected_waits = {
        milliseconds(500),   milliseconds(500),   milliseconds(6000),  // boot-wait
        milliseconds(8000),                                            // active-idle-baseline
        milliseconds(800),   milliseconds(800),   milliseconds(800),   // indexing polls
        milliseconds(800),   milliseconds(800),   milliseconds(800),  milliseconds(800),
        milliseconds(800),  // search-burst
        milliseconds(8000),  milliseconds(3000),  milliseconds(8000), milliseconds(2000),
        milliseconds(10000), milliseconds(800),   milliseconds(800),  milliseconds(800),
        milliseconds(2000),  milliseconds(10000), milliseconds(8000), milliseconds(6000)};
    EXPECT_EQ(clock.sleeps(), expected_waits);

    // 80.8 s of waits from 12:00:00 UTC.
    const auto csv = output.path() / "perf_audit_20260601_120120.csv";
    const auto report = output.path() / "perf_audit_20260601_120120.md";
    EXPECT_EQ(written(), (std::vector<std::filesystem::path>{csv, report}));
    const std::string csv_text = platform::read_whole_file(csv).value();
    // The header has to be there before the rows are counted, because the count below takes one
    // newline off for it.
    ASSERT_TRUE(csv_text.starts_with(std::string(kCsvHeader) + "\n")) << csv_text;
    EXPECT_THAT(csv_text, Not(HasSubstr(kStopMarker)));
    // How many samples the sampler takes depends on thread timing, so no number is fixed. The rows
    // in the CSV file are counted instead, and the report and the last printed line must give the
    // same count.
    const auto samples = std::ranges::count(csv_text, '\n') - 1;
    const std::string report_text = platform::read_whole_file(report).value();
    EXPECT_THAT(report_text, HasSubstr("\nSamples: " + std::to_string(samples) + "\n"));
    // The run: what was measured, and when each phase ran by the scenario's clock.
    EXPECT_THAT(report_text,
                HasSubstr("- Machine: a test machine\n- Performance profile: balanced\n"
                          "- Processes measured: quillstone, 3 × WebKitWebProcess\n"));
    // The columns are start and length in seconds: boot-wait is 0.5 + 0.5 + 6, the baseline adds
    // 8, so indexing starts at 15.0 and lasts 3 × 0.8 = 2.4.
    EXPECT_THAT(report_text, HasSubstr("| boot-wait | 0.0 | 7.0 |\n"
                                       "| active-idle-baseline | 7.0 | 8.0 |\n"
                                       "| indexing | 15.0 | 2.4 |\n"));
    EXPECT_THAT(report_text, HasSubstr("| active-idle-final | 74.8 | 6.0 |\n"));
    // Guards the indexing from the end: with fewer than three lines, size() - 3 would wrap round
    // to a huge index.
    ASSERT_GE(printed.size(), 3u);
    EXPECT_EQ(printed[printed.size() - 3], "[perf-audit] DONE. report at " + report.string());
    EXPECT_EQ(printed[printed.size() - 2], "              csv    at " + csv.string());
    // The 80.8 s are cut to whole seconds, not rounded to 81.
    EXPECT_EQ(printed.back(),
              "[perf-audit] " + std::to_string(samples) + " samples, scenario took 80s");
}

TEST_F(AuditScenario, ModelAndIndexingCapsMoveOn) {
    services.embedder_loaded_at = 0;  // never
    services.polls = {{"pending"}};   // the queue never drains
    run(std::filesystem::path("/data"));

    // Check n comes (n - 1) × 0.5 s after the first. Check 361 falls on exactly 180 s, which isn't
    // past the cap yet, so check 362 at 180.5 s is the last.
    EXPECT_EQ(services.embedder_checks, 362);  // at once, then every 0.5 s until past 180 s
    EXPECT_THAT(out.str(), HasSubstr("[perf-audit] model-load cap hit; proceeding anyway\n"
                                     "[perf-audit] ── Phase: active-idle-baseline ──\n"));
    // Poll 113 comes at 112 × 0.8 = 89.6 s, still within the cap, and poll 114 at 90.4 s is the
    // first one past it.
    EXPECT_EQ(services.queue_polls, 114);  // at once, then every 0.8 s until past 90 s
    EXPECT_THAT(out.str(), HasSubstr("[perf-audit] indexing cap hit, moving on\n"
                                     "[perf-audit] ── Phase: search-burst ──\n"));
    // A cap ends only its own phase; the rest of the scenario still runs through to the end of the
    // program.
    EXPECT_EQ(services.calls.back(), "active-idle-final: end");
}

// An empty queue ends the phase at once if the folder was queued. If it wasn't, an empty queue
// counts as done only after some activity was seen; until then polling goes on to the cap, which
// gives the 114 polls of the third case.
TEST_F(AuditScenario, TheIndexingPhaseEndsWhenTheQueueIsDoneWithTheFolder) {
    const struct {
        const char* what;
        bool queued;
        std::deque<std::vector<std::string>> polls;
        int polls_made;
        bool cap;
    } cases[] = {
        // The run started and finished before the first poll.
        {"run between polls", true, {{}}, 1, false},
        {"another folder keeps it open", true, {{"active"}, {"pending"}, {}}, 3, false},
        {"folder never queued, never active", false, {{}}, 114, true},
        {"folder never queued, seen active", false, {{"active"}, {}}, 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Emptied so that the search for the cap message sees this run's text and not that of the
        // case before.
        out.str("");
        services.queue_polls = 0;
        services.enqueue_result = c.queued;
        services.polls = c.polls;
        services.last_poll = {};
        run(std::filesystem::path("/data"));
        EXPECT_EQ(services.queue_polls, c.polls_made);
        EXPECT_EQ(out.str().find("indexing cap hit") != std::string::npos, c.cap);
    }
}

TEST_F(AuditScenario, SkipsTheIndexingPhaseWithoutAUsableFolder) {
    const struct {
        std::optional<std::filesystem::path> folder;
        std::string start_line;
        std::string skip_line;
    } cases[] = {
        {std::nullopt, "[perf-audit] starting (folder=None)",
         "[perf-audit] skipping indexing phase (no --audit-folder)"},
        // Queueing the lossy text would index some other folder.
        {std::filesystem::path("/data/caf\xE9"),
         "[perf-audit] starting (folder=Some(\"/data/caf\xEF\xBF\xBD\"))",
         "[perf-audit] skipping indexing phase (the folder path is not valid UTF-8: "
         "/data/caf\xEF\xBF\xBD)"},
    };
    for (const auto& c : cases) {
        out.str("");
        services.calls.clear();
        run(c.folder);
        const std::vector<std::string> printed = lines();
        EXPECT_EQ(printed.front(), c.start_line);
        EXPECT_THAT(printed, testing::Contains(c.skip_line));
        EXPECT_THAT(out.str(), Not(HasSubstr("Phase: indexing")));
        // The counter isn't reset between the cases, so zero here means that none of the runs so
        // far polled the queue.
        EXPECT_EQ(services.queue_polls, 0);
        // An enqueue would have come before the searches, so this also shows that the folder
        // wasn't queued.
        EXPECT_EQ(services.calls.front(), "search-burst: search report");
    }
}

TEST_F(AuditScenario, WritesNothingWhenTheProgramEndsFirst) {
    // Cancels in the middle of the first search. The run then makes no second search, writes no
    // files and doesn't call end_process(), since the program is already ending.
    services.on_search = [this] { stop.cancel(); };
    run(std::nullopt);
    EXPECT_TRUE(written().empty());
    EXPECT_EQ(services.calls, std::vector<std::string>{"search-burst: search report"});
}

TEST(AuditOutput, FolderStampAndDebugForm) {
    // A folder given by the user is taken as it is, without the application's own subfolder.
    EXPECT_EQ(audit_output_dir(std::filesystem::path("/out")), "/out");
    {
        test::ScopedEnv appdata("APPDATA", "/home/me/AppData");
        EXPECT_EQ(audit_output_dir(std::nullopt), "/home/me/AppData/com.quillstone.app");
    }
    {
        // The byte FF can't occur in UTF-8. Such a value is passed over, and the folder lands
        // under the current directory.
        test::ScopedEnv appdata("APPDATA", "/bad\xFF");
        EXPECT_EQ(audit_output_dir(std::nullopt), "./com.quillstone.app");
    }

    test::ScopedTimeZone utc("UTC");
    // The base value is 12:00:00 UTC on 1 June 2026; 9 h, 5 min and 7 s later it is 21:05:07.
    EXPECT_EQ(
        audit_timestamp(timefmt::from_unix_ms(1780315200000 + 9 * 3600'000 + 5 * 60'000 + 7'000)),
        "20260601_210507");

    EXPECT_EQ(debug_form(std::nullopt), "None");
    EXPECT_EQ(debug_form(std::filesystem::path("C:\\Users\\me")), R"(Some("C:\\Users\\me"))");
    EXPECT_EQ(debug_form(std::filesystem::path("a\tb\nc\x01\x7F\xC2\x85")),
              R"(Some("a\tb\nc\u{1}\u{7f}\u{85}"))");
    // Printable characters outside ASCII stay as they are; only the quotes are escaped.
    EXPECT_EQ(debug_form(std::filesystem::path("Übersicht \"2026\"")),
              R"(Some("Übersicht \"2026\""))");
}

}  // namespace
}  // namespace app_lib::perf_audit
