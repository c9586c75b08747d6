// The chunks whose text vectors are being made right now. A folder run's
// batch, a watcher or sweep re-index and a pass over chunks without vectors
// each claim their chunks before embedding them and release them once the
// vectors are in the store, so that no chunk ever gets two vectors.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <unordered_set>
#include <utility>
#include <vector>

namespace app_lib::indexer {

class VectorClaims {
  public:
    // The ids of `chunk_ids` that nobody else holds, now held by the caller.
    std::vector<std::int64_t> claim(std::span<const std::int64_t> chunk_ids) {
        std::vector<std::int64_t> won;
        won.reserve(chunk_ids.size());
        std::lock_guard lock(mutex_);
        for (std::int64_t id : chunk_ids) {
            if (held_.insert(id).second) won.push_back(id);
        }
        return won;
    }

    void release(std::span<const std::int64_t> chunk_ids) {
        std::lock_guard lock(mutex_);
        for (std::int64_t id : chunk_ids) held_.erase(id);
    }

  private:
    std::mutex mutex_;
    std::unordered_set<std::int64_t> held_;
};

// Holds what it claimed until it goes.
class ClaimedChunks {
  public:
    ClaimedChunks() = default;
    ClaimedChunks(std::shared_ptr<VectorClaims> claims, std::span<const std::int64_t> chunk_ids)
        : claims_(std::move(claims)) {
        if (claims_) {
            ids_ = claims_->claim(chunk_ids);
        } else {
            ids_.assign(chunk_ids.begin(), chunk_ids.end());
        }
    }
    ClaimedChunks(ClaimedChunks&& other) noexcept
        : claims_(std::move(other.claims_)), ids_(std::move(other.ids_)) {}
    ClaimedChunks& operator=(ClaimedChunks&& other) noexcept {
        release();
        claims_ = std::move(other.claims_);
        ids_ = std::move(other.ids_);
        return *this;
    }
    ~ClaimedChunks() { release(); }

    bool holds(std::int64_t chunk_id) const {
        return std::ranges::find(ids_, chunk_id) != ids_.end();
    }
    std::span<const std::int64_t> ids() const { return ids_; }

    void release() {
        if (claims_) claims_->release(ids_);
        claims_.reset();
        ids_.clear();
    }

  private:
    std::shared_ptr<VectorClaims> claims_;
    std::vector<std::int64_t> ids_;
};

}  // namespace app_lib::indexer
