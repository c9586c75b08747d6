// The command dispatcher: which names it takes, how it decodes arguments, and
// one call of every registered command through it.
#include <future>

#include <gtest/gtest.h>

#include "app/dispatcher.h"
#include "commands/registry.h"
#include "support/recording_app.h"

namespace app_lib::app {
namespace {

// Each name is found, and finds its own spec: no name is listed twice.
TEST(CommandTable, FindsEverySpecByItsName) {
    // With an empty table the loop below would check nothing and still pass.
    ASSERT_FALSE(command_specs().empty());
    for (const CommandSpec& spec : command_specs()) EXPECT_EQ(find_command(spec.name), &spec);
    EXPECT_EQ(find_command("no_such_command"), nullptr);
}

// Starts a call and waits for its one answer.
class DispatcherTest : public ::testing::Test {
  protected:
    // Gives an empty optional when the dispatcher does not take the name; otherwise blocks until
    // the command has answered, be it with a value or an error.
    std::optional<CommandResult> call(std::string name, json::Json payload = json::Json::object()) {
        // The callback holds its own share of the promise, which therefore lives as long as the
        // callback does. A second answer would make set_value throw.
        auto answer = std::make_shared<std::promise<CommandResult>>();
        auto future = answer->get_future();
        const bool handled = dispatcher.invoke_handler(
            {std::move(name), std::move(payload),
             [answer](CommandResult result) { answer->set_value(std::move(result)); }});
        // Waiting here would never end: `answer` still keeps the promise alive, but nobody would
        // fulfil it.
        if (!handled) return std::nullopt;
        return future.get();
    }

    // Both a name that is not taken and a successful call give "no error", so a test expecting a
    // message fails with readable text in either case.
    std::string error_of(std::string name, json::Json payload) {
        auto answer = call(std::move(name), std::move(payload));
        if (!answer || *answer) return "no error";
        return answer->error().message();
    }

