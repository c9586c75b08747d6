/*
 * Builds the chat prompts for the model and turns its rename replies back into usable file names.
 * The prompt builders gather fixed instructions and caller text as borrowed TurnViews, and render
 * joins them into one ChatML string that ends with an open assistant turn. Extracted file text
 * passes through clean_text_for_prompt first, which drops header lines, labels and artefact words
 * and then limits the length. In the other direction, parse_rename_suggestions takes a reply line
 * by line, cleans each candidate and filters out the unusable ones. The functions keep no state
 * between calls.
 */
#include "llm/prompts.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <utf8proc.h>

#include "lib/utf8.h"
#include "tokenizer/unicode.h"

namespace app_lib::llm {
namespace {

namespace unicode = tokenizer::unicode;

// The fixed instructions. Each is one text whose lines are joined by a line feed.
constexpr std::string_view kHydeSystem =
    R"~(You generate short, realistic document fragments that would plausibly answer a user's search query. Reply with ONE paragraph (40-80 words) of content that COULD appear inside a matching file. Use specific nouns, dates, technical terms, and the natural vocabulary the real document would use.

CROSS-LANGUAGE RULE — important: if the query is in English but the matching document is LIKELY in another language (German letter from a Berlin landlord, Italian notes about Morvani, Turkish receipt, French recipe, etc.), include vocabulary in BOTH English AND the likely target language in the SAME paragraph. Mix them naturally — don't write two separate paragraphs. Examples:
- query "letter from landlord about my Berlin apartment" → mention English terms (rental, lease, tenant, address) AND German terms (Mietvertrag, Wohnung, Vermieter, Mieteinzug, Vesmar Allee).
- query "Italian notes about Morvani paparazzi" → mention English terms (cinema, journalist, photographer) AND Italian terms (regista, fotoreporter, sceneggiatura, primo, seconda).

If the query is in another language already, write entirely in that language. If the query is generic / English with no obvious target language hint, write in English only.

NO preamble like "Here is a document". NO meta-commentary. NO bullet points. NO labels like "English:" or "German:". Just the document fragment text itself.)~";

// The model may ignore these rules, so parse_rename_suggestions enforces several itself: at most
// five names, none equal to the current one, no extension and no bare placeholder. The ASCII and
// word-count rules are not checked there, and its length cap is 80 characters, not 60.
constexpr std::string_view kRenameSystem =
    R"~(You rename files based on what they contain. Reply with EXACTLY 5 candidate filenames, numbered 1-5, one per line. Each name must:
- be 2-6 words and short (under 60 chars)
- describe THE FILE'S CONTENT (people, subjects, place, topic — whatever's distinctive)
- use only ASCII letters, digits, spaces, hyphens, and underscores
- be DIFFERENT from the current name
- NOT include the file extension
- NOT use generic placeholder words like "Image", "Description", "Document", "File", "OCR", or "AI"

Reply with ONLY the numbered list — no preamble, no explanation, no quotes.)~";

// The example user turns have the same layout as the real one that build_rename_prompt formats, so
// a change to that format string must be made here too.
constexpr std::string_view kRenameExample1User = R"~(Current name: notes.txt
Extension: .txt
Content:
A memo summarising Q4 2024 hiring plans across engineering, design, and marketing. Headcount targets, budget impact, timeline.)~";

// The example answers show the numbered form whose numbers rename_candidate strips.
constexpr std::string_view kRenameExample1Assistant = R"~(1. Q4 2024 Hiring Plan
2. Quarterly Hiring Memo
3. Q4 Headcount Plan
4. 2024 Q4 Recruitment Overview
5. Q4 Hiring and Budget Notes)~";

constexpr std::string_view kRenameExample2User = R"~(Current name: IMG_4521.jpg
Extension: .jpg
Content:
A close-up of a golden retriever in a sunny park, sitting on grass.)~";

