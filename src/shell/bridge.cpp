/*
 * Routes page messages to shell operations or core commands and turns the outcomes into scripts
 * for the page. Bridge::handle parses the message, wraps the reply function in an Answer bound to
 * the request id, and chooses the route by the "shell:" prefix. Each route checks the calling
 * window before anything runs, and refusals go back through the same Answer as results. The bridge
 * changes none of its own state while handling a message, so an Answer carries all it needs to be
 * called later.
 */
#include "shell/bridge.h"

#include <algorithm>
#include <array>
#include <memory>

#include "lib/log.h"
#include "shell/window_commands.h"

namespace app_lib::shell {
namespace {

constexpr std::string_view kShellPrefix = "shell:";

// The shell operations of the search overlay and the tray popup; the main
// window may use them all. The overlay brings the main window forward, copies
// text, opens the data folder, restarts from gaming mode, shapes its own
// window to what it draws and says when its page has drawn; the popup checks
// for updates, shows the version and restarts.
constexpr std::array<std::string_view, 8> kSearchOperations{
    "app_data_dir",     "clipboard_write_text", "open",       "restart", "window_prepared",
    "window_set_focus", "window_set_shape",     "window_show"};
constexpr std::array<std::string_view, 4> kTrayPopupOperations{"app_version", "open", "restart",
                                                               "update_check"};

// Operation names come without the "shell:" prefix. The search window may use "restart" but not
// "update_check", and a window label not known here may use nothing.
bool window_may_use(std::string_view window, std::string_view operation) {
    const auto listed = [&](const auto& operations) {
        return std::ranges::find(operations, operation) != operations.end();
    };
    if (window == kMainWindow) return true;
    if (window == kSearchWindow) return listed(kSearchOperations);
    if (window == kTrayPopupWindow) return listed(kTrayPopupOperations);
    return false;
}

// JSON in a script: ASCII only, so no line separator can end the statement.
std::string script_json(const json::OrderedJson& value) {
    // The replace handler substitutes invalid UTF-8, where the default one would throw and leave
    // the page's promise unsettled.
    return value.dump(-1, ' ', true, json::OrderedJson::error_handler_t::replace);
}

}  // namespace

Result<BridgeRequest> parse_bridge_request(std::string_view text) {
    auto parsed = json::parse_strict(text);
    if (!parsed) return fail(parsed.error().context("bridge request"));
    const json::Json& value = *parsed;
    if (!value.is_object()) return fail("bridge request: not an object");
    auto id = value.find("id");
    auto cmd = value.find("cmd");
    // The end check comes first, since the later conditions dereference the iterator.
    if (id == value.end() || !id->is_number_integer() || id->get<std::int64_t>() <= 0) {
        return fail("bridge request: no positive integer id");
    }
    if (cmd == value.end() || !cmd->is_string()) return fail("bridge request: no command name");
    auto args = value.find("args");
    // Missing and null args both become an empty object, so handlers can look up keys without
    // testing the type. An array or a string is kept for the moment and refused just below.
    BridgeRequest request{
        .id = id->get<std::int64_t>(),
        .cmd = cmd->get<std::string>(),
        .args = args == value.end() || args->is_null() ? json::Json::object() : *args,
    };
    if (!request.args.is_object()) return fail("bridge request: args is not an object");
    return request;
}

std::string resolve_script(std::int64_t id, const json::OrderedJson& value) {
    return fmt::format("window.__QS_BRIDGE__.resolve({}, {})", id, script_json(value));
}

std::string reject_script(std::int64_t id, std::string_view error) {
    return fmt::format("window.__QS_BRIDGE__.reject({}, {})", id,
                       script_json(json::OrderedJson(error)));
}

std::string event_script(std::string_view event, const json::OrderedJson& payload) {
    // The leading test makes the event a no-op in a page that has not defined the bridge object.
    // The settling scripts omit it, as they answer a request the page sent.
    return fmt::format("window.__QS_BRIDGE__ && window.__QS_BRIDGE__.event({}, {})",
                       script_json(json::OrderedJson(event)), script_json(payload));
}

Bridge::Bridge(CommandSink commands, std::unordered_map<std::string, ShellOperation> operations)
    : commands_(std::move(commands)), operations_(std::move(operations)) {}

bool Bridge::handle(std::string_view window, std::string_view message,
                    std::function<void(std::string script)> reply) const {
    auto request = parse_bridge_request(message);
    // Parsing yields either a whole request or nothing, so even {"id":7} without a command is
    // dropped and `reply` is never called.
    if (!request) {
        log::warn("app_lib::shell", "Dropped a page message",
                  {{"window", window}, {"error", request.error().message()}});
        return false;
    }
    const std::int64_t id = request->id;
    // The answer may run after handle has returned, so it owns copies of the command and the
    // window name; `window` itself is only a view of the caller's text.
    Answer answer = [id, cmd = request->cmd, window = std::string(window),
                     reply = std::move(reply)](Result<json::OrderedJson> result) {
        log::debug("app_lib::shell", "Answered a page request",
                   {{"window", window}, {"cmd", cmd}, {"ok", result.has_value()}});
        reply(result ? resolve_script(id, *result) : reject_script(id, result.error().message()));
    };
    const std::string& cmd = request->cmd;
    if (cmd.starts_with(kShellPrefix)) {
        const std::string name = cmd.substr(kShellPrefix.size());
        auto operation = operations_.find(name);
        // Existence is tested before permission, so an unknown operation reads as "not found" in
        // every window.
        if (operation == operations_.end()) {
            answer(fail("Shell operation {} not found", cmd));
        } else if (!window_may_use(window, name)) {
            answer(fail("Shell operation {} is not allowed in the {} window", cmd, window));
        } else {
            // From here the operation owns the answer and has to call it, at once or later.
            operation->second(window, request->args, std::move(answer));
        }
        // True means that the message was a usable request, not that it succeeded; refusals return
        // true as well.
        return true;
    }
    // This check comes before the sink, so a refused command never reaches the core.
    if (!window_may_call(window, cmd)) {
        answer(fail("Command {} is not allowed in the {} window", cmd, window));
        return true;
    }
    // The core keeps the answer only when it takes the command.
    auto shared = std::make_shared<Answer>(std::move(answer));
    // The sink's callback and this function share one Answer. Moving it into the callback would
    // leave nothing to call when the sink returns false.
    if (!commands_(cmd, request->args,
                   [shared](Result<json::OrderedJson> result) { (*shared)(std::move(result)); })) {
        (*shared)(fail("Command {} not found", cmd));
    }
    return true;
}

}  // namespace app_lib::shell
