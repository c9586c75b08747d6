// What the keyword rankers share: the cancel check of their walks and the
// order of scored chunks (highest score first, snapshot order on ties), with
// the two ways of handing chunks out in that order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "lib/runtime.h"
#include "search/keyword_ranking.h"

namespace app_lib::search::ranking {

// A walk looks at the cancel flag on every step whose count has these bits clear.
inline constexpr std::size_t kCancelCheckMask = 1023;

bool cancelled(const std::optional<runtime::CancelFlag>& cancel);

// Visits a fully scored list in order.
void visit_sorted(std::vector<ScoredChunk>& scored, const ScoredChunkVisitor& visit);

struct Candidate {
    std::uint32_t doc;
    double score;
};

bool candidate_before(const Candidate& a, const Candidate& b);

// One walk's candidates, handed out best first, sorted a batch at a time.
class CandidateStream {
  public:
    explicit CandidateStream(std::vector<Candidate> items) : items_(std::move(items)) {}

    void sort_next_batch();
    const Candidate* peek() {
        if (next_ == sorted_) sort_next_batch();
        return next_ < sorted_ ? &items_[next_] : nullptr;
    }
    void pop() { ++next_; }

  private:
    std::vector<Candidate> items_;
    std::size_t sorted_ = 0;
    std::size_t next_ = 0;
    std::size_t batch_ = 256;
};

}  // namespace app_lib::search::ranking
