/*
 * Turns raw search hits into SearchResult records. Every hit builder starts from result_of_file;
 * hits on a chunk go through chunk_hit, which has make_snippet cut the text and stores the score
 * it is given. make_snippet looks for the query's terms in a lower-cased copy, picks the window
 * holding the most of them, adjusts its edges and falls back to the opening of the text when no
 * usable window results. Calls share nothing but constant tables.
 */
#include "search/hit_records.h"

#include <algorithm>
#include <array>

#include "lib/utf8.h"
#include "search/result_filters.h"

namespace app_lib::search {
namespace {

using Extensions = std::initializer_list<std::string_view>;

struct CategoryExtensions {
    FileCategory category;
    Extensions extensions;
};

// Entries are compared byte for byte, so they must be lower case and without a dot. The lists'
// arrays live as long as this table because the braces initialise it in place.
const std::array<CategoryExtensions, 4> kCategories = {{
    {FileCategory::image,
     {"jpg", "png", "gif", "bmp", "tif", "raw", "cr2", "nef", "arw", "jpeg", "webp", "tiff",
      "heic"}},
    {FileCategory::document,
     {"md", "pdf", "doc", "xls", "ppt", "txt", "csv", "rtf", "odt", "ods", "odp", "docx", "xlsx",
      "pptx", "epub"}},
    {FileCategory::code,
     {"c",   "h",   "m",   "r",   "py",   "js",   "ts",   "rs",   "go",   "cs",    "rb",   "kt",
      "sh",  "pl",  "ex",  "tsx", "jsx",  "cpp",  "hpp",  "php",  "ps1",  "sql",   "lua",  "zig",
      "nim", "exs", "clj", "css", "java", "bash", "dart", "scss", "less", "swift", "scala"}},
    {FileCategory::media,
     {"mp3", "wav", "aac", "ogg", "wma", "m4a", "mp4", "mkv", "avi", "mov", "wmv", "flv", "flac",
      "opus", "webm"}},
}};

constexpr std::string_view kEllipsis = "...";

// Rows: image, media, document, code, other; columns: visual, document, code.
double boost_of(FileCategory category, QueryIntent intent) {
    if (intent == QueryIntent::neutral) return 1.0;
    // An intent that is not neutral, visual or document takes the code column: an image then gets
    // 0.3, a code file 2.0.
    const int column = intent == QueryIntent::visual ? 0 : intent == QueryIntent::document ? 1 : 2;
    static constexpr double kImage[] = {2.0, 1.0, 0.3};
    static constexpr double kMedia[] = {1.5, 1.0, 1.0};
    static constexpr double kDocument[] = {1.0, 2.0, 0.5};
    static constexpr double kCode[] = {0.5, 0.5, 2.0};
    switch (category) {
        case FileCategory::image:
            return kImage[column];
        case FileCategory::media:
            return kMedia[column];
        case FileCategory::document:
            return kDocument[column];
        case FileCategory::code:
            return kCode[column];
        case FileCategory::other:
            break;
    }
    return 1.0;
}

// UTF-8 continuation bytes have the form 10xxxxxx, which the mask turns into 0x80. The size test
// comes first so that no byte past the end is read.
bool is_char_boundary(std::string_view text, std::size_t index) {
    return index >= text.size() || (static_cast<unsigned char>(text[index]) & 0xC0) != 0x80;
}

// Rounds up: if a two-byte character fills bytes 149 and 150, index 150 becomes 151 and the
// character stays whole before the cut.
std::size_t ceil_char_boundary(std::string_view text, std::size_t index) {
    while (index < text.size() && !is_char_boundary(text, index)) ++index;
    return std::min(index, text.size());
}

// The opening `max_bytes` of the text (never splitting a character), trimmed, and "...".
std::string head_snippet(std::string_view text, std::size_t max_bytes) {
    std::string out(text::trim(text.substr(0, ceil_char_boundary(text, max_bytes))));
    out += kEllipsis;
    return out;
}

// Where the query's terms occur in the lower-cased text: about 100 at most.
std::vector<std::size_t> term_positions(std::string_view lowered,
                                        const std::vector<std::string>& terms) {
    std::vector<std::size_t> positions;
    for (const std::string& term : terms) {
        for (std::size_t from = 0;;) {
            const std::size_t found = lowered.find(term, from);
            if (found == std::string_view::npos) break;
            positions.push_back(found);
            // This leaves only the inner loop. Once 101 positions are held, each further term that
            // occurs still adds its first occurrence, so a common term cannot shut out the others.
            if (positions.size() > 100) break;
            from = found + term.size();
        }
    }
    return positions;
}

// The start of the window that holds the most positions; the earliest wins a tie.
std::size_t best_window_start(const std::vector<std::size_t>& positions, std::size_t length,
                              std::size_t max_bytes) {
    std::size_t best_start = 0;
    std::size_t best_count = 0;
    for (std::size_t p : positions) {
        // Each window begins a quarter of its size before a term, to show some context: with 150
        // bytes, a term at 200 gives [163, 313). Near the front the start stays at 0 instead of
        // wrapping, and `length` caps offsets past the end.
        const std::size_t start = std::min(p >= max_bytes / 4 ? p - max_bytes / 4 : 0, length);
        const std::size_t end = std::min(start + max_bytes, length);
        const auto count = static_cast<std::size_t>(
            std::count_if(positions.begin(), positions.end(),
                          [&](std::size_t q) { return q >= start && q < end; }));
        // The strict comparison keeps the first of equal windows; that is the earliest only
        // because make_snippet sorts the positions, which are collected term by term.
        if (count > best_count) {
            best_count = count;
            best_start = start;
        }
    }
    return best_start;
}

SearchResult result_of_file(const SnapshotFile& file) {
    SearchResult result;
    result.file_id = file.id;
    result.file_path = file.path;
    result.filename = file.filename;
    result.extension = file.extension;
    result.modified_at = file.modified_at;
    result.size_bytes = file.size_bytes;
    result.matching_chunk_count = 1;
    return result;
}

SearchResult chunk_hit(const SnapshotFile& file, const db::ChunkView& chunk, std::string_view query,
                       double score, MatchType match_type) {
    SearchResult result = result_of_file(file);
    result.chunk_text = make_snippet(chunk.text, query, kSnippetBytes);
    result.chunk_index = chunk.chunk_index;
    if (chunk.source_location) result.source_location = std::string(*chunk.source_location);
    result.relevance = Relevance::medium;
    result.score = score;
    result.match_type = match_type;
    return result;
}

}  // namespace

// Null stands both for an id the snapshot lacks and for a file the filters reject; callers cannot
// tell the two apart.
const SnapshotFile* matching_file(const SnapshotFiles& files, std::int64_t file_id,
                                  const SearchFilters& filters) {
    const SnapshotFile* file = files.find(file_id);
    return file && file_matches_filters(*file, filters) ? file : nullptr;
}

FileCategory file_category(std::string_view extension) {
    for (const auto& [category, extensions] : kCategories) {
        if (std::find(extensions.begin(), extensions.end(), extension) != extensions.end()) {
            return category;
        }
    }
    return FileCategory::other;
}

double category_intent_boost(std::string_view lowered_extension, QueryIntent intent) {
    return boost_of(file_category(lowered_extension), intent);
}

Relevance relevance_label(double score, double best_score) {
    // Written as a negation so that a NaN best score ends here too, along with zero and negatives,
    // before the division.
    if (!(best_score > 0.0)) return Relevance::low;
    const double ratio = score / best_score;
    // Both limits are exclusive: against a best of 10, a score of 7 is medium and 3 is low.
    if (ratio > 0.7) return Relevance::high;
    if (ratio > 0.3) return Relevance::medium;
    return Relevance::low;
}

std::string make_snippet(std::string_view text, std::string_view query, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return std::string(text);
    const std::vector<std::string> terms = split_terms(query);
    if (terms.empty()) return head_snippet(text, max_bytes);
    const std::string lowered = utf8::to_lower(text);
    std::vector<std::size_t> positions = term_positions(lowered, terms);
    if (positions.empty()) return head_snippet(text, max_bytes);
    std::sort(positions.begin(), positions.end());

    std::size_t start =
        ceil_char_boundary(text, best_window_start(positions, text.size(), max_bytes));
    // Moves on to the next word so that the snippet does not open in the middle of one. Only a
    // space counts as a gap; without one the start stays.
    if (start != 0) {
        const std::size_t blank = text.find(' ', start);
        if (blank != std::string_view::npos) start = blank + 1;
    }
    // The end counts from the moved start and rounds down, so this piece never exceeds max_bytes.
    // In 500 bytes of ASCII, a start of 163 with the next space at 165 gives [166, 316).
    const std::size_t end = start + max_bytes >= text.size()
                                ? text.size()
                                : utf8::floor_char_boundary(text, start + max_bytes);
    // Happens when the next space is the last byte of the text: start then equals the text's size
    // and nothing is left to show.
    if (start >= end) return head_snippet(text, max_bytes);

    std::string out;
    if (start != 0) out += kEllipsis;
    out += text::trim(text.substr(start, end - start));
    if (end < text.size()) out += kEllipsis;
    return out;
}

SearchResult keyword_hit_result(const SnapshotFile& file, const db::ChunkView& chunk,
                                QueryIntent intent, std::string_view query, double score) {
    const std::string extension = utf8::to_lower(file.extension);
    // Logs fall outside the category table, so this factor is their only change: 10 becomes 1.5
    // under any intent.
    if (extension == "log") score *= 0.15;
    score *= category_intent_boost(extension, intent);
    return chunk_hit(file, chunk, query, score, MatchType::content);
}

SearchResult semantic_hit_result(const SnapshotFile& file, const db::ChunkView& chunk,
                                 std::string_view query, const VectorHit& hit) {
    double score = static_cast<double>(hit.score);
    const std::size_t words = text::count_words(chunk.text);
    const std::string extension = utf8::to_lower(file.extension);
    // Mail is short by nature; other short chunks are mostly headers and noise.
    if (extension != "eml" && extension != "msg") {
        // The factors multiply with the one for logs: 19 words keep 0.2 of the score, 20 keep 0.5,
        // 40 keep it all, and a 10-word log chunk keeps 0.03.
        if (words < 20) {
            score *= 0.2;
        } else if (words < 40) {
            score *= 0.5;
        }
    }
    if (extension == "log") score *= 0.15;
    return chunk_hit(file, chunk, query, score, MatchType::semantic);
}

void name_hit_result(std::span<const NameCandidate> candidates, const ChunksById& exact_chunks,
                     std::string_view query, std::vector<SearchResult>& out) {
    // Each candidate must carry a non-null file. Its score passes through as it is, without the
    // log or category factors of the keyword hits.
    for (const NameCandidate& candidate : candidates) {
        const auto exact = exact_chunks.find(candidate.file_id);
        if (exact != exact_chunks.end()) {
            SearchResult result = chunk_hit(*candidate.file, *exact->second, query, candidate.score,
                                            MatchType::exact);
            result.file_id = candidate.file_id;
            result.relevance = Relevance::high;
            out.push_back(std::move(result));
            continue;
        }
        SearchResult result = result_of_file(*candidate.file);
        result.file_id = candidate.file_id;
        std::string path(candidate.file->path);
        std::replace(path.begin(), path.end(), '\\', '/');
        result.chunk_text = "File: " + path;
        result.relevance = Relevance::high;
        result.score = candidate.score;
        result.match_type = MatchType::filename;
        out.push_back(std::move(result));
    }
}

}  // namespace app_lib::search
