// `qa_query`: a question answered from the user's files. Retrieval widens the
// question, lets the model write a hypothetical passage (unless files are
// pinned), searches semantically, reranks and picks the excerpts; the answer
// then streams as `qa-token` events and the run closes with exactly one of
// `qa-complete`, `qa-cancelled`, `qa-empty` or `qa-error`. The model is made
// ready first: when it cannot be fetched the run says so, and why, instead of
// reporting that the files hold nothing.
#include <fmt/format.h>

#include "app/features.h"
#include "commands/registry.h"
#include "lib/log.h"
#include "llm/answer.h"
#include "llm/answer_retrieval.h"
#include "llm/llm_state.h"
#include "llm/query_expansion.h"
#include "search/rerank_blend.h"

namespace app_lib::commands {
namespace {

using app::AppHandle;
using app::AppState;
using app::CommandArgs;
using app::CommandResult;

constexpr std::string_view kTarget = "app_lib::commands";
constexpr std::size_t kCandidates = 32;
constexpr std::string_view kNothingPinned =
    "The pinned document(s) don't contain anything matching that question.";
constexpr std::string_view kNothingFound =
    "I couldn't find relevant info in your files. Try different keywords.";
constexpr std::string_view kModelUnavailable = "The language model is unavailable: ";

void emit(AppHandle& app, std::string_view event, std::string_view qa_id, std::string_view key,
          json::OrderedJson value) {
    json::OrderedJson payload;
    payload[std::string(key)] = std::move(value);
    payload["qa_id"] = qa_id;
    (void)app.emit(event, payload);
}

// The question and the model's hypothetical passage, or nothing when the
// passage could not be written.
std::optional<std::string> semantic_query(AppHandle& app, const std::string& question) {
    AppState& state = app.state();
    auto reply = [&]() -> Result<std::string> {
        // The mode may have changed since the gate; no model is loaded outside it.
        if (auto allowed = tasks::ensure_mode_allows(state.app_mode->load(), "ai_chat"); !allowed)
            return fail(allowed.error());
        return llm::hyde_expand_query(app.runtime(), state.llm, question);
    }();
    if (!reply) {
        log::debug(kTarget, "HyDE skipped: " + reply.error().message());
        return std::nullopt;
    }
    log::info(kTarget, fmt::format("Q&A HyDE expansion fired ({} chars)", reply->size()));
    return std::move(*reply);
}

// The search and the choice of excerpts; an error is the search's.
Result<std::vector<search::SearchResult>> retrieve(AppHandle& app, const std::string& question,
                                                   const std::vector<std::int64_t>& pinned) {
    AppState& state = app.state();
    const std::string expanded = llm::expand_question(question);
    if (expanded != question)
        log::info(kTarget, fmt::format("Q&A query expanded: '{}' \u2192 '{}'", question, expanded));
    search::SearchFilters filters;
    filters.mode = search::SearchMode::semantic;
    filters.file_ids = pinned;
    filters.no_auto_type_filter = true;
    if (pinned.empty()) filters.semantic_query = semantic_query(app, question);

    auto hits = state.search_engine->search(expanded, std::move(filters), kCandidates);
    if (!hits) return fail(hits.error());
    if (!hits->empty()) *hits = search::rerank_results(state.reranker, question, std::move(*hits));
    log::debug(kTarget, fmt::format("Reranked {} Q&A candidates (top score {:.3f})", hits->size(),
                                    hits->empty() ? 0.0 : hits->front().score));
    return llm::select_excerpt_hits(*hits);
}

CommandResult qa_query(const CommandArgs& args, AppHandle& app) {
    AppState& state = app.state();
    if (auto allowed = tasks::ensure_mode_allows(state.app_mode->load(), "ai_chat"); !allowed)
        return fail(allowed.error());
    if (!app::is_feature_enabled(*state.db, "rag")) return fail("ai_disabled");
    const std::string qa_id = args.text("qaId");
    const std::string question = args.text("question");
    auto history = llm::chat_history_from_invoke(args.payload());
    if (!history) return fail(history.error());
    const std::vector<std::int64_t> pinned =
        args.optional_integers("pinnedFileIds").value_or(std::vector<std::int64_t>{});
    // From the query draft to the answer's last token, background summaries give way.
    const llm::InteractiveTurns::Turn turn(*state.llm.interactive);
    // A profile without a model goes on to answer "ai_disabled" after its citations.
    if (auto ready = llm::ensure_llm_for_profile(state.llm, &app.runtime());
        !ready && ready.error().message() != "ai_disabled") {
        const std::string reason = std::string(kModelUnavailable) + ready.error().message();
        emit(app, "qa-error", qa_id, "error", reason);
        return fail(reason);
    }

    auto selected = retrieve(app, question, pinned);
    if (!selected) return fail(selected.error());
    if (selected->empty()) {
        emit(app, "qa-empty", qa_id, "message", pinned.empty() ? kNothingFound : kNothingPinned);
        return json::OrderedJson(nullptr);
    }

    llm::AnswerJob job;
    job.events = &app;
    job.llm = state.llm;
    job.history = llm::answer_history(*history);
    job.question = question;
    job.excerpts = llm::build_answer_excerpts(*selected);
    if (!pinned.empty()) job.pinned_file_names = llm::pinned_names(*selected);
    job.qa_id = qa_id;
    emit(app, "qa-citations", qa_id, "citations", llm::citations_json(*selected));

    std::vector<std::string> texts;
    for (const llm::AnswerExcerpt& excerpt : job.excerpts) texts.push_back(excerpt.text);
    const llm::AnswerBudget budget = llm::answer_budget(texts);
    job.max_tokens = budget.max_tokens;
    job.temperature = budget.temperature;
    job.sparse = budget.sparse;

    job.cancel = llm::begin_interactive_generation(state.llm);
    const runtime::CancelFlag cancel = job.cancel;
    // Checked again before the model is loaded or run: the mode may have changed meanwhile.
    auto answer = [&]() -> Result<std::string> {
        if (auto allowed = tasks::ensure_mode_allows(state.app_mode->load(), "ai_chat"); !allowed)
            return fail(allowed.error());
        return llm::stream_answer(app.runtime(), std::move(job)).get();
    }();
    if (!answer) {
        emit(app, "qa-error", qa_id, "error", answer.error().message());
        return fail(answer.error());
    }
    if (cancel.is_cancelled()) {
        emit(app, "qa-cancelled", qa_id, "partial", *answer);
    } else {
        emit(app, "qa-complete", qa_id, "answer", *answer);
    }
    return json::OrderedJson(nullptr);
}

}  // namespace

void add_qa_commands(app::HandlerTable& table) {
    table["qa_query"] = qa_query;
}

}  // namespace app_lib::commands
