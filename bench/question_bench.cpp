// The wait for an answer's first word as the program runs it: through its own
// set-up step and command dispatcher, questions (`qa_query`) over a folder of
// long notes, answered by a decoder of the registry's 3B shape (random weights,
// the published Q4_K_M mix) with the reranker of its published shape loaded.
// Each question is timed from the command's call to its `qa-citations` (the
// search, the rerank and the choice of excerpts) and to its first `qa-token`
// (then the prompt's pass and the first step); the first question also loads
// the decoder. The answer is then cancelled, as the chat's stop button does.
//
// Beside each figure: the prompt's length in tokens (the answer prompt built
// again from the cited chunks, encoded by the model's tokenizer), for the
// reference engine's pass over as many tokens (QS_REFERENCE_PROMPTS of
// tools/ml/reference_decoder_bench.sh), and the load average.
//
//   bench_question [questions]   (default 3)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "answer_desktop.h"
#include "db/rows.h"
#include "lib/json.h"
#include "llm/prompts.h"
#include "llm/query_expansion.h"
#include "load_average.h"
#include "platform/process_heap.h"
#include "search/hit_records.h"
#include "search/records.h"
#include "support/temp_dir.h"
#include "synthetic_tokenizer.h"
#include "tokenizer/tokenizer.h"

namespace app_lib {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double seconds_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// The first event `name` of question `id` after `since`; none once the
// question has ended without one.
std::optional<test::RecordedEvent> wait_for_event(test::Desktop& desktop, std::string_view name,
                                                  const std::string& id, Clock::time_point since) {
    const auto of_question = [&](const test::RecordedEvent& event) {
        return event.at >= since && event.payload.value("qa_id", "") == id;
    };
    const auto ended = [&](const test::RecordedEvent& event) {
        return of_question(event) &&
               (event.name == name || event.name == "qa-complete" || event.name == "qa-error" ||
                event.name == "qa-cancelled" || event.name == "qa-empty");
    };
    if (!desktop.wait_for(ended, 30min)) return std::nullopt;
    for (const test::RecordedEvent& event : desktop.events())
        if (of_question(event) && event.name == name) return event;
    return std::nullopt;
}

// The answer prompt of the cited chunks, as the question command builds it
// from their search hits.
std::string cited_prompt(app::AppState& state, const std::string& question,
                         const json::OrderedJson& citations) {
    auto chunks = state.db->list_all_chunks();
    if (!chunks) return {};
    std::vector<search::SearchResult> hits;
    for (const auto& citation : citations) {
        search::SearchResult hit;
        hit.file_id = citation["file_id"].get<std::int64_t>();
        hit.chunk_index = citation["chunk_index"].get<std::int64_t>();
        hit.filename = citation["filename"].get<std::string>();
        for (const db::ChunkRow& chunk : *chunks)
            if (chunk.file_id == hit.file_id && chunk.chunk_index == hit.chunk_index)
                hit.chunk_text = search::make_snippet(chunk.text, llm::expand_question(question),
                                                      search::kSnippetBytes);
        hits.push_back(std::move(hit));
    }
    return llm::build_answer_prompt({}, question, llm::build_answer_excerpts(hits), {});
}

int run(int questions) {
    test::TempDir appdata, folder, model;
    const fs::path models = appdata.path() / "com.quillstone.app" / "models";
    const llm::LlmModelSpec& spec = *llm::find_llm_model("qwen2.5-3b-q4");
    if (!bench::place_answer_models(models, test::decoder_3b_shape())) {
        std::fprintf(stderr, "the models could not be written\n");
        return 1;
    }
    // Random weights pick any id: the vocabulary is the model's whole, its
    // merges spelling out the notes' words and the prompt's own.
    const llm::AnswerExcerpt note{"note.txt", 1, bench::Sentences().text(400)};
    const std::string vocabulary_text =
        llm::build_answer_prompt({}, "what does the note say about the", std::span(&note, 1), {});
    std::ofstream(bench::snapshot_folder(models, *spec.tokenizer_repo_id) / "tokenizer.json",
                  std::ios::binary)
        << bench::SyntheticTokenizer().build(test::decoder_3b_shape().config.vocab_size,
                                             vocabulary_text);
    bench::write_notes(folder.path(), 400, 900);
    bench::write_embedder(model.path());
    test::DesktopOptions options = bench::desktop_options(model.path());
    options.first_profile = "balanced";
    test::Desktop desktop(appdata.path(), std::move(options));
    if (!desktop.set_up() ||
        !desktop.call("set_feature_enabled", {{"feature", "summaries"}, {"enabled", false}})
             .get() ||
        !bench::wait_for_text_model(desktop) || !bench::index_folder(desktop, folder.path()) ||
        !semantic::reranker::ensure_reranker_loaded(desktop.state().reranker)) {
        std::fprintf(stderr, "the program could not be set up\n");
        return 1;
    }
    auto tokenizer = tokenizer::Tokenizer::from_file(
        bench::snapshot_folder(models, *spec.tokenizer_repo_id) / "tokenizer.json");
    if (!tokenizer) {
        std::fprintf(stderr, "%s\n", tokenizer.error().message().c_str());
        return 1;
    }

    bench::Sentences sentences;
    for (int q = 1; q <= questions; ++q) {
        const std::string id = fmt::format("q{}", q);
        const std::string question = "what does the note say about the " + sentences.text(3);
        const Clock::time_point start = Clock::now();
        auto answer = desktop.call("qa_query", {{"qaId", id}, {"question", question}});
        const auto cited = wait_for_event(desktop, "qa-citations", id, start);
        const auto first = wait_for_event(desktop, "qa-token", id, start);
        (void)desktop.call("cancel_active_llm_work").get();
        if (!answer.get() || !cited || !first) {
            std::fprintf(stderr, "question %d had no answer\n", q);
            return 1;
        }
        const std::string text =
            cited_prompt(desktop.state(), question, cited->payload["citations"]);
        auto prompt = tokenizer->encode(text, true);
        if (!prompt) {
            std::fprintf(stderr, "%s\n", prompt.error().message().c_str());
            return 1;
        }
        std::printf(
            "question %d%s: qa-citations after %.2f s, first qa-token after %.2f s | prompt of "
            "%zu bytes, %zu tokens | load average %.1f\n",
            q, q == 1 ? " (loads the decoder)" : "", seconds_between(start, cited->at),
            seconds_between(start, first->at), text.size(), prompt->ids.size(),
            bench::load_average());
        std::fflush(stdout);
    }
    return 0;
}

}  // namespace
}  // namespace app_lib

int main(int argc, char** argv) {
    app_lib::platform::bound_heap_arenas();  // as the desktop program starts
    return app_lib::run(argc > 1 ? std::atoi(argv[1]) : 3);
}