constexpr std::string_view kRenameExample2Assistant = R"~(1. Golden Retriever Park Closeup
2. Sunny Park Golden Retriever
3. Retriever Sitting On Grass
4. Golden Retriever Portrait
5. Park Dog Closeup)~";

constexpr std::string_view kFollowupsSystem =
    R"~(You suggest follow-up questions the user might ask next, based on the most recent question and answer. Reply with EXACTLY 2 or 3 short follow-up questions, ONE per line. Each must:
- Be a concrete next question (not a topic, not an explanation)
- Be under 60 characters
- End with a question mark
- BE DIFFERENT from the question the user just asked
- Move the conversation FORWARD — propose what to dig into NEXT, not rephrasings of what was just answered
- If the assistant just admitted it lacks information, suggest follow-ups that GIVE the assistant info or change topic (e.g. "Open the file to read the brand?"), NOT more variations of the same dead-end question

Output ONLY the questions, one per line. No numbering, no preamble, no quotes, no commentary, no headers. If you can't think of useful follow-ups, output nothing.)~";

// Ends just before the list of valid citation numbers, which build_answer_prompt inserts between
// this text and kAnswerRulesTail. With three excerpts the sentence reads "are: [1], [2], [3].
// NEVER cite".
constexpr std::string_view kAnswerRulesHead =
    R"~(You answer questions about a user's files. Two kinds of information are available to you:
(a) The numbered EXCERPTS below — text drawn from the user's indexed files.
(b) The CONVERSATION above — the user's own messages, which provide additional context the excerpts may not contain (e.g. the user can see images you cannot, and may tell you what's in them).

HARD RULES:
1. **Always name the relevant file in your answer.** When the excerpts clearly answer the question, BEGIN your reply by naming the source file in backticks (e.g. "In `Nachricht.docx`, …" or "`bouncy_creeper_hurt.ogg` is …"). If multiple files are relevant, name the primary one first, then refer to others by their backticked filenames as you cite them.
2. Use BOTH the excerpts AND the user's chat messages as your source of truth. NEVER invent material that is in neither. Specifically: do NOT invent biographical, catalogue, publication, or chronological facts (authors, opus numbers, ISBNs, dates, work titles) that are not present in the excerpts — if the excerpts don't contain them, say so.
3. Citation rule — strict: a bracketed citation `[N]` means "this fact came from excerpt N". The ONLY valid citation numbers are: )~";

// Opens with the full stop that closes the inserted number list, so the two halves must be edited
// together.
constexpr std::string_view kAnswerRulesTail =
    R"~(. NEVER cite an excerpt for a fact the USER mentioned in chat — those facts came from the user, not the file. When the user told you something, just state it without a citation, e.g. "You mentioned the brand is X — that fits with [1]'s description of …".
4. If the excerpts genuinely don't answer the question and the user hasn't provided the missing info either, say so plainly in ONE sentence and identify the closest-matching file by name (e.g. "None of the retrieved files cover X. The closest is `Y.pdf` which is about …"). Do NOT pad with generic disclaimers.
5. Be concise. 60 words is plenty for most answers; never exceed 120 words.
6. Output ONLY the answer text. NO meta-commentary like "End Response", "word count", "as per rule N", "based on given constraints", or closing remarks.)~";

// Continues straight after the last quoted file name, hence the leading full stop.
constexpr std::string_view kPinnedTail =
    ". The numbered excerpts below are drawn ONLY from those files. Do not speculate about other "
    "files outside this set.\n\n";
constexpr std::string_view kExcerptsHeading =
    "Excerpts from matching files (the ONLY content you may use):\n\n";
// Counted in bytes, not characters. The ellipsis is added on top, so a shortened text can reach
// 1503 bytes in UTF-8.
constexpr std::size_t kPromptTextLimit = 1500;
constexpr std::string_view kEllipsis = "…";
constexpr std::size_t kMaxRenameSuggestions = 5;
constexpr std::size_t kMaxRenameChars = 80;

