// The answers that most commands give: JSON null on success, or the failing
// operation's own error text unchanged.
#pragma once

#include "app/dispatcher.h"
#include "lib/error.h"
#include "lib/json.h"

namespace app_lib::commands {

inline app::CommandResult null_result() {
    return json::OrderedJson(nullptr);
}

inline app::CommandResult null_or_error(const Status& done) {
    if (!done) return fail(done.error());
    return null_result();
}

}  // namespace app_lib::commands
