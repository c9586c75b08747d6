/*
 * Generates the answer to one question and streams it while it grows. The model is loaded first,
 * then a blocking job builds the prompt and runs the decoding loop, whose text callback passes
 * each longer text to an AnswerStream. That yields the piece to emit and tells whether a stop
 * phrase ended the answer. The pieces are sent uncut, so the returned answer can be shorter than
 * the streamed text.
 */
#include "llm/answer.h"

#include "lib/log.h"
#include "lib/utf8.h"
#include "llm/generation.h"

namespace app_lib::llm {
namespace {

constexpr std::string_view kLogTarget = "app_lib::commands";
constexpr std::size_t kLoggedPromptBytes = 400;

// The last `max_bytes` bytes of `text`, starting on a character boundary.
std::string_view tail_of(std::string_view text, std::size_t max_bytes) {
    // Short text is returned whole, which also keeps the subtraction below from wrapping around.
    if (text.size() <= max_bytes) return text;
    std::size_t start = text.size() - max_bytes;
    while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
    return text.substr(start);
}

// The info line holds only counts and settings; prompt text is written at debug level alone. A
// prompt of up to 400 bytes appears in full as both head and tail.
void log_prompt(const AnswerJob& job, std::string_view prompt) {
    log::info(kLogTarget,
              fmt::format("Q&A prompt: {} bytes, chunks={}, history_turns={}, sparse={}, "
                          "max_tokens={}",
                          prompt.size(), job.excerpts.size(), job.history.size(), job.sparse,
                          job.max_tokens));
    if (!log::enabled(log::Level::debug, kLogTarget)) return;
    log::debug(kLogTarget,
               fmt::format("Q&A prompt head: {}", utf8::truncate(prompt, kLoggedPromptBytes)));
    log::debug(kLogTarget, fmt::format("Q&A prompt tail: {}", tail_of(prompt, kLoggedPromptBytes)));
}

}  // namespace

// Order matters: the first entry found decides the cut, even if a later entry occurs earlier in
// the text. Entries must not be empty, since the search subtracts 1 from their length.
const std::array<std::string_view, 31> answer_stop_phrases{
    "\n###",
    "\n---",
    "\n\nQuestion:",
    "\n\nNote:",
    "\nWritten by",
    "\nPublished",
    "\nReferences",
    "\nAbstract:",
    "\n\nTitle:",
    "===\n",
    "Sole Written Summary",
    "Annual Report Introduction",
    "In today's fast-paced",
    "In today\u2019s fast-paced",
    "## Introduction",
    "Introduction\n",
    "(Word Count",
    "(Word count",
    "(Note that",
    "HARD RULES",
    "Written Answer Without",
    "[end of",
    "[End of",
    "[END OF",
    "[Note]:",
    "[note]:",
    "Furthermore,",
    "In conclusion,",
    "In summary, the",
    "References Listeners",
    "Please note however",
};

AnswerStream::Step AnswerStream::grow(std::string_view previous, std::string_view current) {
    // Taking the smaller size keeps the start within `current` should it be the shorter text.
    const std::size_t searched = std::min(previous.size(), current.size());
    std::size_t start = searched;
    // Leading continuation bytes belong to a character begun in the previous text, so the piece
    // starts after them.
    while (start < current.size() && (static_cast<unsigned char>(current[start]) & 0xC0) == 0x80) {
        ++start;
    }
    // The whole text replaces the old answer, so another call after a stop would undo the cut.
    answer_.assign(current);
    // The piece is a view into `current` and is valid only as long as that buffer.
    Step step{.piece = current.substr(start), .stop = false};
    // No phrase lies wholly inside `previous` (it would have stopped the answer),
    // so only a phrase that reaches into the piece can be new.
    for (std::string_view phrase : answer_stop_phrases) {
        // A phrase of n bytes can begin at most n - 1 bytes before the new text. With 10 bytes
        // searched, the 4-byte "\n###" is looked for from 7; with 2 bytes, from 0.
        const std::size_t from = searched - std::min(searched, phrase.size() - 1);
        if (const std::size_t at = answer_.find(phrase, from); at != std::string::npos) {
            answer_.resize(at);
            step.stop = true;
            break;
        }
    }
    return step;
}

Result<std::string> generate_streamed_answer(const AnswerJob& job) {
    AnswerStream stream;
    const auto build_prompt = [&] {
        std::string prompt =
            build_answer_prompt(job.history, job.question, job.excerpts, job.pinned_file_names);
        log_prompt(job, prompt);
        return prompt;
    };
    const auto on_text = [&](std::string_view previous, std::string_view current) {
        const AnswerStream::Step step = stream.grow(previous, current);
        // Without a sink the answer is still collected. The result of emit is dropped, so a failed
        // event does not end the generation.
        if (job.events) {
            (void)job.events->emit("qa-token",
                                   json::OrderedJson{{"qa_id", job.qa_id}, {"token", step.piece}});
        }
        // The piece that completes a stop phrase has been sent by now; false then asks for the end
        // of decoding.
        return !step.stop;
    };
    auto generated = run_generation(job.llm, build_prompt,
                                    GenerationParams{.temperature = job.temperature,
                                                     .max_tokens = job.max_tokens,
                                                     .cancel = job.cancel,
                                                     .on_text = on_text});
    // On an error the text collected so far is discarded.
    if (!generated) return fail(generated.error());
    return stream.answer();
}

runtime::BlockingJob<std::string> stream_answer(runtime::Runtime& runtime, AnswerJob job) {
    // The model is loaded from the caller's thread first: the job never waits
    // on the pool for a download.
    if (auto loaded = ensure_llm_for_profile(job.llm, &runtime); !loaded)
        return runtime::BlockingJob<std::string>::ready(fail(loaded.error()));
    // The job is moved into the closure, so the worker owns its strings and excerpts after the
    // caller returns.
    return runtime.spawn_blocking([job = std::move(job)] { return generate_streamed_answer(job); });
}

}  // namespace app_lib::llm
