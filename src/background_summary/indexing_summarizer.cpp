/*
 * Lets a folder run ask for summaries without being held up by the language model. Each request
 * passes a series of gates (app mode, interactive use, rest period, model load) before the shared
 * routine runs with a time limit and loading turned off. Loading happens in a separate task that
 * reports back through the mutex-guarded flags and the condition variable.
 */
#include "background_summary/indexing_summarizer.h"

#include "background_summary/file_summary.h"
#include "lib/log.h"

namespace app_lib::background_summary {
namespace {

constexpr std::string_view kLogTarget = "app_lib::background_summary";

}  // namespace

IndexingSummarizer::IndexingSummarizer(SummaryContext context, std::string recommended_profile,
                                       IndexingSummaryOptions options, Clock& clock)
    : context_(std::move(context)),
      recommended_profile_(std::move(recommended_profile)),
      options_(options),
      clock_(clock) {}

// An unset callback counts as summaries being off.
bool IndexingSummarizer::summaries_enabled() {
    return context_.summaries_enabled && context_.summaries_enabled(recommended_profile_);
}

Status IndexingSummarizer::generate_file_summary(std::int64_t file_id) {
    // A mode switch unloads the model; a summary now would load it again.
    if (auto allowed = tasks::ensure_mode_allows(context_.app_mode->load(), "ai_summary"); !allowed)
        return allowed;
    // Both share one cancellation slot: starting now would cancel the user's.
    if (context_.activity->interactive_summaries.load() > 0)
        return fail("an interactive summary is running");
    if (!model_ready()) return fail("language model not ready; left for later");
    auto summary = background_summary::generate_file_summary(
        context_, file_id, false, recommended_profile_,
        {.load_model = false, .time_limit = options_.time_limit, .background = true});
    if (summary) return {};
    // Only an unavailable model, which includes a timeout, starts the rest; after a cancelled or
    // failed generation the next file tries again at once.
    if (summary.error().kind == SummaryFailure::model_unavailable) {
        std::lock_guard lock(mutex_);
        rest();
    }
    return fail(summary.error().text);
}

bool IndexingSummarizer::model_ready() {
    std::unique_lock lock(mutex_);
    // Tested before the model is looked at, so even a loaded model is left alone during the rest.
    if (resting()) return false;
    if (llm::is_llm_loaded(context_.llm)) return true;
    if (!loading_) start_model_load();
    // With a limit of 60 seconds and a load of three minutes, one file waits 60 seconds and the
    // later ones fail at once until the load ends.
    if (load_waited_for_) return false;
    // Set before waiting, because the wait releases the mutex and another caller could otherwise
    // wait for the same load.
    load_waited_for_ = true;
    runtime::expect_blocking_wait("waiting for the language model's load");
    load_ended_.wait_for(lock, options_.time_limit, [&] { return !loading_; });
    // Asked again because the load may have ended in failure or the wait may have timed out.
    return llm::is_llm_loaded(context_.llm);
}

void IndexingSummarizer::start_model_load() {
    loading_ = true;
    load_waited_for_ = false;
    // The captured shared pointer keeps this object alive until the load ends, so the object must
    // be owned by a shared_ptr.
    context_.runtime->spawn([self = shared_from_this()] {
        const Status loaded =
            llm::ensure_llm_for_profile(self->context_.llm, self->context_.runtime);
        if (!loaded) {
            log::warn(kLogTarget, "Pre-computed summaries wait: language model not loaded: " +
                                      loaded.error().message());
        }
        {
            std::lock_guard lock(self->mutex_);
            // Done under the same lock that clears loading_, so no caller sees the load ended
            // without the rest and starts another.
            if (!loaded) self->rest();
            self->loading_ = false;
        }
        self->load_ended_.notify_all();
    });
}

bool IndexingSummarizer::resting() const {
    // The time is not cleared once it has passed; it simply stops counting.
    return rest_until_ && clock_.monotonic() < *rest_until_;
}

void IndexingSummarizer::rest() {
    rest_until_ = clock_.monotonic() + options_.rest_after_unavailable;
}

}  // namespace app_lib::background_summary
