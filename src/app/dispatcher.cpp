/*
 * Runs a named command on the runtime and hands its result to the invocation's respond.
 * invoke_handler finds the command's table row and spawns a task; in it, run_command has
 * CommandArgs::decode check the payload against that row, then calls the handler with the decoded
 * arguments. The getters of CommandArgs report no errors, so they depend on decode having passed
 * first. Tasks share the app and an unchanging handler table.
 */
#include "app/dispatcher.h"

#include <exception>

#include "lib/control_characters.h"
#include "lib/record_json.h"
#include "llm/chat_turn.h"
#include "search/records.h"

namespace app_lib::app {

namespace {

// For most kinds the value is read into a local that is then dropped; only the status counts. The
// getters use the same read_value, so what passes here reads the same way later.
Status check_kind(const json::Json& value, ArgKind kind) {
    using record_json::read_value;
    switch (kind) {
        case ArgKind::text: {
            std::string out;
            return read_value(value, out);
        }
        case ArgKind::integer: {
            std::int64_t out = 0;
            return read_value(value, out);
        }
        case ArgKind::unsigned_integer: {
            std::uint64_t out = 0;
            return read_value(value, out);
        }
        case ArgKind::real: {
            float out = 0;
            return read_value(value, out);
        }
        case ArgKind::boolean: {
            bool out = false;
            return read_value(value, out);
        }
        case ArgKind::texts: {
            std::vector<std::string> out;
            return read_value(value, out);
        }
        case ArgKind::integers: {
            std::vector<std::int64_t> out;
            return read_value(value, out);
        }
        case ArgKind::search_filters: {
            auto filters = search::search_filters_from_json(value);
            if (!filters) return fail(filters.error());
            return {};
        }
        case ArgKind::chat_turns: {
            if (!value.is_array()) {
                return std::unexpected(record_json::invalid_type(value, "a sequence"));
            }
            for (const auto& turn : value) {
                if (auto read = llm::chat_turn_from_json(turn); !read) {
                    return fail(read.error());
                }
            }
            return {};
        }
        case ArgKind::settings:  // any value: the command passes over what it cannot use
            return {};
    }
    return {};
}

// An argument's own max_bytes wins over its kind's bound: qaId gets 128, path 4096. 0 means that
// no size is checked.
std::size_t bound_of(const ArgSpec& arg) {
    if (arg.max_bytes > 0) return arg.max_bytes;
    switch (arg.kind) {
        case ArgKind::text:
        case ArgKind::texts:
            return kTextArgBytes;
        case ArgKind::search_filters:
        case ArgKind::settings:
            return kRecordArgBytes;
        case ArgKind::chat_turns:
            return kChatTurnsArgBytes;
        case ArgKind::integer:
        case ArgKind::unsigned_integer:
        case ArgKind::real:
        case ArgKind::boolean:
        case ArgKind::integers:
            return 0;
    }
    return 0;
}

Status check_text(std::string_view text, const ArgSpec& arg, std::size_t bound) {
    if (text.size() > bound) return fail("longer than {} bytes", bound);
    if (arg.name && utf8::has_control_character(text)) return fail("holds a control character");
    return {};
}

// A value of the argument's kind within the argument's bounds.
Status check_bounds(const json::Json& value, const ArgSpec& arg) {
    const std::size_t bound = bound_of(arg);
    // A null has no text to measure, and get_ref below would throw on it.
    if (bound == 0 || value.is_null()) return {};
    if (arg.kind == ArgKind::text)
        return check_text(value.get_ref<const std::string&>(), arg, bound);
    if (arg.kind == ArgKind::texts) {
        for (const json::Json& text : value)
            if (auto checked = check_text(text.get_ref<const std::string&>(), arg, bound); !checked)
                return checked;
        return {};
    }
    // Measures the value as compact JSON, so spaces between tokens do not count: { "a": 1 } is 7
    // bytes. Without the replace handler, dump would throw on invalid UTF-8.
    const std::size_t size =
        value.dump(-1, ' ', false, json::Json::error_handler_t::replace).size();
    if (size > bound) return fail("longer than {} bytes", bound);
    return {};
}

// Drops the status because decode has already checked the value. A getter must therefore match the
// argument's kind in the table: a mismatch raises no error here.
template <typename T>
T read_checked(const json::Json& value) {
    T out{};
    (void)record_json::read_value(value, out);
    return out;
}

}  // namespace

// Checks the arguments in the table's order and stops at the first that fails. A payload that is
// not an object counts as an empty one, so a command without required arguments accepts null.
Result<CommandArgs> CommandArgs::decode(const CommandSpec& spec, const json::Json& payload) {
    static const json::Json kNoArguments = json::Json::object();
    const json::Json& object = payload.is_object() ? payload : kNoArguments;
    for (const ArgSpec& arg : spec.args) {
        auto found = object.find(arg.key);
        const bool absent = found == object.end() || found->is_null();
        if (absent) {
            if (arg.optional) continue;
            // A missing required key must return here, because found is end() and is dereferenced
            // below. An explicit null goes on to check_kind, which accepts it for settings.
            if (found == object.end()) {
                return fail("command `{}` missing required key `{}`", spec.name, arg.key);
            }
        }
        auto checked = check_kind(*found, arg.kind);
        // Bounds come after the kind, because check_bounds takes string references, which throw on
        // a value of another type. A qaId of 129 bytes passes the first check and fails this one.
        if (checked) checked = check_bounds(*found, arg);
        if (!checked) {
            return std::unexpected(
                record_json::invalid_argument(spec.name, arg.key, checked.error()));
        }
    }
    return CommandArgs(object);
}

// A missing key yields a shared null, so the getters treat absent and null alike.
const json::Json& CommandArgs::value(std::string_view key) const {
    static const json::Json kNull;
    auto found = payload_.find(key);
    return found == payload_.end() ? kNull : *found;
}

std::string CommandArgs::text(std::string_view key) const {
    return read_checked<std::string>(value(key));
}

std::optional<std::string> CommandArgs::optional_text(std::string_view key) const {
    return read_checked<std::optional<std::string>>(value(key));
}

std::int64_t CommandArgs::integer(std::string_view key) const {
    return read_checked<std::int64_t>(value(key));
}

std::optional<std::int64_t> CommandArgs::optional_integer(std::string_view key) const {
    return read_checked<std::optional<std::int64_t>>(value(key));
}

std::uint64_t CommandArgs::unsigned_integer(std::string_view key) const {
    return read_checked<std::uint64_t>(value(key));
}

float CommandArgs::real(std::string_view key) const {
    return read_checked<float>(value(key));
}

bool CommandArgs::boolean(std::string_view key) const {
    return read_checked<bool>(value(key));
}

std::vector<std::string> CommandArgs::texts(std::string_view key) const {
    return read_checked<std::vector<std::string>>(value(key));
}

std::optional<std::vector<std::int64_t>> CommandArgs::optional_integers(
    std::string_view key) const {
    const json::Json& found = value(key);
    // Tests for null itself, so an absent key gives no list while [] gives an empty one.
    if (found.is_null()) return std::nullopt;
    return read_checked<std::vector<std::int64_t>>(found);
}

Dispatcher::Dispatcher(std::shared_ptr<AppHandle> app, HandlerTable handlers)
    : app_(std::move(app)), handlers_(std::make_shared<const HandlerTable>(std::move(handlers))) {}

// Returns false, without calling respond, for an unknown command. True means that the task was
// spawned; bad arguments and failures arrive through respond.
bool Dispatcher::invoke_handler(Invocation invocation) {
    const CommandSpec* spec = find_command(invocation.command);
    if (spec == nullptr) return false;
    // The task copies the shared pointers instead of capturing this, and spec points into the
    // constant table, so it can outlive the dispatcher.
    app_->runtime().spawn(
        [spec, app = app_, handlers = handlers_, invocation = std::move(invocation)]() mutable {
            invocation.respond(run_command(*spec, invocation.payload, *handlers, *app));
        });
    return true;
}

CommandResult Dispatcher::run_command(const CommandSpec& spec, const json::Json& payload,
                                      const HandlerTable& handlers, AppHandle& app) {
    // Decoding comes before the handler lookup, so bad arguments are reported even where no
    // handler is registered.
    auto args = CommandArgs::decode(spec, payload);
    if (!args) return fail(args.error());
    auto handler = handlers.find(spec.name);
    if (handler == handlers.end()) {
        return fail("command {} is not available in this version", spec.name);
    }
    // Turns a handler's std::exception into a failed result, so the task still reaches respond.
    try {
        return handler->second(*args, app);
    } catch (const std::exception& error) {
        return fail("command {} failed: {}", spec.name, error.what());
    }
}

}  // namespace app_lib::app
