/*
 * Sends questions through the answer pipeline and shows the trace of each. The arguments are
 * parsed first, then the evaluation handles are started, and a run object asks one query, the
 * batch or the conversations. Everything it shows also goes into a log kept in memory, which is
 * written to a file at the end if one was named. A failed question leaves an error line and the
 * run goes on.
 */
#include "evaluation/answerprobe.h"

#include <fmt/format.h>

#include "evaluation/query_trace.h"
#include "lib/utf8.h"

namespace app_lib::evaluation {

const std::array<std::string_view, 10> batch_queries = {
    "what is my salary",
    "find me my salary from my salary documents in german",
    "show me PHP code for handling requests",
    "any beatles music in my files",
    "summarize what programming projects I have",
    "what photos do I have of guitars",
    "list any documents that mention contracts",
    "what is in the english Personalfragebogen",
    "do I have any audio recordings",
    "find me a resume or CV",
};

// Later turns lean on earlier ones, as in "where is the salary form for that?", so they test
// whether the history reaches the pipeline.
const std::array<ProbeConversation, 3> probe_conversations = {{
    {"salary follow-up",
     {"what is my salary", "where is the salary form for that?",
      "what other employment documents do I have?"}},
    {"guitars zoom-in",
     {"what photos do I have of guitars", "tell me more about the WhatsApp ones",
      "are there any with people in them?"}},
    {"code project survey",
     {"what programming projects do I have", "any python in particular?",
      "what about web frontend code?"}},
}};

namespace {

namespace fs = std::filesystem;

const ToolTexts kTexts{
    .name = "answerprobe",
    .db_missing_tail = " \u2014 make sure the app has run at least once",
    .vector_warning =
        "[answerprobe] WARN: vector store not loaded ({}) \u2014 semantic search degraded",
    .warming_line = "[answerprobe] warming BM25 cache (one-time, may take a moment)\u2026",
    .prints_profile = false,
};

constexpr int kNothingToDo = 2;

// 80 heavy horizontal lines.
std::string rule() {
    std::string line;
    // Appended one by one because the character takes three bytes in UTF-8, so the string's fill
    // constructor for a single char cannot build it.
    for (int i = 0; i < 80; ++i) line += "\u2501";
    return line;
}

// Holds references only, so the environment, handles and options must outlive it; answerprobe_main
// keeps all three alive during the run.
class ProbeRun {
  public:
    ProbeRun(const ToolEnvironment& env, const EvalHandles& handles, const ProbeOptions& options)
        : env_(env), handles_(handles), options_(options) {}

    // Conversations win over the batch, and the batch over a query, so a query given along with
    // --batch is not asked. Failed questions do not change the returned status; only a failed save
    // does.
    Status run() {
        if (options_.conversations) {
            for (std::size_t c = 0; c < probe_conversations.size(); ++c) converse(c);
        } else if (options_.batch) {
            for (std::size_t i = 0; i < batch_queries.size(); ++i)
                ask(i + 1, batch_queries.size(), std::string(batch_queries[i]));
        } else {
            // The dereference relies on answerprobe_main having refused a run with neither a query
            // nor a mode.
            ask(1, 1, *options_.query);
        }
        if (!options_.save) return {};
        // The file is written once, after the last question, so a run that is broken off leaves no
        // log.
        if (auto saved = write_report(*options_.save, log_); !saved) return saved;
        progress(env_, kTexts, "saved log \u2192 " + utf8::path_to_display(*options_.save));
        return {};
    }

  private:
    // Flushes after each block so that it is visible while the next, possibly slow, question runs.
    // The log gets the same bytes as the console.
    void print(std::string_view block) {
        env_.out << block << '\n';
        env_.out.flush();
        log_.append(block).append("\n");
    }

    void header(std::string_view title) {
        const std::string line = rule();
        print(fmt::format("\n{}\n=== {} ===\n{}", line, title, line));
    }

