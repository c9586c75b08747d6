/*
 * Replaces the file id of each result whose row is gone with the id its path holds now, drops
 * results whose path holds none, then drops later results that repeat an id, so order decides
 * which one stays.
 */
#include "search/current_rows.h"

#include <unordered_set>

namespace app_lib::search {

void point_at_current_rows(db::Database& db, std::vector<SearchResult>& results) {
    if (results.empty()) return;
    auto connection = db.connection();
    if (!connection) return;
    const auto integer = [](const db::Row& row) { return row.integer(0); };
    std::unordered_set<std::int64_t> answered;
    std::erase_if(results, [&](SearchResult& result) {
        // An empty outer value keeps the result as it stands; only an empty inner one means no
        // row.
        auto held =
            (*connection)
                ->query_optional("SELECT id FROM files WHERE id = ?", integer, result.file_id);
        if (held && !*held) {
            auto now = (*connection)
                           ->query_optional("SELECT id FROM files WHERE path = ?", integer,
                                            result.file_path);
            if (!now) return false;
            if (!*now) return true;
            result.file_id = **now;
        }
        // Two results that came to name one row are one file.
        return !answered.insert(result.file_id).second;
    });
}

}  // namespace app_lib::search
