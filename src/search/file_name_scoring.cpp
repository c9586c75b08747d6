#include "search/file_name_scoring.h"

#include <algorithm>
#include <array>

#include "lib/utf8.h"
#include "search/keyword_scoring.h"
#include "search/query_terms.h"
#include "search/text_classes.h"

namespace app_lib::search {
namespace {

bool is_ascii_digit(char32_t cp) {
    return cp >= U'0' && cp <= U'9';
}

// Function words of the languages the type words cover, and the words every
// file-search question holds; shorter words never match anyway.
constexpr auto kStopWords = std::to_array<std::string_view>({
    "aber",  "about",  "after",  "all",  "also",  "and",   "any",   "are",   "auf",  "aus",
    "avec",  "been",   "before", "bei",  "but",   "can",   "che",   "come",  "como", "con",
    "could", "dans",   "das",    "dat",  "del",   "dem",   "den",   "der",   "des",  "did",
    "die",   "does",   "een",    "ein",  "eine",  "einem", "einen", "einer", "est",  "file",
    "files", "folder", "for",    "from", "für",   "gli",   "had",   "has",   "have", "her",
    "het",   "his",    "how",    "ich",  "into",  "ist",   "its",   "las",   "les",  "los",
    "mein",  "meine",  "mit",    "not",  "oder",  "our",   "para",  "por",   "pour", "que",
    "qui",   "she",    "sie",    "sur",  "than",  "that",  "the",   "their", "them", "then",
    "there", "these",  "they",   "this", "those", "und",   "une",   "uno",   "von",  "voor",
    "was",   "were",   "what",   "when", "where", "which", "who",   "why",   "wie",  "with",
    "would", "you",    "your",   "zum",  "zur",
});

// Scripts written without spaces (from the CJK radicals on) make words of
// one or two characters; elsewhere those are particles and initials.
constexpr char32_t kFirstUnspacedScript = 0x2E80;

bool is_content_term(std::string_view term) {
    if (std::ranges::find(kStopWords, term) != kStopWords.end()) return false;
    char32_t first = 0;
    text::decode(term, 0, first);
    return first >= kFirstUnspacedScript || utf8::char_count(term) >= 3;
}

std::string replace_backslashes(std::string text) {
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

// Whether name term i is within the edit window of a query term of 5 bytes or more.
bool near_miss(const std::string& term, const std::u32string& term_points,
               std::uint64_t term_characters, const FileNameKey& key, std::size_t i) {
    const std::size_t max_edits = term.size() > 8 ? 2 : 1;
    return character_sets_close(term_characters, key.term_characters[i], max_edits) &&
           within_edit_distance(term_points, key.term_points[i], max_edits);
}

// How strongly one query term matches the name's terms.
double term_strength(const std::string& term, const std::u32string& term_points,
                     std::uint64_t term_characters, const FileNameKey& key) {
    double strength = 0.0;
    for (std::size_t i = 0; i < key.terms.size(); ++i) {
        const std::string& name_term = key.terms[i];
        if (name_term == term) {
            strength = std::max(strength, 1.0);
        } else if (term.size() > 3 && name_term.find(term) != std::string::npos) {
            strength = std::max(strength, 0.8);
        } else if (name_term.size() > 3 && term.starts_with(name_term) &&
                   name_term.size() * 100 / term.size() > 59) {
            strength = std::max(strength, 0.5);
        } else if (term.size() >= 5 && near_miss(term, term_points, term_characters, key, i)) {
            strength = std::max(strength, 0.6);
        }
    }
    if (strength < 0.8 && term.size() > 3 && key.lowered_name.find(term) != std::string::npos)
        strength = 0.8;
    return strength;
}

// A term of at most 3 bytes counts only as a whole word of the component.
bool component_holds(std::string_view component, const std::string& term) {
    if (term.empty()) return false;
    for (std::size_t at = component.find(term); at != std::string_view::npos;
         at = component.find(term, at + 1)) {
        if (term.size() > 3) return true;
        const std::size_t end = at + term.size();
        const bool before = at > 0 && text::is_ascii_alphanumeric(component[at - 1]);
        const bool after = end < component.size() && text::is_ascii_alphanumeric(component[end]);
        if (!before && !after) return true;
    }
    return false;
}

bool some_component_holds(const FileNameKey& key, const std::string& term) {
    const std::string_view path = key.lowered_path;
    std::size_t begin = 0;
    for (const std::uint32_t end : key.component_ends) {
        if (component_holds(path.substr(begin, end - begin), term)) return true;
        begin = end + 1;
    }
    return false;
}

// The share of the terms that some folder (or the name itself) holds.
double folder_coverage(std::span<const std::string> terms, const FileNameKey& key) {
    const auto found = std::count_if(terms.begin(), terms.end(), [&](const std::string& term) {
        return some_component_holds(key, term);
    });
    return static_cast<double>(found) / static_cast<double>(terms.size());
}

FileNameHit name_hit(const db::FileRow& file, double score, double coverage) {
    SearchResult hit;
    hit.file_id = file.id;
    hit.file_path = file.path;
    hit.filename = file.filename;
    hit.extension = file.extension;
    hit.modified_at = file.modified_at;
    hit.size_bytes = file.size_bytes;
    hit.chunk_text = "File: " + replace_backslashes(file.path);
    hit.relevance = "medium";
    hit.match_type = "filename";
    hit.score = score;
    hit.matching_chunk_count = 1;
    return {std::move(hit), coverage};
}

}  // namespace

std::vector<std::string> file_name_terms(std::string_view filename) {
    const std::size_t dot = filename.rfind('.');
    if (dot != std::string_view::npos) filename = filename.substr(0, dot);

    std::vector<std::string> terms;
    std::string current;
    char32_t previous = 0;
    const auto finish = [&] {
        if (!current.empty()) terms.push_back(utf8::to_lower(current));
        current.clear();
        previous = 0;
    };
    for (std::size_t pos = 0; pos < filename.size();) {
        char32_t cp = 0;
        const std::size_t length = text::decode(filename, pos, cp);
        const bool word = cp != text::kInvalid && text::is_alphanumeric(cp);
        if (!word) {
            finish();
        } else if (previous != 0) {
            const bool previous_digit = is_ascii_digit(previous);
            const bool digit = is_ascii_digit(cp);
            if ((text::is_uppercase(cp) && text::is_lowercase(previous)) ||
                (digit && !previous_digit) || (!digit && previous_digit))
                finish();
        }
        if (word) {
            current.append(filename.substr(pos, length));
            previous = cp;
        }
        pos += length;
    }
    finish();
    return terms;
}

FileNameQuery file_name_query(std::string_view query, std::span<const std::string> answered_words) {
    FileNameQuery out{split_terms(query), utf8::to_lower(query), {}, {}};
    std::erase_if(out.terms, [&](const std::string& term) {
        return !is_content_term(term) ||
               std::ranges::find(answered_words, term) != answered_words.end();
    });
    for (const std::string& term : out.terms) {
        out.term_points.push_back(code_points(term));
        out.term_characters.push_back(character_set(term));
    }
    return out;
}

FileNameKey file_name_key(const db::FileRow& file) {
    FileNameKey key{utf8::to_lower(file.filename),
                    file_name_terms(file.filename),
                    {},
                    {},
                    replace_backslashes(utf8::to_lower(file.path)),
                    {}};
    for (const std::string& term : key.terms) {
        key.term_points.push_back(code_points(term));
        key.term_characters.push_back(character_set(term));
    }
    for (std::size_t at = 0; at < key.lowered_path.size(); ++at) {
        if (key.lowered_path[at] == '/')
            key.component_ends.push_back(static_cast<std::uint32_t>(at));
    }
    key.component_ends.push_back(static_cast<std::uint32_t>(key.lowered_path.size()));
    return key;
}

std::optional<FileNameHit> score_file_name(const FileNameQuery& query, const db::FileRow& file,
                                           const FileNameKey& key) {
    const std::vector<std::string>& terms = query.terms;
    if (terms.empty()) return std::nullopt;

    std::size_t matched = 0;
    std::size_t strong = 0;
    double total = 0.0;
    double strong_sum = 0.0;
    for (std::size_t i = 0; i < terms.size(); ++i) {
        const double strength =
            term_strength(terms[i], query.term_points[i], query.term_characters[i], key);
        total += strength;
        if (strength > 0.0) ++matched;
        if (strength >= 0.8) {
            ++strong;
            strong_sum += strength;
        }
    }
    const double n = static_cast<double>(terms.size());
    if (matched > 0) {
        if (key.lowered_name.find(query.lowered) != std::string::npos)
            return name_hit(file, 50.0, 1.0);
        const double coverage = static_cast<double>(matched) / n;
        if (strong > 0)
            return name_hit(
                file, std::min(static_cast<double>(strong) * 25.0 * (strong_sum / strong), 49.0),
                coverage);
        return name_hit(file, (total / n) * 15.0 * coverage, coverage);
    }
    const double coverage = folder_coverage(terms, key);
    if (coverage <= 0.0) return std::nullopt;
    return name_hit(file, coverage * 2.0, coverage);
}

double file_name_fusion_weight(const FileNameHit& hit) {
    const double weight = std::min(hit.record.score / 50.0, 1.0) * 4.0 + 1.0;
    return weight * hit.coverage * hit.coverage;
}

}  // namespace app_lib::search
