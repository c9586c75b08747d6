// The commands' test harness: a whole application over a real database (see
// TestApp) with every registered command reachable by name, as the frontend
// reaches them through the dispatcher.
#pragma once

#include <string_view>

#include "app/dispatcher.h"
#include "lib/json.h"
#include "support/recording_app.h"

namespace app_lib::test {

struct CommandHarness : TestApp {
    explicit CommandHarness(std::size_t text_dimension = 16);

    // Runs the command's task body on this thread: argument decoding, the
    // handler, and the answer the frontend would get.
    app::CommandResult call(std::string_view command,
                            const json::Json& payload = json::Json::object());

    app::HandlerTable handlers;
};

}  // namespace app_lib::test
