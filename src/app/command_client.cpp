/*
 * Builds the text of two TypeScript modules by joining strings from the command and record tables.
 * For the client, the record names found in the commands' types become the import list; then come
 * two maps from command name to argument and answer type, a typed `call`, and one wrapper per
 * command. The records module is its preamble and one declaration per table entry. Output follows
 * table order, with the imports sorted, so the same tables give the same text.
 */
#include "app/command_client.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <string_view>

#include "app/command_records.h"
#include "app/command_table.h"

namespace app_lib::app {

namespace {

// Ends in a blank line because the imports follow it directly; `kRecordsPreamble` ends without
// one, as `type_declaration` starts each entry with its own.
constexpr std::string_view kPreamble =
    R"(// The command client: one function per core command, named after it in
// lowerCamelCase, taking its arguments in order and sending them under the
// core's camelCase keys. Wrappers add no keys and catch nothing: a refusal
// rejects with the core's error text ("mode_blocked:gaming", …). An argument
// left out is sent as null, an empty optional text too.
//
// Written by quillstone-command-table from the core's command table
// (src/app/command_table.cpp). Change the table, not this file, and write it
// again: cmake --build --preset release --target frontend_client

)";

constexpr std::string_view kRecordsPreamble =
    R"(// The records exchanged with the core through its commands, spelled as they
// travel: argument records in camelCase, answers with the core's snake_case
// keys. Event payloads, which no command carries, are in types.ts, which
// re-exports these for the pages.
//
// Written by quillstone-command-table from the core's record table
// (src/app/command_records.cpp). Change the table, not this file, and write it
// again: cmake --build --preset release --target frontend_client
)";

std::string_view kind_type(ArgKind kind) {
    switch (kind) {
        case ArgKind::text:
            return "string";
        case ArgKind::integer:
        case ArgKind::unsigned_integer:
        case ArgKind::real:
            return "number";
        case ArgKind::boolean:
            return "boolean";
        case ArgKind::texts:
            return "string[]";
        case ArgKind::integers:
            return "number[]";
        case ArgKind::search_filters:
            return "SearchFilters";
        case ArgKind::chat_turns:
            return "ChatTurn[]";
        case ArgKind::settings:
            // The core stores the keys it is given and leaves the others alone.
            return "Partial<WritableSettings>";
    }
    return "unknown";
}

// The table's own type text wins over the one derived from the kind, so a text argument can be
// narrowed to a few literals. Declarations and imports both come through here, which keeps them in
// step.
std::string value_type(const ArgSpec& arg) {
    return std::string(arg.client_type.empty() ? kind_type(arg.kind) : arg.client_type);
}

// "add_folder" → "addFolder".
std::string lower_camel_case(std::string_view name) {
    std::string out;
    // Set by an underscore and cleared by the next other character, so a double underscore raises
    // one letter and a trailing one just disappears.
    bool upper = false;
    for (const char c : name) {
        if (c == '_') {
            upper = true;
            continue;
        }
        out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        upper = false;
    }
    return out;
}

}  // namespace

void collect_record_names(std::string_view type, std::set<std::string>& names) {
    // A TypeScript utility type newly used in the tables has to be listed here, or it would be
    // imported from './records', which does not declare it.
    static const std::set<std::string_view> builtin = {"Exclude", "Omit", "Partial", "Pick",
                                                       "Record"};
    // Looks for words that start with a capital: in `Partial<WritableSettings> | null` it drops
    // `Partial` as a builtin, adds `WritableSettings` and steps over the rest one character at a
    // time.
    for (std::size_t at = 0; at < type.size();) {
        if (!std::isupper(static_cast<unsigned char>(type[at]))) {
            ++at;
            continue;
        }
        std::size_t end = at;
        while (end < type.size() && std::isalnum(static_cast<unsigned char>(type[end]))) ++end;
        const std::string_view name = type.substr(at, end - at);
        if (!builtin.contains(name)) names.emplace(name);
        at = end;
    }
}

