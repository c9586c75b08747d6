/*
 * Looks a command up by name and runs it with the handler table that the constructor filled; an
 * unknown name comes back as a failed result, not an exception.
 */
#include "support/command_harness.h"

#include "app/command_table.h"
#include "commands/registry.h"

namespace app_lib::test {

CommandHarness::CommandHarness(std::size_t text_dimension)
    : TestApp(text_dimension), handlers(commands::command_handlers()) {}

app::CommandResult CommandHarness::call(std::string_view command, const json::Json& payload) {
    const app::CommandSpec* spec = app::find_command(command);
    if (spec == nullptr) return fail("unknown command {}", command);
    return app::Dispatcher::run_command(*spec, payload, handlers, *app);
}

}  // namespace app_lib::test
