// The file rows of one search cache snapshot. A refresh makes a snapshot
// from the one before and the rows that changed; each snapshot keeps every
// row's texts in one buffer of its own, so that a refresh allocates two
// blocks rather than a few small strings per file: those, copied at every
// refresh, were scattered through the heap between longer-lived objects,
// whose pages could then not be given back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "db/rows.h"

namespace app_lib::search {

// A file row as searches read it; its texts belong to the row or the
// snapshot it was made from. Any row converts, so that the filters and the
// hit records serve rows read from the database too.
struct SnapshotFile {
    SnapshotFile() = default;
    SnapshotFile(const db::FileRow& row)
        : id(row.id),
          path(row.path),
          filename(row.filename),
          extension(row.extension),
          size_bytes(row.size_bytes),
          modified_at(row.modified_at),
          indexed_at(row.indexed_at),
          chunk_count(row.chunk_count),
          metadata_json(row.metadata_json) {}

    std::int64_t id = 0;
    std::string_view path;
    std::string_view filename;
    std::string_view extension;
    std::int64_t size_bytes = 0;
    std::string_view modified_at;
    std::string_view indexed_at;
    std::int64_t chunk_count = 0;
    std::optional<std::string_view> metadata_json;
};

class SnapshotFiles {
  public:
    SnapshotFiles() = default;
    // The files, ascending by id, with their texts copied into the snapshot.
    explicit SnapshotFiles(std::span<const SnapshotFile> files);
    SnapshotFiles(SnapshotFiles&&) = default;
    SnapshotFiles& operator=(SnapshotFiles&&) = default;

    std::span<const SnapshotFile> all() const { return files_; }
    std::size_t size() const { return files_.size(); }
    const SnapshotFile& operator[](std::size_t position) const { return files_[position]; }
    auto begin() const { return files_.begin(); }
    auto end() const { return files_.end(); }
    // The file of `id`, or null.
    const SnapshotFile* find(std::int64_t id) const;

  private:
    std::unique_ptr<char[]> texts_;  // does not move when the snapshot does
    std::vector<SnapshotFile> files_;
};

}  // namespace app_lib::search
