// The command dispatcher: each call from the frontend arrives as one named
// invocation with a JSON payload. A known name starts its command as a task on
// the runtime; the task decodes the arguments, runs the registered handler and
// answers once, with the handler's JSON value or its error text (the
// machine-readable texts pass unchanged).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/app_handle.h"
#include "app/command_table.h"
#include "lib/error.h"
#include "lib/json.h"

namespace app_lib::app {

using CommandResult = Result<json::OrderedJson>;

struct Invocation {
    std::string command;
    json::Json payload;                          // an object of the arguments, camelCase keys
    std::function<void(CommandResult)> respond;  // called exactly once
};

// A command's arguments, decoded and checked against its argument types: the accessors
// read a key that the command table declares with that kind.
class CommandArgs {
  public:
    // "command `name` missing required key `key`" or "invalid args `key` for
    // command `name`: reason" for the first argument that fails.
    static Result<CommandArgs> decode(const CommandSpec& spec, const json::Json& payload);

    std::string text(std::string_view key) const;
    std::optional<std::string> optional_text(std::string_view key) const;
    std::int64_t integer(std::string_view key) const;
    std::optional<std::int64_t> optional_integer(std::string_view key) const;
    std::uint64_t unsigned_integer(std::string_view key) const;
    float real(std::string_view key) const;
    bool boolean(std::string_view key) const;
    std::vector<std::string> texts(std::string_view key) const;
    std::optional<std::vector<std::int64_t>> optional_integers(std::string_view key) const;
    // The payload itself, for the record arguments that their commands read.
    const json::Json& payload() const { return payload_; }

  private:
    explicit CommandArgs(const json::Json& payload) : payload_(payload) {}
    const json::Json& value(std::string_view key) const;
    json::Json payload_;
};

using CommandHandler = std::function<CommandResult(const CommandArgs&, AppHandle&)>;
using HandlerTable = std::unordered_map<std::string_view, CommandHandler>;

class Dispatcher {
  public:
    Dispatcher(std::shared_ptr<AppHandle> app, HandlerTable handlers);

    // True when the name is a command: its task has started and owns the
    // invocation. False, with the invocation dropped unanswered, otherwise.
    bool invoke_handler(Invocation invocation);

    // The body of a command's task.
    static CommandResult run_command(const CommandSpec& spec, const json::Json& payload,
                                     const HandlerTable& handlers, AppHandle& app);

  private:
    std::shared_ptr<AppHandle> app_;
    std::shared_ptr<const HandlerTable> handlers_;
};

}  // namespace app_lib::app
