/*
 * Runs the audit from start to finish on the calling thread while a second thread samples. The
 * script enters its phases one after another, and the sampler sees the current one through the
 * shared CurrentPhase. Setting the stop marker lets the sampler finish; only after it has been
 * joined are the samples copied and written, together with the phase times. Ending the program
 * comes last, and a run cut short by the stop flag writes no files.
 */
#include "perf_audit/scenario.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <span>
#include <thread>

#include <fmt/format.h>

#include "lib/utf8.h"
#include "llm/prompts.h"
#include "perf_audit/csv_log.h"
#include "perf_audit/report.h"
#include "perf_audit/sampler.h"
#include "platform/data_folder.h"

namespace app_lib::perf_audit {

namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

constexpr std::array<std::string_view, 5> kQueries = {"report", "image", "config", "test", "data"};
// The search in performance mode takes the first three queries: report, image and config.
constexpr std::size_t kPerformanceQueries = 3;
constexpr std::string_view kChatQuestion =
    "Summarise what you can see in my files in one sentence.";
// The caps bound the polling in boot_wait() and indexing(). Passing one is printed and the script
// goes on, so it does not count as a failure.
constexpr auto kBootCap = 180s;
constexpr auto kIndexingCap = 90s;

// The state of one run: its start, the current phase and the list of phase times. The steps that
// return bool give false only when a wait was cut short, which lets run_phases() chain them.
class Script {
  public:
    explicit Script(AuditContext& context)
        : context_(context), started_(context.clock.monotonic()) {}

    void print(std::string_view line) {
        context_.out << "[perf-audit] " << line << '\n' << std::flush;
    }

    // Closes the previous phase before adding the new one, so at most the last entry is open; its
    // end_ms stays 0 until the next enter() or the final end_phase().
    void enter(std::string_view phase) {
        end_phase();
        times_.push_back({.name = std::string(phase), .start_ms = elapsed_ms(), .end_ms = 0});
        phase_.enter(phase, [&] { print(fmt::format("── Phase: {} ──", phase)); });
    }

    // The phase in progress ends now.
    void end_phase() {
        // Before the first enter() the list is empty and there is nothing to close.
        if (!times_.empty()) times_.back().end_ms = elapsed_ms();
    }

    std::uint64_t elapsed_ms() const {
        const auto elapsed =
            std::chrono::duration_cast<milliseconds>(context_.clock.monotonic() - started_);
        // The count is signed; clamping at 0 keeps a negative one from turning into a huge
        // unsigned value.
        return static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed.count(), 0));
    }
    std::chrono::steady_clock::time_point started() const { return started_; }
    const std::vector<PhaseTime>& times() const { return times_; }

    // False when the program is ending: the script stops where it is.
    bool wait(milliseconds duration) { return context_.clock.sleep_for(duration, context_.stop); }

    // A phase whose work is quick: enter, work, wait.
    bool run(std::string_view phase, const std::function<void()>& work, milliseconds after) {
        enter(phase);
        if (work) work();
        return wait(after);
    }

    bool search(std::string_view phase, std::span<const std::string_view> queries) {
        enter(phase);
        for (std::string_view query : queries) {
            context_.app.search(query);
            // The pause follows the last query too, so five queries add at least 4 s to the phase.
            if (!wait(800ms)) return false;
        }
        return true;
    }

    bool boot_wait() {
        enter("boot-wait");
        const auto deadline = context_.clock.monotonic() + kBootCap;
        for (;;) {
            // Tested before the cap, so an embedder that is ready by the last poll still counts.
            // Its 6 s of settling belong to the boot-wait phase; the cap path goes on without
            // them.
            if (context_.app.text_embedder_loaded()) return wait(6s);
            if (context_.clock.monotonic() > deadline) {
                print("model-load cap hit; proceeding anyway");
                return true;
            }
            if (!wait(500ms)) return false;
        }
    }

    // Both skips return before enter(), so no indexing phase is recorded and the phase before it
    // runs on until the next one is entered.
    bool indexing(const std::optional<std::filesystem::path>& folder) {
        if (!folder) {
            print("skipping indexing phase (no --audit-folder)");
            return true;
        }
        // A lossy conversion would queue some other folder than the one asked for.
        if (!utf8::is_valid(folder->native())) {
            print(fmt::format("skipping indexing phase (the folder path is not valid UTF-8: {})",
                              utf8::path_to_display(*folder)));
            return true;
        }
        enter("indexing");
        // Once seen queued, the folder's run ends the phase even when it started
        // and finished between two polls.
        const bool seen_queued = context_.app.enqueue_folder(folder->native());
        bool seen_active = false;
        const auto deadline = context_.clock.monotonic() + kIndexingCap;
        for (;;) {
            const std::vector<std::string> statuses = context_.app.queue_statuses();
            const bool active = std::ranges::count(statuses, "active") > 0;
            const bool pending = std::ranges::count(statuses, "pending") > 0;
            // Sticky, because an entry seen active in one poll may be finished by the next.
            seen_active = seen_active || active;
            // An idle queue alone is not enough: when the folder was not queued and no entry was
            // ever active, polling goes on until the cap. The whole queue is examined, so other
            // folders' entries prolong the phase as well.
            if (!active && !pending && (seen_active || seen_queued)) return true;
            if (context_.clock.monotonic() > deadline) {
                print("indexing cap hit, moving on");
                return true;
            }
            if (!wait(800ms)) return false;
        }
    }

    bool answer() {
        enter("ai-chat");
        // complete() returns when the reply is done, so the phase spans the whole completion plus
        // the 3 s wait.
        context_.app.complete(llm::build_answer_prompt({}, kChatQuestion, {}, {}));
        return wait(3s);
    }

    bool switch_mode(std::string_view phase, tasks::AppMode mode, milliseconds after) {
        return run(
            phase, [&] { context_.app.switch_mode(mode); }, after);
    }

    // A reference to the one object that the script changes and the sampler thread reads.
    CurrentPhase& phase() { return phase_; }

  private:
    AuditContext& context_;
    std::chrono::steady_clock::time_point started_;
    CurrentPhase phase_;
    std::vector<PhaseTime> times_;
};

