// A job on the blocking pool whose own failure (an error result) stays apart
// from a panic of the job: the future gives Result<Result<T>>, the outer error
// being the panic, the inner one the job's error.
#pragma once

#include <utility>

#include "lib/runtime.h"

namespace app_lib::indexer {

template <typename Job>
auto spawn_result_job(runtime::Runtime& runtime, Job job) {
    return runtime.spawn_blocking([job = std::move(job)]() mutable {
        using Inner = decltype(job());
        return Result<Inner>(job());
    });
}

}  // namespace app_lib::indexer
