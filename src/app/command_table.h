// The named commands that the frontend can invoke: the arguments each decodes
// from its JSON payload (camelCase keys) and their kinds, what it answers, and
// the windows whose pages may call it. Each command's handler is registered by
// its group under src/commands/ (a test holds the two to the same names). The
// frontend's command client (ui/src/api/commands.ts) and its tests' copy of
// the table (ui/tests/support/commandTable.json) are written from this table
// by `quillstone-command-table`; a test holds both to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "lib/json.h"

namespace app_lib::app {

enum class ArgKind {
    text,
    integer,           // fits a signed 64-bit value
    unsigned_integer,  // non-negative, 64-bit
    real,              // any number, as a 32-bit float
    boolean,
    texts,
    integers,
    search_filters,  // a SearchFilters record
    chat_turns,      // a list of llm::ChatTurn records
    settings,        // the general settings record; any JSON value
};

struct ArgSpec {
    std::string_view key;
    ArgKind kind;
    bool optional = false;  // absent or null reads as none
    // For the frontend's client: the type of the values, where narrower than
    // the kind's ("FeatureKey", a type of ui/src/api/types.ts), and the value
    // sent when the caller gives none (TypeScript text, "20").
    std::string_view client_type = {};
    std::string_view client_default = {};
    // Bounds checked before the handler runs, refused with an error naming
    // the key: the most bytes a text may hold (each text of a list; a record,
    // as JSON), 0 for the kind's own bound (none for numbers), and whether a
    // text names something (a file, a monitor, a time): one line without
    // control characters.
    std::size_t max_bytes = 0;
    bool name = false;
};

// The kinds' own bounds: of a text (a path fits), of a record, and of a
// conversation's turns.
inline constexpr std::size_t kTextArgBytes = 4096;
inline constexpr std::size_t kRecordArgBytes = 64 * 1024;
inline constexpr std::size_t kChatTurnsArgBytes = 1024 * 1024;

// The main window drives the whole program and may call every command; the
// search overlay calls what searching, answers, previews and file actions
// need; the tray popup its few controls.
enum class CallerWindows : std::uint8_t {
    main = 1,
    main_and_search = 1 | 2,
    main_and_tray = 1 | 4,
    everywhere = 1 | 2 | 4,
};

// The windows by the labels the shell gives them.
inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kSearchWindow = "search";
inline constexpr std::string_view kTrayPopupWindow = "tray-popup";

struct CommandSpec {
    std::string_view name;
    std::span<const ArgSpec> args;
    // What the frontend's client hands back: a type as ui/src/api/types.ts
    // names the records ("SearchResult[]"), "null" for no answer, "unknown"
    // for an answer that no page reads.
    std::string_view answer;
    CallerWindows windows = CallerWindows::main;
};

// Whether the window of that label may call the command; no window may call a
// command outside the table but the main one, whose call the dispatcher answers.
bool window_may_call(std::string_view window, std::string_view command);

// The table as JSON: {"<command>": {"args": [{"key", "kind", "optional"}],
// "windows": ["main", …]}}, commands in the table's order.
json::OrderedJson command_table_json();

// Every command, in no particular order.
std::span<const CommandSpec> command_specs();
// The command of exactly that name (bytes, case-sensitive), or nullptr. Looks
// only among the names of the same length and allocates nothing.
const CommandSpec* find_command(std::string_view name);

}  // namespace app_lib::app