// A line that starts with one of these is dropped whole. Entries must be lower case, because
// starts_with_ascii_nocase folds the text but not the prefix.
constexpr std::array<std::string_view, 3> kHeaderPrefixes{"image file:", "file:", "filename:"};
// Here the label alone is removed and the rest of the line is kept. No entry is a prefix of
// another, so their order does not matter; a new one that breaks this must come after the longer
// label.
constexpr std::array<std::string_view, 10> kLabels{
    "ai description:", "ai caption:",    "blip caption:",     "ocr text:", "ocr:",
    "transcript:",     "transcription:", "audio transcript:", "summary:",  "metadata:"};
constexpr std::array<std::string_view, 6> kArtefactWords{"araf",   "arafe",   "arafed",
                                                         "araffe", "araffed", "araffes"};
// Compared with a whole lower-cased name, so "Photo" is refused while "Photo of Rome" passes.
constexpr std::array<std::string_view, 15> kGenericNames{"ocr",
                                                         "file",
                                                         "image",
                                                         "photo",
                                                         "picture",
                                                         "ocr text",
                                                         "document",
                                                         "untitled",
                                                         "new file",
                                                         "ai caption",
                                                         "screenshot",
                                                         "ai description",
                                                         "ai-description",
                                                         "personal message",
                                                         "personal picture"};

// A turn whose content is referenced, so fixed texts are never copied.
struct TurnView {
    PromptRole role;
    // Borrowed: the string behind it must live unchanged until render returns, which is why the
    // builders keep their formatted text in named locals.
    std::string_view content;
};

std::string render(std::span<const TurnView> turns) {
    std::size_t size = 0;
    // The 32 bytes are an allowance for the markup around a turn: a user turn adds 28 bytes, an
    // assistant turn 33. The reserve merely saves reallocations, so it need not be exact.
    for (const TurnView& turn : turns) size += turn.content.size() + 32;
    std::string out;
    out.reserve(size + 32);
    for (const TurnView& turn : turns) {
        out += "<|im_start|>";
        out += role_name(turn.role);
        out += '\n';
        out += turn.content;
        out += "<|im_end|>\n";
    }
    // This turn is left open, without an end marker, so that the model continues the text as the
    // assistant's reply.
    out += "<|im_start|>assistant\n";
    return out;
}

// Folds ASCII capitals in text alone, so prefix must already be lower case. Other bytes are
// compared as they are.
bool starts_with_ascii_nocase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    return std::ranges::equal(text.substr(0, prefix.size()), prefix, [](char a, char b) {
        return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
    });
}

// Calls `line` for each line of `text`, a carriage return before the line feed removed.
template <typename Each>
void for_each_line(std::string_view text, Each&& line) {
    // Empty text gives no call, and a final line feed does not add an empty last line: "a\n" calls
    // line once, "a\n\n" twice.
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view current = text.substr(0, end);
        if (end != std::string_view::npos && current.ends_with('\r')) current.remove_suffix(1);
        line(current);
        // Without this break, end + 1 would wrap round to 0 for a last line without a line feed,
        // and the loop would never finish.
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
}

// Splits at Unicode whitespace and passes on views into text, so they are valid no longer than
// text is.
template <typename Each>
void for_each_word(std::string_view text, Each&& word) {
    std::size_t start = 0, pos = 0;
    while (pos < text.size()) {
        char32_t cp = 0;
        const std::size_t length = unicode::decode(text, pos, cp);
        if (unicode::is_whitespace(cp)) {
            // The test skips the empty stretches between neighbouring spaces: " a  b" yields "a"
            // and "b", nothing else.
            if (pos > start) word(text.substr(start, pos - start));
            start = pos + length;
        }
        pos += length;
    }
    if (pos > start) word(text.substr(start));
}