// False when the program ended first.
bool run_phases(Script& script, const app::AuditArgs& args) {
    // The order of the chain is the order of the phases. The first false stops it, and no later
    // phase is entered.
    const std::span<const std::string_view> queries(kQueries);
    return script.boot_wait() && script.run("active-idle-baseline", {}, 8s) &&
           script.indexing(args.audit_folder) && script.search("search-burst", queries) &&
           script.run("post-search-idle", {}, 8s) && script.answer() &&
           script.run("active-idle-after-chat", {}, 8s) &&
           script.switch_mode("transition-performance", tasks::AppMode::performance, 2s) &&
           script.run("performance-idle", {}, 10s) &&
           script.search("performance-search", queries.first(kPerformanceQueries)) &&
           script.switch_mode("transition-gaming", tasks::AppMode::gaming, 2s) &&
           script.run("gaming-idle", {}, 10s) &&
           script.switch_mode("transition-active", tasks::AppMode::active, 8s) &&
           script.run("active-idle-final", {}, 6s);
}

}  // namespace

void run_audit_scenario(const app::AuditArgs& args, AuditContext& context) {
    Script script(context);
    script.print(fmt::format("starting (folder={})", debug_form(args.audit_folder)));
    // Asked before the phases switch modes, so the report gives the profile from the start of the
    // run.
    const std::string profile = context.app.performance_profile();
    SampleList samples;
    bool finished = false;
    {
        // The start time is captured on this thread before the new one runs, so a late thread
        // start does not shift the sample times. The sampler uses references to script and
        // samples, which are declared outside this block and so outlive it.
        std::jthread sampler([&, start = context.sampler_clock.monotonic()] {
            run_resource_sampler({.start = start, .phase = script.phase(), .samples = samples},
                                 context.probe, context.sampler_clock, context.stop);
        });
        finished = run_phases(script, args);
        script.end_phase();
        // Needed for an unfinished run too: the jthread's destructor joins, and the sampler does
        // not look at the jthread's own stop request. The join can last until the sampler's next
        // cycle.
        script.phase().set(kStopMarker);
    }  // the sampler has ended: the list is complete
    if (!finished) return;

    const std::vector<AuditSample> taken = samples.copy();
    const std::filesystem::path folder = audit_output_dir(args.audit_out);
    std::error_code ignored;
    // A folder that already exists is no error. Any failure is dropped and the writers are still
    // called.
    std::filesystem::create_directories(folder, ignored);
    // One stamp for both names, so that the CSV and the report of a run can be matched.
    const std::string stamp = audit_timestamp(context.clock.now());
    const auto csv_path = folder / ("perf_audit_" + stamp + ".csv");
    const auto report_path = folder / ("perf_audit_" + stamp + ".md");
    write_audit_csv(csv_path, taken);
    write_audit_report(report_path, taken,
                       {.machine = context.machine,
                        .profile = profile,
                        .phases = script.times(),
                        .findings = context.probe.findings()},
                       context.clock);
    script.print(fmt::format("DONE. report at {}\n              csv    at {}", report_path.native(),
                             csv_path.native()));
    // Whole seconds, rounded down: 95.9 s prints as 95.
    const auto took = std::chrono::duration_cast<std::chrono::seconds>(context.clock.monotonic() -
                                                                       script.started());
    script.print(fmt::format("{} samples, scenario took {}s", taken.size(), took.count()));
    // Must stay last, since the real call ends the process.
    context.app.end_process();
}

std::filesystem::path audit_output_dir(const std::optional<std::filesystem::path>& audit_out) {
    // A given folder is used as it stands; the application identifier is appended only to the
    // fallback.
    if (audit_out) return *audit_out;
    const char* appdata = std::getenv("APPDATA");
    // The null test comes first because is_valid() needs a string to look at.
    const bool usable = appdata && utf8::is_valid(appdata);
    return std::filesystem::path(usable ? appdata : ".") / platform::kAppIdentifier;
}

std::string audit_timestamp(timefmt::TimePoint time) {
    return timefmt::format_local_time(time, "%Y%m%d_%H%M%S");
}

// Goes through the text byte by byte; for example the name a"b gives Some("a\"b"), and no path
// gives None without quotes.
std::string debug_form(const std::optional<std::filesystem::path>& path) {
    if (!path) return "None";
    const std::string text = utf8::path_to_display(*path);
    std::string out = "Some(\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // C1 controls are U+0080 to U+009F: 0xC2 then 0x80 to 0x9F.
        const bool c1 = byte == 0xC2 && i + 1 < text.size() &&
                        static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        if (c1) {
            fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}",
                           static_cast<unsigned char>(text[++i]));
        } else if (byte == '\\' || byte == '"') {
            out += '\\';
            out += text[i];
        } else if (byte == '\n') {
            out += "\\n";
        } else if (byte == '\r') {
            out += "\\r";
        } else if (byte == '\t') {
            out += "\\t";
        } else if (byte == 0) {
            out += "\\0";
        } else if (byte < 0x20 || byte == 0x7F) {
            fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", byte);
        } else {
            // Bytes of other multibyte characters also end up here and pass through unchanged.
            out += text[i];
        }
    }
    out += "\")";
    return out;
}

}  // namespace app_lib::perf_audit
