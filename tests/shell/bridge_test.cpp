/*
 * Checks how a page's JSON message becomes one line of script sent back to that page. A message
 * passes from Core::send through Bridge::handle, which hands plain commands to the core's callback
 * and those prefixed `shell:` to a table of named operations; either answers through a callback
 * that ends as a resolve or reject script carrying the message's id. Which window may call what is
 * checked on both routes, and window_may_call is also tested directly. The script builders are
 * tested on their own for escaping.
 */
#include "shell/bridge.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "shell/window_commands.h"

namespace app_lib::shell {
namespace {

// A core that knows `search` and `get_app_mode` and answers at once.
struct Core {
    // Each accepted command is kept as its name followed directly by its arguments as JSON, for
    // example search{"query":"x"}. Refused ones leave no entry, which lets tests show that the
    // core was not reached.
    std::vector<std::string> received;
    // The command callback holds `this`, so a Core has to stay where it was constructed for as
    // long as its bridge is used.
    Bridge bridge{
        [this](std::string_view command, const json::Json& args, Answer answer) {
            // Returning false without answering reports the command as unknown; the bridge then
            // rejects it with "Command no_such not found".
            if (command != "search" && command != "get_app_mode") return false;
            received.push_back(std::string(command) + json::dump(args));
            answer(json::OrderedJson("ok"));
            return true;
        },
        {{"app_version",
          [](std::string_view window, const json::Json&, Answer answer) {
              // The window label is put into the answer so that a test can see which window the
              // bridge passed on.
              answer(json::OrderedJson(std::string("1.0.0 for ") + std::string(window)));
          }},
         {"update_install", [](std::string_view, const json::Json&,
                               Answer answer) { answer(json::OrderedJson("installed")); }},
         {"restart", [](std::string_view, const json::Json&,
                        Answer answer) { answer(json::OrderedJson("restarted")); }},
         {"dialog_open", [](std::string_view, const json::Json&, Answer answer) {
              answer(json::OrderedJson("/chosen"));
          }}}};