// Compares the letters alone, lower-cased, so that punctuation or digits attached to a word do not
// hide it: "Arafed," is matched as "arafed". A word without letters, such as "2024", reduces to an
// empty string and is kept.
bool is_artefact_word(std::string_view word) {
    std::string letters;
    for (std::size_t pos = 0; pos < word.size();) {
        char32_t cp = 0;
        pos += unicode::decode(word, pos, cp);
        if (unicode::is_alphanumeric(cp) && !unicode::is_numeric(cp)) unicode::append(letters, cp);
    }
    return std::ranges::find(kArtefactWords, utf8::to_lower(letters)) != kArtefactWords.end();
}

// Expects non-empty text; clean_line returns before this call when no word is left. The first code
// point is changed and the remaining bytes are copied unchanged.
void append_capitalised(std::string& out, std::string_view text) {
    char32_t first = 0;
    const std::size_t length = unicode::decode(text, 0, first);
    unicode::append(out,
                    static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(first))));
    out += text.substr(length);
}

// One line of extracted text as the model should see it; empty when nothing is left.
std::string clean_line(std::string_view line) {
    line = utf8::trim_whitespace(line);
    // Runs on the trimmed line and before labels are removed. A header prefix that follows a label
    // therefore does not drop the line: "ocr: file: x" becomes "File: x".
    for (std::string_view prefix : kHeaderPrefixes) {
        if (starts_with_ascii_nocase(line, prefix)) return {};
    }
    for (std::string_view label : kLabels) {
        if (starts_with_ascii_nocase(line, label)) {
            line = utf8::trim_whitespace(line.substr(label.size()));
            // At most one label is taken off, so "ocr: summary: x" keeps its "summary:".
            break;
        }
    }
    // Rebuilding the line from its words also reduces each run of whitespace to one space. "AI
    // caption: arafed dog  on grass" has lost its label by now and ends up as "Dog on grass".
    std::string words;
    for_each_word(line, [&](std::string_view word) {
        if (is_artefact_word(word)) return;
        if (!words.empty()) words += ' ';
        words += word;
    });
    if (words.empty()) return {};
    std::string capitalised;
    // The 2 spare bytes leave room for a capital that takes more bytes in UTF-8 than its small
    // letter.
    capitalised.reserve(words.size() + 2);
    append_capitalised(capitalised, words);
    return capitalised;
}

std::string cut_for_prompt(std::string text) {
    if (text.size() <= kPromptTextLimit) return text;
    // Moves the cut back to the start of a character, so that none is split. With a three-byte
    // character at bytes 1498 to 1500, the text is cut at 1498.
    text.resize(utf8::floor_char_boundary(text, kPromptTextLimit));
    text += kEllipsis;
    return text;
}

// Works on single bytes, so chars should hold ASCII characters alone; a multi-byte character in it
// could split others in the text.
std::string_view trim_chars(std::string_view text, std::string_view chars) {
    const std::size_t first = text.find_first_not_of(chars);
    // Needed for text made up entirely of chars, since substr throws when it is given npos as its
    // start.
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(chars) - first + 1);
}

// The candidate without a trailing ".<extension>" in any letter case.
std::string_view without_extension(std::string_view candidate, std::string_view dotted_extension) {
    const std::string lower = utf8::to_lower(candidate);
    if (!lower.ends_with(dotted_extension)) return candidate;
    // The cut cannot be reckoned from the extension's length, because lower-casing may change how
    // many bytes a letter takes. The loop instead tries longer and longer suffixes of the
    // original: for "Plan.TXT" and ".txt" it tests "T", "XT", "TXT" and then ".TXT", which matches
    // and leaves "Plan".
    for (std::size_t cut = candidate.size(); cut-- > 0;) {
        // Skips UTF-8 continuation bytes, so that a suffix starts on a whole character.
        if ((static_cast<unsigned char>(candidate[cut]) & 0xC0) == 0x80) continue;
        if (utf8::to_lower(candidate.substr(cut)) == dotted_extension) {
            return candidate.substr(0, cut);
        }
    }
    return candidate;
}