    // The trace, or its error line; the answer when the model gave one.
    std::optional<QueryTrace> trace(const std::string& question,
                                    const std::vector<llm::PromptTurn>& history) {
        auto traced = trace_query(question, history, handles_, env_.runtime, options_.chunks_only);
        if (!traced) {
            const std::string line = "ERROR: " + traced.error().message();
            // The error goes to the error stream instead of through print, so it is added to the
            // log by hand to keep its place among the traces.
            env_.err << line << '\n';
            log_.append(line).append("\n");
            return std::nullopt;
        }
        print(traced->text);
        return std::move(*traced);
    }

    void ask(std::size_t i, std::size_t n, const std::string& question) {
        header(fmt::format("QUERY {}/{}: {}", i, n, question));
        trace(question, {});
    }

    // Each turn sees the turns before it. If both earlier turns were answered, the third gets four
    // history entries, user and assistant alternating; if one of them had no answer, it gets
    // three.
    void converse(std::size_t index) {
        const ProbeConversation& conversation = probe_conversations[index];
        header(fmt::format("CONVERSATION {}/{}: {}", index + 1, probe_conversations.size(),
                           conversation.name));
        std::vector<llm::PromptTurn> history;
        for (std::size_t t = 0; t < conversation.turns.size(); ++t) {
            const std::string turn(conversation.turns[t]);
            print(fmt::format("\n--- Turn {} \u2500\u2500 {} ---", t + 1, turn));
            const auto traced = trace(turn, history);
            // A failed turn is left out of the history altogether, so the next turn is asked as if
            // it had not been said.
            if (!traced) continue;
            history.push_back({llm::PromptRole::user, turn});
            if (traced->answer) history.push_back({llm::PromptRole::assistant, *traced->answer});
        }
    }

    const ToolEnvironment& env_;
    const EvalHandles& handles_;
    const ProbeOptions& options_;
    // Grows through the whole run with every printed block and error line; it is kept even when no
    // file is to be saved.
    std::string log_;
};

}  // namespace

// The option callbacks write into the local `options` by reference while the scan runs, so
// repeated options overwrite earlier ones.
std::variant<ProbeOptions, ShowUsage> parse_probe_options(std::span<const std::string> args) {
    ProbeOptions options;
    const std::array<OptionSpec, 5> specs = {{
        {"--batch", false, [&](auto) { options.batch = true; }},
        {"--conversations", false, [&](auto) { options.conversations = true; }},
        {"--chunks-only", false, [&](auto) { options.chunks_only = true; }},
        // In last place it drops an earlier file name.
        {"--save", true,
         [&](auto value) {
             options.save = value ? std::optional<fs::path>(*value) : std::nullopt;
         }},
        {"--profile", true,
         [&](auto value) {
             // Without a following word the profile set so far stays, "balanced" by default. The
             // name is not checked here.
             if (value) options.profile = *value;
         }},
    }};
    // Only the first free word is kept, so a query of several words must be quoted: unquoted,
    // "what is my salary" would ask just "what".
    const auto first_is_query = [&](std::string_view word) {
        if (!options.query) options.query = std::string(word);
    };
    if (scan_arguments(args, specs, first_is_query) == ScanOutcome::usage) return ShowUsage{};
    return options;
}

int answerprobe_main(std::span<const std::string> args, const ToolEnvironment& env) {
    const auto parsed = parse_probe_options(args);
    if (std::holds_alternative<ShowUsage>(parsed)) {
        env.err << kProbeUsage << '\n';
        return 0;
    }
    const ProbeOptions& options = std::get<ProbeOptions>(parsed);
    // Checked before the start-up, so that an empty call ends without loading anything.
    if (!options.query && !options.batch && !options.conversations) {
        env.err << "Provide a query, --batch, or --conversations.\n";
        return kNothingToDo;
    }
    auto handles = start_evaluation(env, kTexts, options.profile);
    if (!handles) return finish_run(env, fail(handles.error()));
    return finish_run(env, ProbeRun(env, *handles, options).run());
}

}  // namespace app_lib::evaluation
