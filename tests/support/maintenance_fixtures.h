// Rows and vectors for the tests of the maintenance commands: indexed files
// written straight into the database (no extraction), vectors added to a
// store, and the trail of background-task events a job leaves.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/database.h"
#include "semantic/shared_vector_store.h"
#include "support/recording_app.h"

namespace app_lib::test {

struct IndexedFile {
    std::string path;
    std::string extension = "txt";
    std::int64_t size_bytes = 100;
    std::optional<std::string> content_hash = std::nullopt;
    std::optional<std::string> metadata_json = std::nullopt;
    std::vector<std::string> chunks = {};
    std::string indexed_at = "2026-01-01T00:00:00+00:00";
};

struct StoredIndexedFile {
    std::int64_t id = 0;
    std::vector<std::int64_t> chunk_ids;
};

// Writes the row and its chunks; fails the test on error.
StoredIndexedFile add_indexed_file(db::Database& db, const IndexedFile& file);

// A unit vector of `dimension` values at cosine `similarity` to the first axis.
std::vector<float> vector_at_similarity(std::size_t dimension, float similarity);
void add_vector(semantic::SharedVectorStore& store, std::int64_t file_id,
                const std::vector<float>& vector, std::int64_t chunk_id = 0);

// "state:<key>", "progress:<done>/<total>:<current>" and "state:null" for the
// task events, in order; other events are left out.
std::vector<std::string> task_trail(const RecordingAppHandle& app);

}  // namespace app_lib::test
