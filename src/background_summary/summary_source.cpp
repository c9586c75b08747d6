/*
 * Joins the first chunks of a file into one bounded text.
 */
#include "background_summary/summary_source.h"

#include "lib/utf8.h"

namespace app_lib::background_summary {

std::string summary_source_text(std::span<const db::ChunkRow> chunks) {
    std::string text;
    for (std::size_t i = 0; i < chunks.size() && i < kSummarySourceChunks; ++i) {
        text += chunks[i].text;
        text += '\n';
        // With chunks of 700 bytes the second brings the text to 1402, so it is cut to at most
        // 1200 and the third is not read.
        if (text.size() >= kSummarySourceBytes) {
            text.resize(utf8::floor_char_boundary(text, kSummarySourceBytes));
            break;
        }
    }
    return text;
}

}  // namespace app_lib::background_summary
