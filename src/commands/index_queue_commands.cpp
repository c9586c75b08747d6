// Commands that show and steer the index queue: read it, take a waiting
// folder out, move one ahead of the other waiting folders, and put the
// waiting folders in the user's order. The folder being indexed is never
// moved or removed here; folder rows stay untouched.
#include "commands/registry.h"

namespace app_lib::commands {

using app::AppHandle;
using app::CommandArgs;
using app::CommandResult;

void add_index_queue_commands(app::HandlerTable& table) {
    table["get_index_queue"] = [](const CommandArgs&, AppHandle& app) -> CommandResult {
        return index_queue::to_json(app.state().index_queue->current());
    };
    table["remove_from_index_queue"] = [](const CommandArgs& args,
                                          AppHandle& app) -> CommandResult {
        return json::OrderedJson(app.state().index_queue->dequeue_folder(app, args.text("path")));
    };
    table["promote_in_index_queue"] = [](const CommandArgs& args, AppHandle& app) -> CommandResult {
        return json::OrderedJson(app.state().index_queue->promote(app, args.text("path")));
    };
    table["reorder_index_queue"] = [](const CommandArgs& args, AppHandle& app) -> CommandResult {
        app.state().index_queue->reorder(app, args.texts("newOrder"));
        return json::OrderedJson(true);
    };
}

}  // namespace app_lib::commands
