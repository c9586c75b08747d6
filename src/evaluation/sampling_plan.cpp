/*
 * Draws random files category by category and words the questions to ask about them. Without a
 * seed the database picks the rows; with one, all matching rows are read in a fixed order and
 * shuffled here, so that the draw can be repeated. The category label ties the two halves
 * together: it is copied into each sampled file and later compared as text to choose the
 * questions. The search query of each question is built from the words of the file's name.
 */
#include "evaluation/sampling_plan.h"

#include <algorithm>
#include <limits>
#include <random>

#include <fmt/format.h>

#include "search/text_classes.h"

namespace app_lib::evaluation {
namespace {

constexpr std::size_t kSubjectPieces = 4;
// A piece must be longer than this to count, measured in bytes and not in characters.
constexpr std::size_t kShortPieceBytes = 2;

// The category's statement: its extensions are bound parameters, and so is
// the row limit when the database draws the sample.
std::string sampling_statement(const SampleCategory& category, bool database_draws) {
    std::string placeholders;
    // Writes one mark per extension, so three extensions give "?, ?, ?". An empty list would leave
    // the brackets empty, which is why sample_files skips such a category.
    for (std::size_t i = 0; i < category.extensions.size(); ++i)
        placeholders += i == 0 ? "?" : ", ?";
    // The fixed order by id matters to the seeded draw: the shuffle repeats only when it starts
    // from the same sequence of rows.
    return fmt::format(
        "SELECT id, path, filename, extension FROM files WHERE LOWER(extension) IN ({}) {}",
        placeholders, database_draws ? "ORDER BY RANDOM() LIMIT ?" : "ORDER BY id");
}

Result<std::vector<SampledFile>> sample_category(db::Connection& connection,
                                                 const SampleCategory& category, std::uint64_t per,
                                                 std::optional<std::mt19937_64>& shuffle) {
    // The column numbers follow the order of the SELECT list in sampling_statement; change both
    // together.
    const auto row_to_file = [&](const db::Row& row) {
        return SampledFile{.id = row.integer(0),
                           .path = row.text(1),
                           .filename = row.text(2),
                           .extension = row.text(3),
                           .category = std::string(category.label)};
    };
    if (!shuffle) {
        // The bound limit is a signed 64-bit number, so a larger `per` is capped first; the bare
        // cast would turn it negative.
        const auto limit = static_cast<std::int64_t>(
            std::min<std::uint64_t>(per, std::numeric_limits<std::int64_t>::max()));
        return connection.query_all(sampling_statement(category, true), row_to_file,
                                    category.extensions, limit);
    }
    // This path has no limit in its statement, so it holds every matching row of the category in
    // memory before cutting to `per`.
    auto files =
        connection.query_all(sampling_statement(category, false), row_to_file, category.extensions);
    if (!files) return files;
    // The generator is shared by reference and runs on from category to category. What a later
    // category draws therefore depends on the order and row counts of those before it, not on the
    // seed alone.
    std::ranges::shuffle(*files, *shuffle);
    if (files->size() > per) files->resize(per);
    return files;
}

}  // namespace

// questions_for_file compares these labels literally. A label changed only here would send its
// files to the general question at the end of that function.
std::vector<SampleCategory> sample_categories() {
    return {
        {"PDF Documents", {"pdf"}},
        {"Office: Spreadsheets", {"xlsx", "xls", "csv"}},
        {"Office: Presentations", {"pptx", "ppt"}},
        {"Office: Word", {"docx", "doc", "odt", "rtf"}},
        {"Code", {"php", "py", "js", "ts", "tsx", "rs", "go", "java", "c", "cpp", "html", "css"}},
        {"Notes / Text", {"md", "txt"}},
        {"Images", {"png", "jpg", "jpeg", "gif", "webp"}},
        {"Music", {"mp3", "flac", "wav", "ogg", "m4a", "aac"}},
        {"Video", {"mp4", "mkv", "mov", "webm"}},
        {"Email", {"eml"}},
    };
}

Result<std::vector<SampledFile>> sample_files(db::Database& db, std::uint64_t per,
                                              std::optional<std::uint64_t> seed,
                                              std::ostream& err) {
    auto connection = db.connection();
    if (!connection) return fail(connection.error());
    std::optional<std::mt19937_64> shuffle;
    if (seed) shuffle.emplace(*seed);
    std::vector<SampledFile> sample;
    for (const SampleCategory& category : sample_categories()) {
        std::vector<SampledFile> files;
        if (!category.extensions.empty()) {
            // One category's database error ends the whole draw, and the files sampled so far are
            // dropped.
            auto drawn = sample_category(**connection, category, per, shuffle);
            if (!drawn) return fail(drawn.error());
            files = std::move(*drawn);
        }
        if (files.empty()) {
            err << "[answerbench] " << category.label << " \u2192 0 files in index (skipping)\n";
        } else {
            err << "[answerbench] " << category.label << " \u2192 sampled " << files.size() << '\n';
        }
        std::ranges::move(files, std::back_inserter(sample));
    }
    err << "[answerbench] " << sample.size() << " files sampled total\n";
    return sample;
}

// Works in one pass over the stem, closing a piece at each separator. For
// "2023_Q4-report_final_v2.pdf" the pieces "Q4" and "v2" are too short, which leaves "2023 report
// final".
std::string file_subject(std::string_view filename) {
    // Only the last extension is cut off: "archive.tar.gz" keeps "archive.tar" and gives "archive
    // tar".
    const std::size_t dot = filename.rfind('.');
    const std::string_view stem =
        dot == std::string_view::npos ? filename : filename.substr(0, dot);
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    const auto end_piece = [&](std::size_t end) {
        if (end - start > kShortPieceBytes && pieces.size() < kSubjectPieces)
            pieces.push_back(stem.substr(start, end - start));
    };
    for (std::size_t pos = 0; pos < stem.size();) {
        char32_t cp = 0;
        const std::size_t length = search::text::decode(stem, pos, cp);
        // Bytes that cannot be decoded separate pieces just as punctuation does.
        if (cp == search::text::kInvalid || !search::text::is_alphanumeric(cp)) {
            end_piece(pos);
            start = pos + length;
        }
        // The loop relies on decode reporting a length above zero, also for invalid bytes;
        // otherwise it would not advance.
        pos += length;
    }
    // The last piece has no separator after it, so it is closed here.
    end_piece(stem.size());
    // "v2.md" has no piece that is long enough and keeps "v2" as its subject.
    if (pieces.empty()) return std::string(stem);
    std::string subject;
    for (std::string_view piece : pieces) {
        if (!subject.empty()) subject += ' ';
        subject += piece;
    }
    return subject;
}

std::vector<FileQuestion> questions_for_file(const SampledFile& file) {
    const std::string subject = file_subject(file.filename);
    const std::string_view category = file.category;
    if (category == "PDF Documents" || category == "Office: Word") {
        return {
            {"What is this document about? Give me a 3-sentence summary.", subject + " document"},
            {"What are the most important facts in this file? Bullet them.", subject}};
    }
    const auto one = [](std::string question, std::string query) {
        return std::vector<FileQuestion>{{std::move(question), std::move(query)}};
    };
    if (category == "Office: Spreadsheets")
        return one("What does this spreadsheet contain? What are its columns about?",
                   subject + " spreadsheet");
    if (category == "Office: Presentations")
        return one("Summarise the key points across the slides of this deck.",
                   subject + " presentation slides");
    if (category == "Code")
        return one(
            fmt::format("What does this {} code do? Describe its purpose and main functions.",
                        file.extension),
            fmt::format("{} {} code", subject, file.extension));
    if (category == "Notes / Text")
        return one("What is this note about? What's the main idea?", subject);
    if (category == "Images")
        return one("What is in this image? Describe what you can see.", subject + " image");
    if (category == "Music")
        return one(
            "What song is this? Tell me the title, artist, and any other metadata you can see.",
            subject + " song music");
    if (category == "Video")
        return one("What is this video file? What metadata is available?", subject + " video");
    if (category == "Email")
        return one("Who sent this email and what's it about?", subject + " email");
    // Reached only by a label outside the ten of sample_categories, since each of those has
    // returned above.
    return one(fmt::format("What is in {}?", file.filename), subject);
}

}  // namespace app_lib::evaluation
