// The streamed answer to a question about the user's files: the decoding loop
// with the answer prompt, each new piece of text sent to every window as
// `qa-token`, and the answer cut at the first stop phrase the model writes.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.h"
#include "lib/event_sink.h"
#include "lib/runtime.h"
#include "llm/llm_state.h"
#include "llm/prompts.h"

namespace app_lib::llm {

// What the question command captures for the job.
struct AnswerJob {
    // Takes `qa-token`; outlives every job.
    EventSink* events = nullptr;
    LlmState llm;
    std::vector<PromptTurn> history;
    std::string question;
    std::vector<AnswerExcerpt> excerpts;  // in citation order
    std::vector<std::string> pinned_file_names;
    std::string qa_id;           // echoed in every event
    runtime::CancelFlag cancel;  // from begin_interactive_generation
    std::size_t max_tokens = 250;
    double temperature = 0.2;
    bool sparse = false;  // the excerpts hold fewer than 600 characters; logged only
};

// In the order in which they are looked for; the first found cuts the answer.
extern const std::array<std::string_view, 31> answer_stop_phrases;

// The pieces of one streamed answer. `grow` takes each longer decoded text and
// the one before it (its prefix): the piece to send is the new text from the end
// of the previous one (at a character boundary); the answer is the new text cut
// before the first stop phrase found, in the table's order. Only the text near
// the piece is searched, as no phrase lay in the previous text.
class AnswerStream {
  public:
    struct Step {
        std::string_view piece;
        bool stop = false;  // a stop phrase was found
    };
    Step grow(std::string_view previous, std::string_view current);
    const std::string& answer() const { return answer_; }

  private:
    std::string answer_;
};

// The generation itself: the answer (cut at a stop phrase, or as far as it got
// when cancelled or out of tokens), or the load or generation error.
Result<std::string> generate_streamed_answer(const AnswerJob& job);

// The blocking job of `run_qa_query`; all `qa-token` events are sent before it ends.
runtime::BlockingJob<std::string> stream_answer(runtime::Runtime& runtime, AnswerJob job);

}  // namespace app_lib::llm
