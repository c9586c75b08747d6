// answerbench's plan: ten file categories by extension, a random sample of
// indexed files per category drawn from the database, and for each sampled
// file one or two questions, each with a search query that should find the
// file again. Reads the database only.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.h"
#include "lib/error.h"

namespace app_lib::evaluation {

struct SampleCategory {
    std::string_view label;
    std::vector<std::string_view> extensions;  // lower case, without the dot
};

// The ten categories in their fixed order; no extension is in two.
std::vector<SampleCategory> sample_categories();

struct SampledFile {
    std::int64_t id = 0;
    std::string path;
    std::string filename;
    std::string extension;  // as stored
    std::string category;   // the category's label
};

struct FileQuestion {
    std::string question;
    std::string search_query;
};

// Up to `per` files of each category, categories in order, each category's
// files in random order; with a seed the draw is the same on every run over
// the same index. Prints one line per category and the total to `err`.
Result<std::vector<SampledFile>> sample_files(db::Database& db, std::uint64_t per,
                                              std::optional<std::uint64_t> seed, std::ostream& err);

// The words of the file's name without its extension: the first four pieces
// longer than two bytes between characters that are neither letters nor
// digits, or the name's stem unchanged when no piece is that long.
std::string file_subject(std::string_view filename);

// Two questions for documents ("PDF Documents", "Office: Word"), one for
// every other category.
std::vector<FileQuestion> questions_for_file(const SampledFile& file);

}  // namespace app_lib::evaluation
