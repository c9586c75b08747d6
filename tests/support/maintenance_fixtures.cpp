/*
 * Prepares the stored state that maintenance tests start from and condenses the recorded events
 * into strings that are easy to compare. A described file becomes a row with numbered chunks,
 * stored in one call; the ids that come back can be passed to add_vector to tie vectors to that
 * file and its chunks.
 */
#include "support/maintenance_fixtures.h"

#include <cmath>

#include <gtest/gtest.h>

#include "support/db_test_database.h"

namespace app_lib::test {

StoredIndexedFile add_indexed_file(db::Database& db, const IndexedFile& file) {
    db::FileRow row = make_file(file.path, file.extension, file.indexed_at);
    row.size_bytes = file.size_bytes;
    row.content_hash = file.content_hash;
    row.metadata_json = file.metadata_json;
    // Derived from the chunks, so the row's count agrees with what is stored beside it.
    row.chunk_count = static_cast<std::int64_t>(file.chunks.size());
    std::vector<db::ChunkRow> chunks;
    for (std::size_t i = 0; i < file.chunks.size(); ++i)
        chunks.push_back(make_chunk(static_cast<std::int64_t>(i), file.chunks[i]));
    auto stored = db.store_file_with_chunks(row, chunks);
    // EXPECT marks the test as failed but lets it run on, so the caller then gets id 0 and no
    // chunk ids.
    EXPECT_TRUE(stored) << stored.error().message();
    if (!stored) return {};
    return {stored->file_id, stored->chunk_ids};
}

std::vector<float> vector_at_similarity(std::size_t dimension, float similarity) {
    std::vector<float> vector(dimension, 0.0f);
    vector[0] = similarity;
    // Completes the vector to length 1: similarity 0.6 gives 0.8 here, as 0.36 + 0.64 = 1.
    // `dimension` must be at least 2 and `similarity` between -1 and 1; the max keeps a negative
    // remainder out of the square root.
    vector[1] = std::sqrt(std::max(0.0f, 1.0f - similarity * similarity));
    return vector;
}

void add_vector(semantic::SharedVectorStore& store, std::int64_t file_id,
                const std::vector<float>& vector, std::int64_t chunk_id) {
    store.write([&](semantic::vector_store::VectorStore& entries) {
        entries.add({chunk_id, file_id, vector});
    });
}

std::vector<std::string> task_trail(const RecordingAppHandle& app) {
    std::vector<std::string> trail;
    for (const RecordedEvent& event : app.events()) {
        if (event.name == "task-state") {
            trail.push_back(event.payload.is_null()
                                ? "state:null"
                                : "state:" + event.payload["key"].get<std::string>());
        } else if (event.name == "task-progress") {
            // `current` may be null, which leaves the part after the last colon empty:
            // "progress:2/5:" as against "progress:2/5:a.txt".
            const auto& current = event.payload["current"];
            trail.push_back(
                "progress:" + std::to_string(event.payload["done"].get<std::uint64_t>()) + "/" +
                std::to_string(event.payload["total"].get<std::uint64_t>()) + ":" +
                (current.is_null() ? "" : current.get<std::string>()));
        }
    }
    return trail;
}

}  // namespace app_lib::test
