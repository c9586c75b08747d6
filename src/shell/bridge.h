// The page side of the shell: each page posts its requests as JSON text
// {"id","cmd","args"} to the script message handler; a request names a
// command of the core or a shell operation ("shell:" and its name). The
// bridge checks the command or operation against the calling window's list,
// hands it on, and answers exactly once with the script that settles the
// page's promise.
// Events reach the pages through the event script. Runs on any thread; the
// caller carries the scripts to the page's own web view.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "lib/error.h"
#include "lib/json.h"

namespace app_lib::shell {

struct BridgeRequest {
    std::int64_t id = 0;
    std::string cmd;
    json::Json args;  // always an object
};

Result<BridgeRequest> parse_bridge_request(std::string_view text);

// "window.__QS_BRIDGE__.resolve(7, <json>)" and friends.
std::string resolve_script(std::int64_t id, const json::OrderedJson& value);
std::string reject_script(std::int64_t id, std::string_view error);
std::string event_script(std::string_view event, const json::OrderedJson& payload);

using Answer = std::function<void(Result<json::OrderedJson>)>;

// Hands a command to the core; false when the core knows no such command
// (the answer is then not called by the core).
using CommandSink =
    std::function<bool(std::string_view command, const json::Json& args, Answer answer)>;
// A shell operation: the calling window, its arguments, the answer.
using ShellOperation =
    std::function<void(std::string_view window, const json::Json& args, Answer answer)>;

class Bridge {
  public:
    Bridge(CommandSink commands, std::unordered_map<std::string, ShellOperation> operations);

    // `reply` gets the settling script once; a message without a usable id
    // cannot be answered and is dropped (false).
    bool handle(std::string_view window, std::string_view message,
                std::function<void(std::string script)> reply) const;

  private:
    CommandSink commands_;
    std::unordered_map<std::string, ShellOperation> operations_;
};

}  // namespace app_lib::shell
