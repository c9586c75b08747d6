/*
 * Swaps the pipeline's extraction for a counter that holds the previous one; extractions made
 * before the swap are not counted.
 */
#include "support/counting_extraction.h"

#include "app/app_state.h"

namespace app_lib::test {

std::shared_ptr<CountingExtraction> count_extractions(app::AppState& state) {
    auto counting = std::make_shared<CountingExtraction>(state.pipeline->extraction);
    state.pipeline->extraction = counting;
    return counting;
}

}  // namespace app_lib::test