    // Returns the script sent back, or nullopt when the bridge sent none. The callback writes to a
    // local by reference, so this works only because every handler here answers before handle()
    // returns.
    std::optional<std::string> send(std::string_view window, std::string_view message) {
        std::optional<std::string> script;
        bridge.handle(window, message, [&](std::string text) { script = std::move(text); });
        return script;
    }
};

TEST(Bridge, CommandsReachTheCoreAndAreAnsweredOnce) {
    Core core;
    EXPECT_EQ(core.send("search", R"({"id":7,"cmd":"search","args":{"query":"x"}})"),
              R"(window.__QS_BRIDGE__.resolve(7, "ok"))");
    EXPECT_EQ(core.received, std::vector<std::string>{R"(search{"query":"x"})"});
    // A message without "args" is still accepted, unlike one whose "args" is not an object.
    EXPECT_EQ(core.send("main", R"({"id":8,"cmd":"get_app_mode"})"),
              R"(window.__QS_BRIDGE__.resolve(8, "ok"))");
}

TEST(Bridge, RefusalsAreRejectedWithTheirText) {
    Core core;
    struct Case {
        std::string_view window, message, error;
    };
    for (const Case& c : {
             // The three refusals have different causes: a command the core does not know, a known
             // command that this window may not call, and a shell operation missing from the
             // table.
             Case{"main", R"({"id":1,"cmd":"no_such","args":{}})", "Command no_such not found"},
             Case{"tray-popup", R"({"id":2,"cmd":"search","args":{}})",
                  "Command search is not allowed in the tray-popup window"},
             Case{"main", R"({"id":3,"cmd":"shell:nothing","args":{}})",
                  "Shell operation shell:nothing not found"},
         }) {
        const auto script = core.send(c.window, c.message);
        ASSERT_TRUE(script) << c.message;
        EXPECT_NE(script->find("window.__QS_BRIDGE__.reject("), std::string::npos) << *script;
        EXPECT_NE(script->find(c.error), std::string::npos) << *script;
    }
    // The tray popup's `search` would have been recorded had it reached the core, so the window
    // check must come before the core's callback.
    EXPECT_TRUE(core.received.empty());
}

TEST(Bridge, ShellOperationsKnowTheirCallingWindow) {
    Core core;
    EXPECT_EQ(core.send("tray-popup", R"({"id":4,"cmd":"shell:app_version","args":{}})"),
              R"(window.__QS_BRIDGE__.resolve(4, "1.0.0 for tray-popup"))");
}

// Shell operations follow each window's list as the core's commands do.
TEST(Bridge, ShellOperationsFollowTheWindowsLists) {
    Core core;
    struct Case {
        std::string_view window, operation;
        bool allowed;
    };
    // A window label with no list of its own is refused even app_version, which the tray popup may
    // call.
    const Case cases[] = {
        {"main", "update_install", true},     {"main", "dialog_open", true},
        {"search", "update_install", false},  {"search", "dialog_open", false},
        {"search", "restart", true},          {"tray-popup", "update_install", false},
        {"tray-popup", "app_version", true},  {"tray-popup", "restart", true},
        {"tray-popup", "dialog_open", false}, {"elsewhere", "app_version", false},
    };
    for (const Case& c : cases) {
        // Doubled braces are fmt's escape for single ones, so `restart` gives
        // {"id":5,"cmd":"shell:restart","args":{}}.
        const std::string message =
            fmt::format(R"({{"id":5,"cmd":"shell:{}","args":{{}}}})", c.operation);
        const auto script = core.send(c.window, message);
        ASSERT_TRUE(script);
        // An allowed operation must resolve and a refused one must not, so one comparison covers
        // both outcomes.
        EXPECT_EQ(script->starts_with("window.__QS_BRIDGE__.resolve("), c.allowed)
            << c.window << " " << c.operation << ": " << *script;
        if (!c.allowed) {
            EXPECT_NE(script->find(fmt::format("Shell operation shell:{} is not allowed in the {} "
                                               "window",
                                               c.operation, c.window)),
                      std::string::npos)
                << *script;
        }
    }
}

TEST(Bridge, MessagesWithoutAUsableIdAreDropped) {
    Core core;
    // In order: text that is not JSON, an array, no id, an id of zero, an id given as a string,
    // and a valid id with arguments that are not an object.
    for (std::string_view message :
         {"not json", "[1]", R"({"cmd":"search"})", R"({"id":0,"cmd":"search"})",
          R"({"id":"1","cmd":"search"})", R"({"id":1,"cmd":"search","args":[]})"}) {
        // Dropped means that no script comes back at all, not even a rejection. That holds for the
        // last message too, although its id is usable.
        EXPECT_FALSE(core.send("main", message)) << message;
    }
    EXPECT_TRUE(core.received.empty());
}

TEST(Bridge, ScriptsCarryJsonSafely) {
    // Quotes, a closing tag and the line separators cannot end the statement.
    const std::string script =
        event_script("qa-token", json::OrderedJson{{"token", "a\"b</script>\u2028c"}});
    // The quote and U+2028 are escaped, while the closing tag passes through unchanged. The
    // leading `&&` makes an event do nothing on a page that has no bridge object yet.
    EXPECT_EQ(script,
              "window.__QS_BRIDGE__ && window.__QS_BRIDGE__.event(\"qa-token\", "
              "{\"token\":\"a\\\"b</script>\\u2028c\"})");
    EXPECT_EQ(reject_script(9, "mode_blocked:gaming"),
              R"(window.__QS_BRIDGE__.reject(9, "mode_blocked:gaming"))");
    // A null answer still settles the call, with a literal null.
    EXPECT_EQ(resolve_script(3, nullptr), "window.__QS_BRIDGE__.resolve(3, null)");
}

TEST(WindowCommands, EachWindowCallsWhatItsPageUses) {
    struct Case {
        std::string_view window, command;
        bool allowed;
    };
    // The lists are separate rather than nested: the tray popup may quit the app but not search,
    // and an unknown window may call nothing.
    for (const Case& c : {
             Case{"main", "clear_all_data", true},
             Case{"main", "search", true},
             Case{"search", "search", true},
             Case{"search", "qa_query", true},
             Case{"search", "clear_all_data", false},
             Case{"search", "update_hotkeys", false},
             Case{"tray-popup", "pause_indexing", true},
             Case{"tray-popup", "quit_app", true},
             Case{"tray-popup", "search", false},
             Case{"tray-popup", "trash_files", false},
             Case{"unknown", "get_app_mode", false},
         }) {
        EXPECT_EQ(window_may_call(c.window, c.command), c.allowed) << c.window << " " << c.command;
    }
}

}  // namespace
}  // namespace app_lib::shell
