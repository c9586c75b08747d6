/*
 * Counts running loads and keeps the last outcome behind one mutex. An Attempt calls started()
 * when made and finished() once, through end() or its destructor; finished() sets the time before
 * which refusal() returns the failure.
 */
#include "lib/load_record.h"

#include <algorithm>

namespace app_lib {

LoadRecord::LoadRecord() : LoadRecord(Pause{}) {}

LoadRecord::LoadRecord(Pause pause, Now now)
    : pause_(pause), now_(now ? std::move(now) : Now(&std::chrono::steady_clock::now)) {}

LoadRecord::Attempt::Attempt(LoadRecord& record) : record_(&record) {
    record.started();
}

LoadRecord::Attempt::~Attempt() {
    if (record_) record_->finished("model load panicked");
}

void LoadRecord::Attempt::end(std::optional<std::string> failure) {
    if (!record_) return;
    record_->finished(std::move(failure));
    // Cleared so that neither the destructor nor a second end() counts this load again.
    record_ = nullptr;
}

void LoadRecord::started() {
    std::lock_guard lock(mutex_);
    ++running_;
    skipped_.reset();
}

void LoadRecord::finished(std::optional<std::string> failure) {
    std::lock_guard lock(mutex_);
    running_ = std::max(0, running_ - 1);
    if (!failure) {
        failure_.reset();
        failures_in_a_row_ = 0;
        retry_at_.reset();
        return;
    }
    failure_ = std::move(failure);
    ++failures_in_a_row_;
    if (pause_.first.count() <= 0) return;
    // Doubled per failure in a row, without overflowing on a long run of them.
    auto wait = pause_.first;
    // With 30 s first and 10 min longest, failures wait 30, 60, 120, 240 and 480 s; the sixth
    // reaches 960 and is cut to 600.
    for (int i = 1; i < failures_in_a_row_ && wait < pause_.longest; ++i) wait *= 2;
    // A longest pause below the first does not shorten the first.
    retry_at_ = now_() + std::min(wait, std::max(pause_.longest, pause_.first));
}

// The count of failures stays, so the next failure waits as long as it would have without this
// call.
void LoadRecord::allow_retry() {
    std::lock_guard lock(mutex_);
    retry_at_.reset();
}

void LoadRecord::skip(std::string reason) {
    std::lock_guard lock(mutex_);
    skipped_ = std::move(reason);
}

std::optional<std::string> LoadRecord::refusal() const {
    std::lock_guard lock(mutex_);
    if (!retry_at_ || now_() >= *retry_at_) return std::nullopt;
    return failure_;
}

LoadRecord::Snapshot LoadRecord::snapshot() const {
    std::lock_guard lock(mutex_);
    return {running_ > 0, failure_, skipped_};
}

}  // namespace app_lib
