/*
 * Carries out the audit's steps on the live application by reaching through the shared app handle
 * into its state. Nothing is cached here, so each call sees the program as it is at that moment.
 * Ending the process is the last call, since it does not return.
 */
#include "perf_audit/app_services.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "app/mode_switch.h"
#include "app/performance_profile.h"
#include "llm/one_shot.h"

namespace app_lib::perf_audit {

bool AppAuditServices::text_embedder_loaded() {
    return app_->state().embedder->lock()->has_value();
}

bool AppAuditServices::enqueue_folder(const std::string& path) {
    index_queue::IndexQueue& queue = *app_->state().index_queue;
    const std::size_t position = queue.enqueue_folder(*app_, path);
    queue.wake();
    return position > 0;
}

std::vector<std::string> AppAuditServices::queue_statuses() {
    std::vector<std::string> statuses;
    // Copies the status texts out inside the callback, so the caller holds no reference into the
    // queue's items.
    app_->state().index_queue->inspect([&](const std::vector<index_queue::IndexQueueItem>& items) {
        for (const auto& item : items) statuses.push_back(item.status);
    });
    return statuses;
}

void AppAuditServices::search(std::string_view query) {
    search::SearchFilters filters;
    filters.mode = search::SearchMode::hybrid;
    (void)app_->state().search_engine->search(query, std::move(filters), 20);
}

void AppAuditServices::complete(const std::string& prompt) {
    // The job captures its own copies of the model handle and the prompt. The caller still waits
    // in get() until the generation is over.
    auto job = app_->runtime().spawn_blocking(
        [llm = app_->state().llm, prompt] { return llm::generate_completion(llm, prompt); });
    (void)job.get();
}

void AppAuditServices::switch_mode(tasks::AppMode mode) {
    app_->state().app_mode->store(mode);
    app::apply_mode_change(*app_);
}

void AppAuditServices::end_process() {
    app::AppState& state = app_->state();
    // Both holds must stay in named variables: a discarded result would be destroyed at once.
    // _Exit runs no destructors, so they last until the process is gone.
    const auto text_saves = state.pipeline->vector_store->hold_saves();
    const auto image_saves = state.pipeline->clip_vector_store->hold_saves();
    // _Exit does not flush C or C++ streams, so buffered output would be lost without these two
    // calls.
    std::cout.flush();
    std::fflush(nullptr);
    std::_Exit(0);
}

std::string AppAuditServices::performance_profile() {
    return std::string(app::profile_name(app::effective_profile(*app_->state().db)));
}

}  // namespace app_lib::perf_audit