namespace {

std::string imports() {
    std::set<std::string> names;
    for (const CommandSpec& spec : command_specs()) {
        collect_record_names(spec.answer, names);
        for (const ArgSpec& arg : spec.args) collect_record_names(value_type(arg), names);
    }
    std::string out = "import { invoke } from '../bridge';\nimport type {\n";
    for (const std::string& name : names) out += "  " + name + ",\n";
    return out + "} from './records';\n\n";
}

// A map from each command's name to a type, one line each.
std::string command_map(std::string_view doc, std::string_view name,
                        std::string (*type_of)(const CommandSpec&)) {
    std::string out =
        "/** " + std::string(doc) + " */\nexport interface " + std::string(name) + " {\n";
    for (const CommandSpec& spec : command_specs()) {
        out += "  " + std::string(spec.name) + ": " + type_of(spec) + ";\n";
    }
    return out + "}\n\n";
}

std::string argument_record(const CommandSpec& spec) {
    // The type of an empty object, which fits the `{}` that `wrapper` sends for a command without
    // arguments.
    if (spec.args.empty()) return "Record<string, never>";
    std::string out;
    for (const ArgSpec& arg : spec.args) {
        // An optional argument keeps its key and may be null: text `path` and an optional integer
        // `limit` give `{ path: string; limit: number | null }`.
        out += (out.empty() ? "{ " : "; ") + std::string(arg.key) + ": " + value_type(arg) +
               (arg.optional ? " | null" : "");
    }
    return out + " }";
}

std::string answer(const CommandSpec& spec) {
    return std::string(spec.answer);
}

// `call` ties name, arguments and answer to the same `Name`, so TypeScript refuses a wrapper whose
// record does not fit the command's entry in `CommandArgs`.
std::string command_types() {
    return command_map("The argument record of each command, under the keys that the core decodes.",
                       "CommandArgs", argument_record) +
           command_map("What each command answers.", "CommandAnswers", answer) +
           "export type CommandName = keyof CommandArgs;\n\n"
           "const call = <Name extends CommandName>(name: Name, args: CommandArgs[Name]) =>\n"
           "  invoke<CommandAnswers[Name]>(name, args);\n";
}

// One parameter of a wrapper and how its value is sent. An optional argument
// may be left out only when every later one may be too.
struct Parameter {
    std::string declaration;
    std::string sent;  // empty: under its own name, unchanged
};

Parameter parameter(const ArgSpec& arg, bool later_may_be_left_out) {
    const std::string key(arg.key);
    const std::string type = value_type(arg);
    if (!arg.client_default.empty()) {
        return {key + ": " + type + " = " + std::string(arg.client_default), {}};
    }
    if (!arg.optional) return {key + ": " + type, {}};
    const std::string none = arg.kind == ArgKind::text ? " || null" : " ?? null";
    if (later_may_be_left_out) return {key + "?: " + type + " | null", key + none};
    return {key + ": " + type + " | null", {}};
}

std::string wrapper(const CommandSpec& spec) {
    std::string parameters;
    std::string record;
    for (std::size_t i = 0; i < spec.args.size(); ++i) {
        // For the last argument the range is empty and the result true, so a lone optional
        // argument can be left out.
        const bool later_optional = std::all_of(
            spec.args.begin() + static_cast<std::ptrdiff_t>(i) + 1, spec.args.end(),
            [](const ArgSpec& arg) { return arg.optional || !arg.client_default.empty(); });
        const Parameter p = parameter(spec.args[i], later_optional);
        const std::string separator = i == 0 ? "" : ", ";
        parameters += separator + p.declaration;
        record += separator + std::string(spec.args[i].key) + (p.sent.empty() ? "" : ": " + p.sent);
    }
    return "export const " + lower_camel_case(spec.name) + " = (" + parameters + ") =>\n  call('" +
           std::string(spec.name) + "', {" + (record.empty() ? "" : " " + record + " ") + "});\n";
}

// The text goes in as it is, so a doc in the tables must not contain the sign that closes a block
// comment.
std::string doc_comment(std::string_view doc, std::string_view indent) {
    if (doc.empty()) return {};
    return std::string(indent) + "/** " + std::string(doc) + " */\n";
}

std::string type_declaration(const ClientTypeSpec& spec) {
    const std::string name(spec.name);
    std::string out = "\n" + doc_comment(spec.doc, "");
    // An entry without fields is written as an alias; one with fields becomes an interface, and
    // its alias is not looked at.
    if (spec.fields.empty())
        return out + "export type " + name + " = " + std::string(spec.alias) + ";\n";
    out += "export interface " + name + " {\n";
    for (const FieldSpec& field : spec.fields) {
        out += doc_comment(field.doc, "  ") + "  " + std::string(field.key) +
               (field.optional ? "?: " : ": ") + std::string(field.type) + ";\n";
    }
    return out + "}\n";
}

}  // namespace

std::string command_records_source() {
    std::string out(kRecordsPreamble);
    for (const ClientTypeSpec& spec : client_type_specs()) out += type_declaration(spec);
    return out;
}

std::string command_client_source() {
    std::string out(kPreamble);
    out += imports() + command_types() + "\n";
    for (const CommandSpec& spec : command_specs()) out += wrapper(spec);
    return out;
}

}  // namespace app_lib::app