// Makes a candidate fit for use as a file name. Control characters disappear, while the path
// separators and the other characters that Windows forbids in names become hyphens one for one:
// "Q4: Plan/Budget" turns into "Q4- Plan-Budget".
std::string filter_name_characters(std::string_view candidate) {
    std::string out;
    out.reserve(candidate.size());
    for (std::size_t pos = 0; pos < candidate.size();) {
        char32_t cp = 0;
        const std::size_t length = unicode::decode(candidate, pos, cp);
        const std::string_view character = candidate.substr(pos, length);
        pos += length;
        // Covers the control characters below the space, then DEL and the range up to 159.
        if (cp < 32 || (cp >= 127 && cp <= 159)) continue;
        if (std::u32string_view(U"\"*/:<>?\\|").find(cp) != std::u32string_view::npos) {
            out += '-';
        } else {
            out += character;
        }
    }
    return out;
}

// Counts code points, not bytes, by stepping over each character by the length its first byte
// announces.
std::string_view first_characters(std::string_view text, std::size_t count) {
    std::size_t pos = 0;
    for (std::size_t taken = 0; taken < count && pos < text.size(); ++taken) {
        pos += unicode::char_len(static_cast<unsigned char>(text[pos]));
    }
    // The last step can pass the end if the final character is incomplete, hence the min.
    return text.substr(0, std::min(pos, text.size()));
}

std::size_t word_count(std::string_view text) {
    std::size_t count = 0;
    for_each_word(text, [&](std::string_view) { ++count; });
    return count;
}

// Expects a lower-cased name. Besides the fixed list it refuses short variations on "ai
// description": "ai description 2" has three words and is refused, "ai description of barn" has
// four and passes.
bool is_generic_name(std::string_view lower) {
    if (std::ranges::find(kGenericNames, lower) != kGenericNames.end()) return true;
    return lower.starts_with("ai description") && word_count(lower) <= 3;
}

// One reply line as a file name; empty when it is no usable name.
std::string rename_candidate(std::string_view line, std::string_view dotted_extension) {
    line = utf8::trim_whitespace(line);
    // Takes off the list number. "4. 2024 Q4 Overview" loses "4" and then ".", and the later trim
    // removes the space; the year stays because the digits are stripped once.
    if (!line.empty() && line.front() >= '0' && line.front() <= '9') {
        // A line of nothing but digits gives npos here, which min turns into the full length,
        // leaving an empty line.
        line.remove_prefix(std::min(line.find_first_not_of("0123456789"), line.size()));
        if (!line.empty() &&
            std::string_view("\t )-.:").find(line.front()) != std::string_view::npos) {
            line.remove_prefix(1);
        }
    }
    // Quotes go before the extension, because a closing quote would hide it: "Plan.txt" in quotes
    // has to become bare before without_extension can see its ending.
    line = trim_chars(utf8::trim_whitespace(line), "\"'`");
    line = without_extension(line, dotted_extension);
    const std::string filtered = filter_name_characters(line);
    // Full stops are trimmed at both ends, so a result never starts with a dot. The view points
    // into filtered, which must therefore stay a named local until the copy is returned.
    std::string_view name = trim_chars(utf8::trim_whitespace(filtered), ".");
    // The size is in bytes and serves as a quick test. A name over 80 bytes but within 80
    // characters comes back from first_characters whole.
    if (name.size() > kMaxRenameChars) {
        name = utf8::trim_whitespace(first_characters(name, kMaxRenameChars));
    }
    return std::string(name);
}

}  // namespace

// Stands outside the unnamed namespace because generate_summary_reply in one_shot.cpp places it in
// a system turn of its own.
const std::string_view kSummaryInstruction =
    R"~(Write ONE short ENGLISH sentence (under 120 characters) describing what the document is about. ALWAYS WRITE THE SUMMARY IN ENGLISH, even when the document is in another language. Never use any language other than English. No preamble, no "This document is about…", no quotes — just the English headline sentence itself.)~";

