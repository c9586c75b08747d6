/*
 * Turns a directive text into a filter and writes the events that pass it to standard output.
 * event() asks enabled(), which reads the filter under a shared lock, and only then builds the
 * line; init() and set_filter() replace the filter under an exclusive lock. Filter, sink and
 * logger live in one State made on first use. The console functions bypass all of this and write
 * straight to their stream.
 */
#include "lib/log.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

namespace app_lib::log {
namespace {

// Case does not matter. None means the word is no level, which Filter::parse takes as a target
// name if it stands alone and as an error if it follows an equals sign.
std::optional<Level> level_from_name(std::string_view name) {
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (lower == "off") return Level::off;
    if (lower == "error") return Level::error;
    if (lower == "warn" || lower == "warning") return Level::warn;
    if (lower == "info") return Level::info;
    if (lower == "debug") return Level::debug;
    if (lower == "trace") return Level::trace;
    return std::nullopt;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// What follows the name must be empty or start with "::", so app_lib::search does not cover
// app_lib::searching.
bool target_covers(std::string_view directive_target, std::string_view target) {
    if (!target.starts_with(directive_target)) return false;
    return target.size() == directive_target.size() ||
           target.substr(directive_target.size()).starts_with("::");
}

spdlog::level::level_enum to_spdlog(Level level) {
    switch (level) {
        case Level::error:
            return spdlog::level::err;
        case Level::warn:
            return spdlog::level::warn;
        case Level::info:
            return spdlog::level::info;
        case Level::debug:
            return spdlog::level::debug;
        case Level::trace:
            return spdlog::level::trace;
        case Level::off:
            break;
    }
    return spdlog::level::off;
}

// Colours on a colour terminal, never when the standard NO_COLOR variable
// holds text (nor in a file or a pipe, where codes would only be noise).
spdlog::color_mode colour_mode_from_environment() {
    const char* no_color = std::getenv("NO_COLOR");
    return no_color && *no_color ? spdlog::color_mode::never : spdlog::color_mode::automatic;
}

// The order of the members matters: the logger's initializer uses the sink, so the sink has to
// come first.
struct State {
    std::shared_mutex mutex;
    Filter filter = *Filter::parse("info");
    std::shared_ptr<spdlog::sinks::stdout_color_sink_mt> sink =
        std::make_shared<spdlog::sinks::stdout_color_sink_mt>(colour_mode_from_environment());
    std::shared_ptr<spdlog::logger> logger = [this] {
        auto logger = std::make_shared<spdlog::logger>("quillstone", sink);
        // Lets every level through, since enabled() has already filtered the event.
        logger->set_level(spdlog::level::trace);
        logger->set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%5l%$ %v", spdlog::pattern_time_type::utc);
        return logger;
    }();
};

State& state() {
    static State instance;
    return instance;
}

}  // namespace

Result<Filter> Filter::parse(std::string_view directive) {
    Filter filter;
    std::size_t start = 0;
    while (start <= directive.size()) {
        std::size_t comma = directive.find(',', start);
        std::string_view part = trim(directive.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        // One past the end stops the loop. A comma at the very end leaves start equal to the size
        // instead, which gives one more, empty part that is skipped.
        start = comma == std::string_view::npos ? directive.size() + 1 : comma + 1;
        if (part.empty()) continue;
        std::size_t eq = part.find('=');
        if (eq == std::string_view::npos) {
            // A later bare level replaces an earlier one: "warn,debug" gives debug.
            if (auto level = level_from_name(part)) {
                filter.default_level_ = *level;
            } else {
                // A bare target means "everything from that target".
                filter.targets_.emplace_back(std::string(part), Level::trace);
            }
            continue;
        }
        std::string_view target = trim(part.substr(0, eq));
        auto level = level_from_name(trim(part.substr(eq + 1)));
        // One bad part refuses the whole directive, so no half-read filter is installed.
        if (target.empty() || !level) return fail("invalid log directive '{}'", part);
        filter.targets_.emplace_back(std::string(target), *level);
    }
    return filter;
}

Level Filter::level_for(std::string_view target) const {
    Level level = default_level_;
    std::size_t best = 0;
    bool matched = false;
    for (const auto& [name, target_level] : targets_) {
        // With "app_lib=warn,app_lib::search=debug", the target app_lib::search::x matches both
        // and takes debug from the longer name; of two equal names the later one wins.
        if (target_covers(name, target) && (!matched || name.size() >= best)) {
            level = target_level;
            best = name.size();
            matched = true;
        }
    }
    return level;
}

void set_filter(Filter filter) {
    std::unique_lock lock(state().mutex);
    state().filter = std::move(filter);
}

void init(std::string_view builtin_directive) {
    auto builtin = Filter::parse(builtin_directive);
    Filter chosen = builtin ? *builtin : *Filter::parse("info");
    // An empty variable counts as unset; parsed, it would give a filter that passes errors only.
    if (const char* env = std::getenv(kFilterEnvVar); env && *env) {
        if (auto from_env = Filter::parse(env)) chosen = std::move(*from_env);
    }
    set_filter(std::move(chosen));
    state().sink->set_color_mode(colour_mode_from_environment());
}

bool enabled(Level level, std::string_view target) {
    // Off is 0 and would pass the comparison below with any filter.
    if (level == Level::off) return false;
    std::shared_lock lock(state().mutex);
    return level <= state().filter.level_for(target);
}

void event(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields) {
    if (!enabled(level, target)) return;
    std::string line = fmt::format("{}: {}", target, message);
    for (const auto& field : fields)
        fmt::format_to(std::back_inserter(line), " {}={}", field.key, field.value);
    // Passed as finished text, not as a format string, so braces in a message or value stay as
    // they are.
    state().logger->log(to_spdlog(level), line);
}

namespace {

// Whole lines, written at once also when the stream goes to a file or a pipe.
void write_line(std::FILE* stream, std::string_view line, std::string_view prefix) {
    // Joined first so that a single fwrite carries the whole line.
    std::string text = fmt::format("{}{}\n", prefix, line);
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

}  // namespace

void console(std::string_view line, std::string_view prefix) {
    write_line(stderr, line, prefix);
}

void console_out(std::string_view line, std::string_view prefix) {
    write_line(stdout, line, prefix);
}

}  // namespace app_lib::log
