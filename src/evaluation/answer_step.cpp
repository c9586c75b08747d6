/*
 * Produces model answers for the evaluation programs and blocks the caller until the text or an
 * error is there. One function fills a job for the streaming answer path, with limits derived from
 * the excerpts. The other builds the prompt itself from the earlier turns and runs the generation
 * on the blocking pool with fixed limits.
 */
#include "evaluation/answer_step.h"

#include "llm/answer.h"
#include "llm/answer_retrieval.h"
#include "llm/generation.h"

namespace app_lib::evaluation {
namespace {

constexpr double kChatTemperature = 0.2;
constexpr std::size_t kChatTokens = 250;

}  // namespace

Result<std::string> generate_answer(runtime::Runtime& runtime, const llm::LlmState& llm,
                                    std::string question, std::vector<llm::AnswerExcerpt> excerpts,
                                    std::vector<std::string> pinned_file_names) {
    // The budget needs the bare texts, so they are copied before the excerpts are moved into the
    // job below.
    std::vector<std::string> texts;
    texts.reserve(excerpts.size());
    for (const llm::AnswerExcerpt& excerpt : excerpts) texts.push_back(excerpt.text);
    const llm::AnswerBudget budget = llm::answer_budget(texts);
    llm::AnswerJob job;
    job.llm = llm;
    job.question = std::move(question);
    job.excerpts = std::move(excerpts);
    job.pinned_file_names = std::move(pinned_file_names);
    job.max_tokens = budget.max_tokens;
    job.temperature = budget.temperature;
    job.sparse = budget.sparse;
    return llm::stream_answer(runtime, std::move(job)).get();
}

Result<std::string> generate_chat_answer(runtime::Runtime& runtime, const llm::LlmState& llm,
                                         std::vector<llm::PromptTurn> history, std::string question,
                                         std::vector<llm::AnswerExcerpt> excerpts) {
    // The task owns its inputs: the state is copied and the rest moved in, so nothing on the pool
    // thread refers to this function's parameters.
    return runtime
        .spawn_blocking([llm, history = std::move(history), question = std::move(question),
                         excerpts = std::move(excerpts)] {
            // Captures by reference, which holds because run_generation is called while the
            // enclosing task's captures are still alive.
            const auto prompt = [&] {
                return llm::build_answer_prompt(history, question, excerpts, {});
            };
            return llm::run_generation(llm, prompt,
                                       llm::GenerationParams{.temperature = kChatTemperature,
                                                             .max_tokens = kChatTokens,
                                                             .cancel = std::nullopt,
                                                             .on_text = {}});
        })
        .get();
}

}  // namespace app_lib::evaluation
