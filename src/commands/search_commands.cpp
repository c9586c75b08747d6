// Commands of the search: `search` (only the newest search keeps running; the
// rerank runs after the engine is free again; the history's writer records it
// later) and `analyze_query`.
#include <fmt/format.h>
#include <algorithm>
#include <chrono>

#include "commands/registry.h"
#include "lib/log.h"
#include "lib/utf8.h"
#include "search/query_terms.h"
#include "search/records.h"
#include "search/rerank_blend.h"

namespace app_lib::commands {
namespace {

using app::AppHandle;
using app::CommandArgs;
using app::CommandResult;
using Clock = std::chrono::steady_clock;

// Upper bound on the hits asked of the engine. `run_search` clamps topK to half of it before
// doubling, so a huge topK cannot overflow: 10 asks for 20, 50 asks for 60.
constexpr std::uint64_t kMaxCandidates = 60;
constexpr std::size_t kQueryHeadBytes = 30;

// Truncates towards zero, so 1.9 ms counts as 1.
long long whole_ms(Clock::duration elapsed) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
}

// Sets the flag of the search it replaces and installs its own.
runtime::CancelFlag supersede_newest_search(PoisonLock<std::optional<runtime::CancelFlag>>& slot) {
    // Copies of a flag have to share one state: the slot keeps one copy, and a later call cancels
    // the running search through it.
    runtime::CancelFlag own;
    // Held across both the cancel and the install, so two searches starting together cannot both
    // miss each other.
    auto held = slot.lock();
    // After a failed holder the old flag is dropped unset.
    if (!held.poisoned() && *held) (*held)->cancel();
    *held = own;
    return own;
}

// Starts from an explicit array so that no results serialise as `[]` and not as null.
json::OrderedJson results_json(const std::vector<search::SearchResult>& results) {
    json::OrderedJson list = json::OrderedJson::array();
    for (const search::SearchResult& result : results) list.push_back(search::to_json(result));
    return list;
}

CommandResult run_search(const CommandArgs& args, AppHandle& app) {
    app::AppState& state = app.state();
    if (auto allowed = tasks::ensure_mode_allows(state.app_mode->load(), "search"); !allowed)
        return fail(allowed.error());
    const auto started = Clock::now();
    const std::string query = args.text("query");
    const std::uint64_t top_k = args.unsigned_integer("topK");
    auto filters = search::search_filters_from_invoke(args.payload());
    if (!filters) return fail(filters.error());

    // Done only once the mode and the filters have passed, so a refused call leaves the running
    // search alone.
    const runtime::CancelFlag own = supersede_newest_search(*state.search_cancel);
    filters->cancel_flag = own;
    // Copied out now because the filters are moved into the engine call below.
    const search::SearchMode mode = filters->mode;
    // Twice topK, saturating at the cap.
    const std::uint64_t candidates = 2 * std::min(top_k, kMaxCandidates / 2);
    search::SearchTimings timings;
    auto hits = state.search_engine->search(query, std::move(*filters), candidates, &timings);
    if (!hits) return fail(hits.error());
    // A superseded search answers with an empty list, not an error, and skips the rerank and the
    // history.
    if (own.is_cancelled()) return json::OrderedJson::array();

    const auto rerank_started = Clock::now();
    // Other modes keep the engine's order, and a single hit has nothing to be reordered against.
    if ((mode == search::SearchMode::semantic || mode == search::SearchMode::hybrid) &&
        hits->size() >= 2)
        *hits = search::rerank_results(state.reranker, query, std::move(*hits), own.token());
    const auto rerank_time = Clock::now() - rerank_started;
    // Cut only after the rerank, so that a candidate ranked below topK can still move up into the
    // answer.
    if (hits->size() > top_k) hits->resize(top_k);
    const long long total_ms = whole_ms(Clock::now() - started);

    log::console_out(fmt::format(
        "Search '{}' mode={} lock={}ms search={}ms rerank={}ms total={}ms results={} cancelled={}",
        utf8::truncate(query, kQueryHeadBytes), search::to_string(mode), whole_ms(timings.lock),
        whole_ms(timings.search), whole_ms(rerank_time), total_ms, hits->size(),
        own.is_cancelled()));
    // Asked again because a newer search may have started during the rerank. Such a search is left
    // out of the history, though its results are still returned.
    if (!own.is_cancelled()) {
        state.search_history->record({.query = query,
                                      .mode = std::string(search::to_string(mode)),
                                      .result_count = std::int64_t(hits->size()),
                                      .search_time_ms = total_ms});
    }
    return results_json(*hits);
}

}  // namespace

void add_search_commands(app::HandlerTable& table) {
    table["search"] = run_search;
    // Works on the query text alone, without a mode check; when no file type is suggested the
    // extensions are an empty array.
    table["analyze_query"] = [](const CommandArgs& args, AppHandle&) -> CommandResult {
        const std::string query = args.text("query");
        json::OrderedJson answer;
        answer["intent"] = search::to_string(search::classify_query_intent(query));
        answer["suggested_extensions"] =
            search::query_type_extensions(query).value_or(std::vector<std::string>{});
        return answer;
    };
}

}  // namespace app_lib::commands