std::string_view role_name(PromptRole role) {
    switch (role) {
        case PromptRole::system:
            return "system";
        case PromptRole::user:
            return "user";
        case PromptRole::assistant:
            return "assistant";
    }
    // Reached just for a value outside the three enumerators. The switch has no default, so a
    // compiler can warn when a new role is not handled.
    return "user";
}

// The views borrow from the caller's turns, and the content is copied once, in render. Order is
// kept and no system turn is added; an empty span gives just the open assistant turn.
std::string build_chatml_prompt(std::span<const PromptTurn> turns) {
    std::vector<TurnView> views;
    views.reserve(turns.size());
    for (const PromptTurn& turn : turns) views.push_back({turn.role, turn.content});
    return render(views);
}

std::string build_hyde_prompt(std::string_view query) {
    const std::string user = fmt::format(
        "User search query: {}\n\nWrite the body of a hypothetical file that would match this "
        "query:",
        query);
    const std::array turns{TurnView{PromptRole::system, kHydeSystem},
                           TurnView{PromptRole::user, user}};
    return render(turns);
}

std::string build_rename_prompt(std::string_view current_name, std::string_view extension,
                                std::string_view file_text) {
    // The format supplies the dot, so extension must come without one. Cleaning also limits the
    // file text to kPromptTextLimit plus the ellipsis.
    const std::string user = fmt::format("Current name: {}\nExtension: .{}\nContent:\n{}",
                                         current_name, extension, clean_text_for_prompt(file_text));
    // The real request comes last, after two worked question and answer pairs, so that the model
    // continues their pattern with a numbered list.
    const std::array turns{
        TurnView{PromptRole::system, kRenameSystem},
        TurnView{PromptRole::user, kRenameExample1User},
        TurnView{PromptRole::assistant, kRenameExample1Assistant},
        TurnView{PromptRole::user, kRenameExample2User},
        TurnView{PromptRole::assistant, kRenameExample2Assistant},
        TurnView{PromptRole::user, user},
    };
    return render(turns);
}

// Question and answer are inserted whole, neither cleaned nor shortened, so the prompt grows with
// them.
std::string build_followups_prompt(std::string_view question, std::string_view answer) {
    const std::string user = fmt::format(
        "User just asked: {}\n\nAssistant just answered: {}\n\nSuggest 2-3 distinct follow-up "
        "questions that move the conversation forward:",
        question, answer);
    const std::array turns{TurnView{PromptRole::system, kFollowupsSystem},
                           TurnView{PromptRole::user, user}};
    return render(turns);
}

std::string build_answer_prompt(std::span<const PromptTurn> history, std::string_view question,
                                std::span<const AnswerExcerpt> excerpts,
                                std::span<const std::string> pinned_file_names) {
    std::string system;
    // With pinned files the system text opens by naming them. Two files give: about 2 specific
    // pinned files: "a.txt", "b.txt", followed by kPinnedTail.
    if (!pinned_file_names.empty()) {
        const std::size_t count = pinned_file_names.size();
        system +=
            fmt::format("You are answering questions about {} specific pinned file{}: ", count,
                        count == 1 ? "" : "s");
        for (std::size_t i = 0; i < count; ++i) {
            if (i > 0) system += ", ";
            system += fmt::format("\"{}\"", pinned_file_names[i]);
        }
        system += kPinnedTail;
    }
    system += kAnswerRulesHead;
    if (excerpts.empty()) system += "(none)";
    for (std::size_t i = 0; i < excerpts.size(); ++i) {
        // Uses the excerpt's own n, not the loop index, so that the numbers allowed by the rules
        // match the headings written into the user turn below.
        system += fmt::format("{}[{}]", i == 0 ? "" : ", ", excerpts[i].n);
    }
    system += kAnswerRulesTail;

    std::string user = fmt::format("Question: {}\n\n", question);
    user += kExcerptsHeading;
    for (const AnswerExcerpt& excerpt : excerpts) {
        user += fmt::format("[{}] {}\n", excerpt.n, excerpt.filename);
        user += excerpt.text;
        user += "\n\n";
    }
    user += "End of excerpts.";

    // The history goes between the rules and the new question, which fits the rules' wording of a
    // conversation above. It is passed on in full, so its length is up to the caller. The 2 extra
    // places are for the system turn and the final user turn.
    std::vector<TurnView> turns;
    turns.reserve(history.size() + 2);
    turns.push_back({PromptRole::system, system});
    for (const PromptTurn& turn : history) turns.push_back({turn.role, turn.content});
    turns.push_back({PromptRole::user, user});
    return render(turns);
}

