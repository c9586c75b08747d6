// The performance audit's shared records: one resource sample, the phase names
// in script order, and the two records the scenario and the sampler share
// (the current phase and the sample list), each behind its own lock.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib::perf_audit {

struct AuditSample {
    std::uint64_t t_ms = 0;  // since the audit's start instant
    std::string phase;
    std::uint64_t rss_mb = 0;
    std::uint64_t vram_mb = 0;        // the process's own, 0 when not reported
    std::uint64_t vram_total_mb = 0;  // the first GPU's, all processes
    float cpu_pct = 0;                // 100 is one logical processor fully busy

    friend bool operator==(const AuditSample&, const AuditSample&) = default;
};

// The phases in the order the scenario runs them and the report lists them.
inline constexpr std::array<std::string_view, 14> kPhaseNames = {"boot-wait",
                                                                 "active-idle-baseline",
                                                                 "indexing",
                                                                 "search-burst",
                                                                 "post-search-idle",
                                                                 "ai-chat",
                                                                 "active-idle-after-chat",
                                                                 "transition-performance",
                                                                 "performance-idle",
                                                                 "performance-search",
                                                                 "transition-gaming",
                                                                 "gaming-idle",
                                                                 "transition-active",
                                                                 "active-idle-final"};

// Written into the current phase to end the sampler; no sample carries it.
inline constexpr std::string_view kStopMarker = "__STOP__";

class CurrentPhase {
  public:
    // Runs `while_held` (the banner) before the sampler can read the new name.
    template <typename WhileHeld>
    void enter(std::string_view name, WhileHeld&& while_held) {
        std::lock_guard lock(mutex_);
        name_ = name;
        while_held();
    }
    void set(std::string_view name) {
        std::lock_guard lock(mutex_);
        name_ = name;
    }
    std::string name() const {
        std::lock_guard lock(mutex_);
        return name_;
    }

  private:
    mutable std::mutex mutex_;
    std::string name_{kPhaseNames.front()};
};

class SampleList {
  public:
    void append(AuditSample sample) {
        std::lock_guard lock(mutex_);
        samples_.push_back(std::move(sample));
    }
    std::vector<AuditSample> copy() const {
        std::lock_guard lock(mutex_);
        return samples_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<AuditSample> samples_;
};

}  // namespace app_lib::perf_audit
