/*
 * Prepares text for the model's smaller jobs and tidies what comes back. One part cuts a reply
 * into a few clean follow-up questions; the others supply a file's content sample and its name
 * without the extension. The functions keep no state and work only on their arguments.
 */
#include "commands/assistant_text.h"

#include "lib/utf8.h"

namespace app_lib::commands {
namespace {

constexpr std::size_t kSampleBytes = 1500;
constexpr std::size_t kMaxFollowups = 3;

// What a reply line may be wrapped in: quotes, asterisks, hyphens, bullets.
constexpr std::string_view kDecorations[] = {"\"", "*", "-", "\u2022"};

// The length of the decoration the piece starts with; 0 for none.
std::size_t decoration_length(std::string_view piece) {
    // The length is in bytes, so the bullet, which takes three in UTF-8, is removed whole.
    for (std::string_view mark : kDecorations)
        if (piece.starts_with(mark)) return mark.size();
    return 0;
}

std::string_view strip_decoration(std::string_view text) {
    while (std::size_t length = decoration_length(text)) text.remove_prefix(length);
    // Repeats until a round removes nothing, since marks can be nested: an ending of a quote and
    // two asterisks needs more than one round.
    for (bool stripped = true; stripped && !text.empty();) {
        stripped = false;
        for (std::string_view mark : kDecorations) {
            if (text.ends_with(mark)) {
                text.remove_suffix(mark.size());
                stripped = true;
            }
        }
    }
    return text;
}

}  // namespace

std::vector<std::string> followup_questions(std::string_view reply) {
    std::vector<std::string> kept;
    while (!reply.empty() && kept.size() < kMaxFollowups) {
        const std::size_t end = reply.find('\n');
        std::string_view line = reply.substr(0, end);
        // After the last line the rest becomes empty, which ends the loop.
        reply = end == std::string_view::npos ? std::string_view() : reply.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        line = utf8::trim_whitespace(strip_decoration(line));
        if (line.empty()) continue;
        // Removes a list number of one digit. "- 2) Which year?" loses its hyphen above and its
        // "2)" here, leaving "Which year?".
        if (line.size() >= 2 && line[0] >= '0' && line[0] <= '9' &&
            (line[1] == '.' || line[1] == ')'))
            line = utf8::trim_whitespace(line.substr(2));
        // The bounds are in bytes and drop fragments and long prose: "Why?" has 4 and is left out.
        // Dropped lines do not count towards kMaxFollowups.
        if (line.size() >= 6 && line.size() <= 119) kept.emplace_back(line);
    }
    return kept;
}

std::string rename_content_sample(const std::vector<db::ChunkRow>& chunks) {
    std::string sample;
    for (std::size_t i = 0; i < chunks.size() && i < 2; ++i) {
        sample += chunks[i].text;
        sample += '\n';
        if (sample.size() >= kSampleBytes) {
            // The cut moves back to a character boundary, so the sample can be slightly shorter
            // than kSampleBytes but does not end inside a character.
            sample.resize(utf8::floor_char_boundary(sample, kSampleBytes));
            break;
        }
    }
    return sample;
}

std::string current_base_name(const db::FileRow& file) {
    // The stored extension is tried first, then its lower-case form: with "PDF" stored,
    // "report.pdf" fails on ".PDF" and matches ".pdf", giving "report". If neither fits, or there
    // is no extension, the full name is returned.
    for (const std::string& extension : {file.extension, utf8::to_lower(file.extension)}) {
        const std::string suffix = "." + extension;
        if (!extension.empty() && file.filename.size() >= suffix.size() &&
            file.filename.ends_with(suffix))
            return file.filename.substr(0, file.filename.size() - suffix.size());
    }
    return file.filename;
}

}  // namespace app_lib::commands