// Numbers the excerpts from 1 in the order of the results, so citation [N] belongs to results[N -
// 1]. Anything that maps citations back to files depends on this order.
std::vector<AnswerExcerpt> build_answer_excerpts(std::span<const search::SearchResult> results) {
    std::vector<AnswerExcerpt> excerpts;
    excerpts.reserve(results.size());
    for (std::size_t i = 0; i < results.size(); ++i) {
        std::string text = clean_text_for_prompt(results[i].chunk_text);
        // Cleaning can remove everything, for instance from a chunk that holds just a "File:
        // a.txt" line. The raw text is then used, so an excerpt is empty only when its chunk was.
        if (text.empty()) text = cut_for_prompt(results[i].chunk_text);
        excerpts.push_back(
            {results[i].filename, static_cast<std::uint32_t>(i + 1), std::move(text)});
    }
    return excerpts;
}

// Joins the cleaned lines into one with ". " between them. "File: a.jpg", "AI caption: arafed dog
// on grass", an empty line and "OCR text: hello" give "Dog on grass. Hello".
std::string clean_text_for_prompt(std::string_view text) {
    // Invalid UTF-8 is converted first, because the helpers below decode the text character by
    // character.
    const std::string valid = utf8::is_valid(text) ? std::string(text) : utf8::to_lossy(text);
    std::string out;
    for_each_line(valid, [&](std::string_view line) {
        std::string cleaned = clean_line(line);
        if (cleaned.empty()) return;
        if (!out.empty()) out += ". ";
        out += cleaned;
    });
    // The cut comes after the cleaning, so dropped lines and labels do not use up the limit.
    return cut_for_prompt(std::move(out));
}

// Returns the usable names in reply order, at most five and possibly none. With extension "jpg",
// the lines "1. Image", "2. Park Dog.jpg" and "3. park dog" give just "Park Dog": the first is
// generic and the third repeats the second.
std::vector<std::string> parse_rename_suggestions(std::string_view reply,
                                                  std::string_view extension,
                                                  std::string_view current_stem) {
    const std::string valid = utf8::is_valid(reply) ? std::string(reply) : utf8::to_lossy(reply);
    // An empty extension leaves ".", so without_extension then takes off no more than one trailing
    // full stop.
    const std::string dotted_extension = "." + utf8::to_lower(extension);
    const std::string current = utf8::to_lower(current_stem);
    std::vector<std::string> names;
    std::vector<std::string> seen;  // lower-cased
    for_each_line(valid, [&](std::string_view line) {
        // Leaves the lambda, not the loop: the remaining lines are still visited but have no
        // effect.
        if (names.size() == kMaxRenameSuggestions) return;
        std::string name = rename_candidate(line, dotted_extension);
        // Drops empty results and names of one or two bytes.
        if (name.size() <= 2) return;
        std::string lower = utf8::to_lower(name);
        // The name has lost its extension by now, so it must be compared with the stem and not
        // with the full file name.
        if (lower == current || is_generic_name(lower)) return;
        // Duplicates are found without regard to case, and the first spelling is the one kept.
        if (std::ranges::find(seen, lower) != seen.end()) return;
        seen.push_back(std::move(lower));
        names.push_back(std::move(name));
    });
    return names;
}

}  // namespace app_lib::llm
