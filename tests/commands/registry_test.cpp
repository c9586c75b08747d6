/*
 * Checks that the command table and the handler map hold the same names: each loop looks one side
 * up in the other, and the size comparison then catches a command listed twice.
 */
#include <gtest/gtest.h>

#include "app/command_table.h"
#include "commands/registry.h"

namespace app_lib::commands {
namespace {

TEST(CommandRegistry, EveryCommandOfTheTableHasItsHandlerAndNoHandlerIsUnlisted) {
    const app::HandlerTable handlers = command_handlers();
    for (const app::CommandSpec& spec : app::command_specs()) {
        EXPECT_TRUE(handlers.contains(spec.name)) << spec.name << " has no handler";
    }
    for (const auto& [name, handler] : handlers) {
        EXPECT_NE(app::find_command(name), nullptr) << name << " is not a command";
    }
    EXPECT_EQ(handlers.size(), app::command_specs().size());
}

}  // namespace
}  // namespace app_lib::commands
