// The name side of a file snapshot, built once per installed snapshot so that
// a search neither lowers nor cuts a single name: each file's lower-cased name
// and path, its name terms as ids into one sorted vocabulary of distinct terms
// (with their code points and character sets), which files hold each term,
// and the texts that a query term is looked for in (the names, and each folder
// once however many files it holds). The file-name channel reads it to visit
// only the files that share something with the query.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "search/snapshot_files.h"

namespace app_lib::search {

// The lower-case terms of a file name without its extension, split at
// non-alphanumerics, lower-to-upper case changes and letter/digit changes.
std::vector<std::string> file_name_terms(std::string_view filename);

// One file's name side as the scoring reads it; valid while its index lives.
struct FileNameView {
    std::string_view lowered_name;
    std::string_view lowered_path;         // backslashes turned into "/"
    std::span<const std::uint32_t> terms;  // vocabulary ids, in name order
};

// A set of file positions, listed in ascending order.
class FilePositions {
  public:
    explicit FilePositions(std::size_t file_count) : words_((file_count + 63) / 64) {}
    void insert(std::uint32_t position) {
        words_[position / 64] |= std::uint64_t{1} << (position % 64);
    }
    void insert(std::span<const std::uint32_t> positions) {
        for (const std::uint32_t position : positions) insert(position);
    }
    std::vector<std::uint32_t> ascending() const;

  private:
    std::vector<std::uint64_t> words_;
};

class FileNameIndex {
  public:
    FileNameIndex() : FileNameIndex(std::span<const SnapshotFile>{}) {}
    explicit FileNameIndex(std::span<const SnapshotFile> files);

    std::size_t file_count() const { return name_begins_.size() - 1; }
    FileNameView file(std::size_t position) const;

    // The vocabulary: every distinct name term, ids in byte order.
    std::string_view term(std::uint32_t id) const;
    std::u32string_view term_points(std::uint32_t id) const;
    std::uint64_t term_characters(std::uint32_t id) const { return term_characters_[id]; }
    std::optional<std::uint32_t> find_term(std::string_view term) const;
    // The terms that hold `text` (which has no NUL byte), ascending.
    std::vector<std::uint32_t> terms_holding(std::string_view text) const;
    // The terms of exactly `length` code points.
    std::span<const std::uint32_t> terms_of_length(std::size_t length) const;
    // The files whose names have term `id`, ascending.
    std::span<const std::uint32_t> files_with_term(std::uint32_t id) const;

    // Adds every file whose lowered name or lowered path holds `text` (which
    // has neither a NUL byte nor a "/").
    void add_files_holding(std::string_view text, FilePositions& files) const;

  private:
    // Vocabulary: each term followed by a NUL byte.
    std::string term_text_;
    std::vector<std::uint32_t> term_begins_;
    std::u32string term_point_text_;
    std::vector<std::uint32_t> term_point_begins_;
    std::vector<std::uint64_t> term_characters_;
    std::vector<std::uint32_t> length_begins_, ids_by_length_;
    std::vector<std::uint32_t> term_file_begins_, term_files_;

    // Per file: its lowered name and path, and its term ids.
    std::string names_, paths_;
    std::vector<std::size_t> name_begins_, path_begins_;
    std::vector<std::uint32_t> file_term_begins_, file_terms_;

    // What queries scan: per file its name and, unless it is the name, the
    // last part of its path, each followed by a NUL byte; and each distinct
    // folder (the path up to its last "/") once, with the files inside it.
    std::string scan_text_;
    std::vector<std::size_t> scan_begins_;
    std::string folder_text_;
    std::vector<std::size_t> folder_begins_;
    std::vector<std::uint32_t> folder_file_begins_, folder_files_;
};

}  // namespace app_lib::search
