// The records that the commands exchange with the frontend, as its
// TypeScript spells them: argument records in camelCase, answers with the
// core's snake_case keys. The frontend's ui/src/api/records.ts is written
// from this table with the command client, whose argument and answer types
// name these records; only that writer and its test read it.
#pragma once

#include <span>
#include <string_view>

namespace app_lib::app {

struct FieldSpec {
    std::string_view key;
    std::string_view type;  // TypeScript
    std::string_view doc = {};
    bool optional = false;  // the key may be absent
};

// A named type: either an alias of a TypeScript type text, or a record of fields.
struct ClientTypeSpec {
    std::string_view name;
    std::string_view doc = {};
    std::string_view alias = {};
    std::span<const FieldSpec> fields = {};
};

// Every type, each after the ones it names.
std::span<const ClientTypeSpec> client_type_specs();

}  // namespace app_lib::app
