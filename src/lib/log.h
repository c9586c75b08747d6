// Logging of the whole system: structured events (level, target = module path
// under app_lib, message, key=value fields) filtered by a directive string such
// as "warn,app_lib=info,app_lib::search=debug", plus the plain console lines
// prefixed "[Quillstone] ".
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "lib/error.h"

namespace app_lib::log {

enum class Level { off = 0, error, warn, info, debug, trace };

struct Field {
    template <typename T>
    Field(std::string_view k, const T& v) : key(k), value(fmt::format("{}", v)) {}
    std::string_view key;
    std::string value;
};

// A parsed directive: a default level and per-target levels; a target matches
// itself and every module below it ("app_lib::search" covers "app_lib::search::x"),
// the longest matching target wins.
class Filter {
  public:
    static Result<Filter> parse(std::string_view directive);
    Level level_for(std::string_view target) const;

  private:
    Level default_level_ = Level::error;
    std::vector<std::pair<std::string, Level>> targets_;
};

// The environment variable that overrides a program's built-in directive.
inline constexpr const char* kFilterEnvVar = "QUILLSTONE_LOG";

// Installs the filter from QUILLSTONE_LOG when it is set and parses, else
// from `builtin_directive`; a variable that does not parse is not reported.
// Events go to standard output, coloured on a terminal unless NO_COLOR holds
// text.
void init(std::string_view builtin_directive);
void set_filter(Filter filter);

bool enabled(Level level, std::string_view target);
void event(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields = {});

inline void error(std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) {
    event(Level::error, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message,
                 std::initializer_list<Field> fields = {}) {
    event(Level::warn, target, message, fields);
}
inline void info(std::string_view target, std::string_view message,
                 std::initializer_list<Field> fields = {}) {
    event(Level::info, target, message, fields);
}
inline void debug(std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) {
    event(Level::debug, target, message, fields);
}

// A plain line with `prefix` ("[Quillstone] " by default): progress on
// standard error, and on standard output the lines a console user reads as
// results (search timings, cache fills).
void console(std::string_view line, std::string_view prefix = "[Quillstone] ");
void console_out(std::string_view line, std::string_view prefix = "[Quillstone] ");

}  // namespace app_lib::log
