// The file summaries that the folder run pre-computes on the `max` profile,
// written by the shared summary routine. The run is not held up by the
// language model for long: it waits for one summary at most a time limit, a
// model load that outlasts one such wait goes on without it, it never takes
// the model from an interactive summary, and after the model failed it leaves
// summaries alone for a while. Whatever it leaves unsummarised is the
// background worker's, later.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "background_summary/worker.h"
#include "lib/clock.h"
#include "semantic/media_models.h"

namespace app_lib::background_summary {

struct IndexingSummaryOptions {
    // The longest a run waits for one file's summary, and for the model's load
    // when a file finds it unloaded: a 40-token sentence or a load from disk
    // normally takes seconds; longer means a download or a model too busy now.
    std::chrono::milliseconds time_limit = std::chrono::seconds(60);
    // After the model could not serve (its load failed, or a summary ran out
    // of time) runs leave summaries to the background worker this long.
    std::chrono::milliseconds rest_after_unavailable = std::chrono::minutes(10);
};

class IndexingSummarizer final : public semantic::FileSummarizer,
                                 public std::enable_shared_from_this<IndexingSummarizer> {
  public:
    // `recommended_profile` stands in for a missing stored profile.
    IndexingSummarizer(SummaryContext context, std::string recommended_profile,
                       IndexingSummaryOptions options = {}, Clock& clock = system_clock());

    bool summaries_enabled() override;
    // Fails when no summary can be written now: outside `active` mode, while an
    // interactive summary runs, while the model rests, while its load is still
    // under way after one wait, or when the summary itself fails.
    Status generate_file_summary(std::int64_t file_id) override;

  private:
    // Whether the profile's model is loaded, starting its load when it is not
    // and waiting for that load at most the time limit, once per load.
    bool model_ready();
    // These three with `mutex_` held.
    void start_model_load();
    bool resting() const;
    void rest();

    SummaryContext context_;
    std::string recommended_profile_;
    IndexingSummaryOptions options_;
    Clock& clock_;
    std::mutex mutex_;
    std::condition_variable load_ended_;
    bool loading_ = false;
    bool load_waited_for_ = false;  // a run waited once for the load under way
    std::optional<std::chrono::steady_clock::time_point> rest_until_;
};

}  // namespace app_lib::background_summary
