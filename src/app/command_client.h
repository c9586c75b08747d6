// The frontend's command client, written from the command table: the
// TypeScript module ui/src/api/commands.ts, one function per command, and
// ui/src/api/records.ts, the records its arguments and answers name. Only
// `quillstone-command-table` and the tests that hold the modules to the
// tables call it.
#pragma once

#include <set>
#include <string>
#include <string_view>

namespace app_lib::app {

// The whole modules as their files hold them.
std::string command_client_source();
std::string command_records_source();

// Adds to `names` the record names that a TypeScript type text uses
// ("TaskProgress | null" → TaskProgress); builtins such as Record are not.
void collect_record_names(std::string_view type, std::set<std::string>& names);

}  // namespace app_lib::app
