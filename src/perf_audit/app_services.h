// The audit's services over the running program: the application state's model
// slot, index queue, search engine, language model and app mode, and the end
// of the process.
#pragma once

#include <memory>

#include "app/app_handle.h"
#include "perf_audit/scenario.h"

namespace app_lib::perf_audit {

class AppAuditServices final : public AuditServices {
  public:
    explicit AppAuditServices(std::shared_ptr<app::AppHandle> app) : app_(std::move(app)) {}

    bool text_embedder_loaded() override;
    bool enqueue_folder(const std::string& path) override;
    std::vector<std::string> queue_statuses() override;
    void search(std::string_view query) override;
    // On the blocking pool, so no runtime worker is held for the generation.
    void complete(const std::string& prompt) override;
    // Through the same ordered path as the mode commands and the hotkey.
    void switch_mode(tasks::AppMode mode) override;
    // Holds off vector saves (after any in progress) and leaves without
    // running destructors under the threads that are still working.
    void end_process() override;
    // The stored profile when it parses, else the machine's recommendation.
    std::string performance_profile() override;

  private:
    std::shared_ptr<app::AppHandle> app_;
};

}  // namespace app_lib::perf_audit
