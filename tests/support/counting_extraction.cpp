#include "support/counting_extraction.h"

#include "app/app_state.h"

namespace app_lib::test {

std::shared_ptr<CountingExtraction> count_extractions(app::AppState& state) {
    auto pipeline = state.pipeline->lock();
    auto counting = std::make_shared<CountingExtraction>(pipeline->extraction);
    pipeline->extraction = counting;
    return counting;
}

}  // namespace app_lib::test
