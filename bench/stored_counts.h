// What a benchmarked program has stored so far: its chunk rows and its text
// vectors (a vector fill is done when the two agree).
#pragma once

#include <cstdint>

#include "app/app_state.h"
#include "db/database.h"

namespace app_lib::bench {

inline std::uint64_t stored_chunks(db::Database& db) {
    auto connection = db.connection();
    if (!connection) return 0;
    auto count =
        (*connection)->query_optional("SELECT COUNT(*) FROM chunks", [](const db::Row& row) {
            return row.integer(0);
        });
    return count && *count ? std::uint64_t(**count) : 0;
}

inline std::uint64_t stored_vectors(app::AppState& state) {
    return state.pipeline->vector_store->read([](const auto& store) { return store.size(); });
}

}  // namespace app_lib::bench
