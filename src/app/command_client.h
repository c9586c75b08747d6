// The frontend's command client, written from the command table: the
// TypeScript module ui/src/api/commands.ts, one function per command. Only
// `quillstone-command-table` and the test that holds the module to the table
// call it.
#pragma once

#include <string>

namespace app_lib::app {

// The whole module as its file holds it.
std::string command_client_source();

}  // namespace app_lib::app
