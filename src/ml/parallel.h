// How many OpenMP threads a kernel call should use: enough that each gets a
// worthwhile share of the work, so small calls stay on the calling thread
// instead of paying for a team (costly on a busy machine).
#pragma once

#include <omp.h>

#include <algorithm>
#include <cstddef>

namespace app_lib::ml {

// Roughly the multiply-adds (or element operations) one thread should have.
inline constexpr size_t kWorkPerThread = 1 << 18;

inline int threads_for(size_t work) {
    const size_t wanted = std::max<size_t>(1, work / kWorkPerThread);
    return static_cast<int>(std::min<size_t>(wanted, static_cast<size_t>(omp_get_max_threads())));
}

}  // namespace app_lib::ml
