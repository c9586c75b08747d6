// "m" is a month unless it follows an hour or precedes seconds, as in
// spreadsheet programs' own reading of format codes.
#include "indexer/extractor/number_formats.h"

#include <vector>

namespace app_lib::indexer::extractor {
namespace {

// Folds ASCII letters only: 'A' to 'Z' gain bit 0x20 and other bytes, UTF-8 ones included, pass
// unchanged whatever the locale.
char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c;
}

// Only `text` is folded, so `prefix` must be given in lower case or its capitals can never match.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (lower(text[i]) != prefix[i]) return false;
    }
    return true;
}

// An elapsed-time bracket: [h], [hh], [mm], [ss] and so on.
bool is_elapsed(std::string_view inside) {
    // front() below needs at least one character, so "[]" is turned away first.
    if (inside.empty()) return false;
    const char unit = lower(inside.front());
    if (unit != 'h' && unit != 'm' && unit != 's') return false;
    for (char c : inside) {
        if (lower(c) != unit) return false;
    }
    return true;
}

}  // namespace

// Works in two passes: the first reduces the code to its sequence of date and time letters, the
// second settles each "m" by its neighbours in that sequence. "yyyy-mm-dd hh:mm" becomes y m d h
// m, where the first m is a month and the second, right after h, a minute.
DateForm date_form_of_code(std::string_view code) {
    std::vector<char> letters;  // the date and time letters, lower-cased, in order
    bool elapsed = false;
    for (std::size_t pos = 0; pos < code.size(); ++pos) {
        const char c = code[pos];
        // Later sections are ignored, so the format of negative numbers or of text cannot change
        // the result.
        if (c == ';') break;
        if (c == '"') {
            const std::size_t end = code.find('"', pos + 1);
            // An unclosed quote ends the scan, and the letters gathered so far decide; an unclosed
            // bracket below does the same.
            if (end == std::string_view::npos) break;
            pos = end;
        } else if (c == '\\' || c == '_' || c == '*') {
            // The character after a backslash, underscore or asterisk is literal, padding or fill,
            // so it is stepped over even when it is a date letter.
            ++pos;
        } else if (c == '[') {
            const std::size_t end = code.find(']', pos + 1);
            if (end == std::string_view::npos) break;
            if (is_elapsed(code.substr(pos + 1, end - pos - 1))) {
                // The unit joins the letters as well, so that in "[h]:mm" the m still follows an h
                // and counts as minutes.
                elapsed = true;
                letters.push_back(lower(code[pos + 1]));
            }
            pos = end;
        } else if (starts_with_ignoring_case(code.substr(pos), "am/pm")) {
            // Four here and one from the loop pass the five characters. Read as letters, the "M"
            // of "AM" in "h:mm AM/PM" would count as a month and turn the time into a date and
            // time.
            pos += 4;
        } else if (starts_with_ignoring_case(code.substr(pos), "a/p")) {
            pos += 2;
        } else if (const char letter = lower(c); letter == 'y' || letter == 'm' || letter == 'd' ||
                                                 letter == 'h' || letter == 's') {
            // A run counts once, so "yyyy" adds a single y; the same letter after another
            // character, as in "d d", is added again.
            if (letters.empty() || letters.back() != letter || pos == 0 ||
                lower(code[pos - 1]) != letter) {
                letters.push_back(letter);
            }
        }
    }
    bool has_date = false, has_time = false;
    for (std::size_t i = 0; i < letters.size(); ++i) {
        const char letter = letters[i];
        if (letter == 'm') {
            const bool minute = (i > 0 && letters[i - 1] == 'h') ||
                                (i + 1 < letters.size() && letters[i + 1] == 's');
            (minute ? has_time : has_date) = true;
        } else {
            (letter == 'h' || letter == 's' ? has_time : has_date) = true;
        }
    }
    // A date letter outranks the elapsed mark. "[h]:mm:ss" has time letters only, so it goes on to
    // the next line and becomes a duration.
    if (has_date) return has_time ? DateForm::date_and_time : DateForm::date;
    if (elapsed) return DateForm::duration;
    return has_time ? DateForm::time : DateForm::none;
}

// Numbers in none of the ranges, such as 0 or 23, give `none`, so the cell stays a plain number.
DateForm date_form_of_builtin(std::uint32_t format_id) {
    if ((format_id >= 14 && format_id <= 17) || (format_id >= 27 && format_id <= 31) ||
        (format_id >= 34 && format_id <= 36) || (format_id >= 50 && format_id <= 58)) {
        return DateForm::date;
    }
    if (format_id == 22) return DateForm::date_and_time;
    if ((format_id >= 18 && format_id <= 21) || format_id == 32 || format_id == 33 ||
        format_id == 45 || format_id == 47) {
        return DateForm::time;
    }
    if (format_id == 46) return DateForm::duration;
    return DateForm::none;
}

}  // namespace app_lib::indexer::extractor
