/*
 * Copies file rows and moves their texts into a buffer the snapshot owns, then finds rows by
 * binary search on id. Two passes through the same visitor first add up the text sizes, then copy
 * each text and repoint its view, so the buffer fits exactly.
 */
#include "search/snapshot_files.h"

#include <algorithm>
#include <cstring>

namespace app_lib::search {
namespace {

template <typename Visit>
void for_each_text(SnapshotFile& file, Visit visit) {
    for (std::string_view* text :
         {&file.path, &file.filename, &file.extension, &file.modified_at, &file.indexed_at})
        visit(*text);
    if (file.metadata_json) visit(*file.metadata_json);
}

}  // namespace

SnapshotFiles::SnapshotFiles(std::span<const SnapshotFile> files)
    : files_(files.begin(), files.end()) {
    std::size_t bytes = 0;
    for (SnapshotFile& file : files_)
        for_each_text(file, [&](std::string_view text) { bytes += text.size(); });
    texts_ = std::make_unique_for_overwrite<char[]>(bytes);
    char* end = texts_.get();
    for (SnapshotFile& file : files_) {
        for_each_text(file, [&](std::string_view& text) {
            // An empty text has nothing to copy, and its data pointer may be null, which memcpy
            // does not accept even for zero bytes.
            if (text.empty()) return;
            std::memcpy(end, text.data(), text.size());
            text = std::string_view(end, text.size());
            end += text.size();
        });
    }
}

const SnapshotFile* SnapshotFiles::find(std::int64_t id) const {
    const auto it = std::lower_bound(
        files_.begin(), files_.end(), id,
        [](const SnapshotFile& file, std::int64_t wanted) { return file.id < wanted; });
    return it != files_.end() && it->id == id ? &*it : nullptr;
}

}  // namespace app_lib::search
