// The named commands that the frontend can invoke, with the arguments each
// decodes from its JSON payload (camelCase keys) and their kinds.
#pragma once

#include <span>
#include <string_view>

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
};

struct CommandSpec {
    std::string_view name;
    std::span<const ArgSpec> args;
};

// Every command, in no particular order.
std::span<const CommandSpec> command_specs();
// The command of exactly that name (bytes, case-sensitive), or nullptr. Looks
// only among the names of the same length and allocates nothing.
const CommandSpec* find_command(std::string_view name);

}  // namespace app_lib::app
