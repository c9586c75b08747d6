/*
 * Runs single generations through one shared routine, run_once, which packs a prompt builder, a
 * temperature and a token limit into the parameters of run_generation. The reply functions and
 * generate_completion work on the calling thread with borrowed text. The three job functions go
 * through generation_job, which takes an interactive turn, makes sure of the model, and then hands
 * the blocking pool a closure that owns its inputs and calls the matching reply function.
 */
#include "llm/one_shot.h"

#include <array>

#include "llm/generation.h"
#include "llm/prompts.h"

namespace app_lib::llm {
namespace {

// A cancellable run feeds its prompt in pieces of this many tokens, so that
// it gives the model up soon after its cancel (a question waits for a summary
// no longer than one piece).
constexpr std::size_t kCancellablePromptPiece = 64;

Result<std::string> run_once(const LlmState& llm, const PromptBuilder& build_prompt,
                             double temperature, std::size_t max_tokens,
                             std::optional<runtime::CancelFlag> cancel = std::nullopt) {
    const std::size_t prompt_piece = cancel ? kCancellablePromptPiece : 0;
    return run_generation(llm, build_prompt,
                          GenerationParams{.temperature = temperature,
                                           .max_tokens = max_tokens,
                                           .cancel = std::move(cancel),
                                           .prompt_piece = prompt_piece,
                                           .on_text = {}});
}

}  // namespace

Result<std::string> generate_rename_reply(const LlmState& llm, std::string_view current_name,
                                          std::string_view extension, std::string_view file_text) {
    // The lambda borrows its arguments by reference, so the text behind the views must stay alive
    // for the whole run. The job functions below meet this by keeping the strings inside their
    // closures.
    return run_once(
        llm, [&] { return build_rename_prompt(current_name, extension, file_text); }, 0.7, 200);
}

Result<std::string> generate_hyde_reply(const LlmState& llm, std::string_view question) {
    return run_once(
        llm, [&] { return build_hyde_prompt(question); }, 0.3, 120);
}

Result<std::string> generate_followup_reply(const LlmState& llm, std::string_view question,
                                            std::string_view answer) {
    return run_once(
        llm, [&] { return build_followups_prompt(question, answer); }, 0.4, 80);
}

Result<std::string> generate_summary_reply(const LlmState& llm, std::string_view document_text,
                                           const runtime::CancelFlag& cancel) {
    // The document text goes in as it is, neither cleaned nor shortened here, unlike the file text
    // of a rename prompt. PromptTurn owns its content, so both texts are copied.
    const auto build = [&] {
        const std::array turns{
            PromptTurn{PromptRole::system, std::string(kSummaryInstruction)},
            PromptTurn{PromptRole::user, std::string(document_text)},
        };
        return build_chatml_prompt(turns);
    };
    return run_once(llm, build, 0.2, 40, cancel);
}

// Takes no interactive turn and does not load the model itself, unlike the jobs below.
Result<std::string> generate_completion(const LlmState& llm, std::string_view prompt) {
    return run_once(
        llm, [&] { return std::string(prompt); }, 0.2, 60);
}

namespace {

// A job holds an interactive turn from before the load until its last token,
// so that background summaries give way to it all that time.
template <typename Generate>
GenerationJob generation_job(runtime::Runtime& runtime, const LlmState& llm, Generate generate) {
    // Held through a shared_ptr so that copies of the closure share one turn, which ends when the
    // last copy is destroyed. If the load fails, the early return releases it at once.
    auto turn = std::make_shared<const InteractiveTurns::Turn>(*llm.interactive);
    if (auto loaded = ensure_llm_for_profile(llm, &runtime); !loaded)
        return GenerationJob::ready(fail(loaded.error()));
    // The closure never reads turn; it is captured for its lifetime alone.
    return runtime.spawn_blocking(
        [turn = std::move(turn), generate = std::move(generate)] { return generate(); });
}

}  // namespace

GenerationJob generate_rename_suggestions(runtime::Runtime& runtime, LlmState llm,
                                          std::string current_name, std::string extension,
                                          std::string file_text) {
    // The closure copies llm instead of moving it, because generation_job still reads the same
    // object through its reference parameter. The strings are moved in, since the job can outlive
    // this call.
    return generation_job(runtime, llm,
                          [llm, current_name = std::move(current_name),
                           extension = std::move(extension), file_text = std::move(file_text)] {
                              return generate_rename_reply(llm, current_name, extension, file_text);
                          });
}

GenerationJob generate_hyde_fragment(runtime::Runtime& runtime, LlmState llm,
                                     std::string question) {
    return generation_job(runtime, llm, [llm, question = std::move(question)] {
        return generate_hyde_reply(llm, question);
    });
}

GenerationJob generate_followups(runtime::Runtime& runtime, LlmState llm, std::string question,
                                 std::string answer) {
    return generation_job(runtime, llm,
                          [llm, question = std::move(question), answer = std::move(answer)] {
                              return generate_followup_reply(llm, question, answer);
                          });
}

}  // namespace app_lib::llm
