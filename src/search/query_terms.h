// Query understanding: the one term splitter of the search (chunks, queries,
// snippets and the keyword index all cut text with it), the intent of a query
// and the file-type words a query may hold. Pure, callable from any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "search/text_classes.h"

namespace app_lib::search {

enum class QueryIntent { visual, document, code, neutral };

// "visual", "document", "code" or "neutral".
std::string_view to_string(QueryIntent intent);

// Lower-cased terms of at least two bytes, in text order, repeats kept.
std::vector<std::string> split_terms(std::string_view text);

QueryIntent classify_query_intent(std::string_view query);

// A term that says what a query is about: no function word (nor "file" or
// "folder"), and three characters or more unless its script is written
// without spaces.
bool is_content_term(std::string_view term);

// What the first type word of a query asks for. Words inside double quotes
// are never type words.
struct QueryTypes {
    std::vector<std::string> extensions;
    // Whether the query asks for files of a type and says nothing else: every
    // word of it a type word or no content term ("photos", "my pdf files").
    bool alone = false;
    std::string rest;  // the query without the type's words
};
std::optional<QueryTypes> query_types(std::string_view query);

// The extensions of query_types; nothing without a type word.
std::optional<std::vector<std::string>> query_type_extensions(std::string_view query);

// The query's type words whose type takes in every one of `file_types`: a
// search held to those types has answered them, so no name needs them.
std::vector<std::string> satisfied_type_words(std::string_view query,
                                              std::span<const std::string> file_types);

// The query as the phrase a text should hold: its double quote marks dropped
// and the rest trimmed, so that "set up the printer" finds set up the printer.
std::string phrase_text(std::string_view query);

// The terms of `text` handed one by one to a sink with
//   bool contains(std::string_view term)  (already in the term list?)
//   void add(std::string_view term),
// the term list being whatever the sink keeps, and optionally
//   void end_run(std::string_view whole_run)  (after each run, its lower-cased
//                                              whole, empty when shorter than a term).
// split_terms is its plain use;
// the keyword index counts terms through it. `scratch` holds lower-cased text.
template <typename Sink>
void for_each_term(std::string_view text, Sink& sink, std::string& scratch);

namespace detail {
// Lower-cases `bytes` into `scratch` and hands it to `emit` when it is two
// bytes or longer.
template <typename Emit>
void emit_lowered(std::string_view bytes, std::string& scratch, Emit&& emit) {
    if (bytes.empty()) return;
    text::lower_into(bytes, scratch);
    if (scratch.size() >= 2) emit(std::string_view(scratch));
}
}  // namespace detail

template <typename Sink>
void for_each_term(std::string_view text, Sink& sink, std::string& scratch) {
    const auto add = [&](std::string_view term) { sink.add(term); };
    const auto add_new = [&](std::string_view term) {
        if (!sink.contains(term)) sink.add(term);
    };
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Find the next run of word characters.
        char32_t cp;
        std::size_t length = text::decode(text, pos, cp);
        if (!text::is_word_char(cp)) {
            pos += length;
            continue;
        }
        const std::size_t run_begin = pos;
        std::size_t sub_begin = pos;
        bool previous_lower = false;
        bool split = false;
        while (pos < text.size()) {
            length = text::decode(text, pos, cp);
            if (!text::is_word_char(cp)) break;
            if (cp == U'_') {
                detail::emit_lowered(text.substr(sub_begin, pos - sub_begin), scratch, add);
                sub_begin = pos + length;
                previous_lower = false;
                split = true;
            } else {
                if (previous_lower && text::is_uppercase(cp)) {
                    detail::emit_lowered(text.substr(sub_begin, pos - sub_begin), scratch, add);
                    sub_begin = pos;
                    split = true;
                }
                previous_lower = text::is_lowercase(cp);
            }
            pos += length;
        }
        detail::emit_lowered(text.substr(sub_begin, pos - sub_begin), scratch, add);
        // An unsplit run is its own only sub-word, which is in the list already.
        if (split) detail::emit_lowered(text.substr(run_begin, pos - run_begin), scratch, add_new);
        // `scratch` now holds the whole run, lower-cased.
        if constexpr (requires { sink.end_run(std::string_view()); }) {
            sink.end_run(scratch.size() >= 2 ? std::string_view(scratch) : std::string_view());
        }
    }
}

}  // namespace app_lib::search