    test::TestApp test_app;
    // Initialised from `test_app`, so it has to be declared after it.
    Dispatcher dispatcher{test_app.app, commands::command_handlers()};
};

// The last name is built with an explicit length of 7 to keep its NUL byte. From the plain literal
// it would become "search", which is a real command.
TEST_F(DispatcherTest, TakesOnlyExactNames) {
    for (std::string name : {std::string(), std::string("abcde"), std::string(31, 'a'),
                             std::string("abcdefg"), std::string(29, 'a'), std::string("Search"),
                             std::string("search "), std::string("search\0", 7)}) {
        EXPECT_FALSE(call(name).has_value()) << name;
    }
    // Shows that the refusals above come from the names and not from a dispatcher that takes
    // nothing.
    EXPECT_TRUE(call("get_app_mode").has_value());
}

TEST_F(DispatcherTest, ArgumentErrorsNameTheCommandAndTheKey) {
    // The other two arguments are present, so the message must pick out the missing key.
    EXPECT_EQ(error_of("search", {{"query", "x"}, {"filters", {{"mode", "hybrid"}}}}),
              "command `search` missing required key `topK`");
    // `topK` is unsigned, so -1 is refused while decoding instead of wrapping round to a huge
    // number.
    EXPECT_EQ(
        error_of("search", {{"query", "x"}, {"topK", -1}, {"filters", {{"mode", "hybrid"}}}}),
        "invalid args `topK` for command `search`: invalid value: integer `-1`, expected u64");
    EXPECT_EQ(
        error_of("set_app_mode", {{"mode", nullptr}}),
        "invalid args `mode` for command `set_app_mode`: invalid type: null, expected a string");
    // Only the first 40 characters are compared, which end inside the command's name; the wording
    // about the bad history entry is left open.
    EXPECT_EQ(
        error_of("qa_query", {{"qaId", "1"}, {"question", "q"}, {"history", {1}}}).substr(0, 40),
        "invalid args `history` for command `qa_q");
}

TEST_F(DispatcherTest, OptionalArgumentsMayBeAbsentOrNullAndExtraKeysAreIgnored) {
    const CommandSpec& recent = *find_command("get_recent_files");
    for (json::Json payload :
         {json::Json{{"limit", 5}}, json::Json{{"limit", 5}, {"offset", nullptr}}}) {
        // Decodes without running the command, so that the absent and the null `offset` can be
        // seen to give the same empty value.
        auto args = CommandArgs::decode(recent, payload);
        ASSERT_TRUE(args);
        EXPECT_EQ(args->optional_integer("offset"), std::nullopt);
        EXPECT_EQ(args->integer("limit"), 5);
    }
    // Leaves out everything but `primary`, so the command's other arguments must be optional.
    EXPECT_TRUE(CommandArgs::decode(*find_command("update_hotkeys"), {{"primary", "Ctrl+K"}}));
    EXPECT_TRUE(CommandArgs::decode(*find_command("llm_load"), json::Json::object()));
    // This command takes no `mode`: the key is ignored, and the answer shows that the mode has not
    // changed.
    EXPECT_EQ(call("get_app_mode", {{"mode", "gaming"}})->value(), "active");
}

TEST_F(DispatcherTest, AKnownCommandWithoutAHandlerAnswersClearly) {
    // Calls the static function with an empty handler table, because the fixture's dispatcher is
    // built with the registered handlers.
    const auto answer = Dispatcher::run_command(*find_command("get_stats"), json::Json::object(),
                                                HandlerTable{}, *test_app.app);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message(), "command get_stats is not available in this version");
    // Its arguments are still checked first.
    EXPECT_EQ(error_of("delete_view", json::Json::object()),
              "command `delete_view` missing required key `id`");
}

TEST_F(DispatcherTest, EveryRegisteredCommandAnswersThroughTheDispatcher) {
    // Begun before the calls, so that stopping the summary has a running generation to cancel; the
    // flag is checked at the end.
    const runtime::CancelFlag summary_flag = llm::begin_background_generation(test_app.state().llm);
    struct Call {
        std::string name;
        json::Json payload;
        json::OrderedJson answer;
    };
    // The calls share one app, so their order counts. "perf" is accepted for the performance mode,
    // from which the cycle leads back to active. Stop comes after pause and resume, so that the
    // state read below is the stopped one.
    const std::vector<Call> calls = {
        {"get_app_mode", json::Json::object(), "active"},
        {"set_app_mode", {{"mode", "perf"}}, "performance"},
        {"cycle_app_mode", json::Json::object(), "active"},
        {"get_background_task", json::Json::object(), nullptr},
        {"pause_background_summary", json::Json::object(), nullptr},
        {"resume_background_summary", json::Json::object(), nullptr},
        {"stop_background_summary", json::Json::object(), nullptr},
    };
    for (const Call& c : calls) {
        auto answer = call(c.name, c.payload);
        // The first check is that the name was taken, the second that the command succeeded; only
        // then does `**answer` reach the JSON.
        ASSERT_TRUE(answer && *answer) << c.name;
        EXPECT_EQ(**answer, c.answer) << c.name;
    }
    auto state = call("get_background_summary_state");
    ASSERT_TRUE(state && *state);
    EXPECT_EQ((**state)["stopped_by_user"], true);
    EXPECT_EQ((**state)["pause_reason"], "Stopped by you");
    // The stop is also written to the settings, not only held in memory.
    EXPECT_EQ(test_app.state().db->get_setting("bg_summary_stopped").value(), "true");
    EXPECT_TRUE(summary_flag.is_cancelled());

    // Other groups register more; every registered name is a command of the table.
    const auto registered = commands::command_handlers();
    for (const Call& c : calls) EXPECT_TRUE(registered.contains(c.name)) << c.name;
    // The reverse direction: a handler registered under a name the table lacks could not be found
    // by its spec.
    for (const auto& [name, handler] : registered) EXPECT_NE(find_command(name), nullptr) << name;
}

TEST_F(DispatcherTest, TheBusySlotTextPassesUnchanged) {
    // Occupies the background slot, so that the query below has a task to report instead of the
    // null answer of an idle app.
    ASSERT_TRUE(tasks::start_background_task(*test_app.state().background_task, *test_app.app,
                                             tasks::TaskKind::model_reload));
    auto task = call("get_background_task");
    ASSERT_TRUE(task && *task);
    EXPECT_EQ((**task)["key"], "model_reload");
    // "party" is a string and passes the decoding, so the refusal is the command's own text. It
    // arrives without the "invalid args" frame that a null mode gets.
    EXPECT_EQ(error_of("set_app_mode", {{"mode", "party"}}), "unknown mode: party");
}

}  // namespace
}  // namespace app_lib::app
