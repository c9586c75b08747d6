/*
 * Reads a PDF's text layer through Poppler and, when it holds too few words, tries recognised text
 * in its place. The pages first become one string with form feeds between them, which is then
 * split again to count the pages and insert the markers. Poppler's messages arrive through a
 * callback while a document loads, and the last one on the same thread supplies the error text. An
 * OCR run that fails or finds nothing does not fail the extraction: the text layer stands, however
 * short.
 */
#include "indexer/extractor/pdf.h"

#include <limits>
#include <mutex>
#include <string_view>

#include <fmt/format.h>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>

#include "indexer/extractor/ocr.h"
#include "indexer/extractor/refusal.h"
#include "indexer/extractor/text_file.h"
#include "lib/log.h"
#include "lib/utf8.h"
#include "platform/file_io.h"

namespace app_lib::indexer::extractor {
namespace {

// Fewer words than this in the text layer (page markers included) mark a scan.
constexpr std::size_t min_text_layer_words = 20;

// Poppler reports problems through one process-wide callback; each thread
// keeps the last message of its own document.
thread_local std::string last_poppler_message;

// Runs on the thread that is using Poppler, so the message lands in that thread's own variable. A
// later message replaces an earlier one.
void keep_poppler_message(const std::string& message, void*) {
    last_poppler_message = message;
}

// The callback is global to Poppler, so it is set once, however many threads open documents.
void route_poppler_messages() {
    static std::once_flag once;
    std::call_once(once, [] { poppler::set_debug_error_function(keep_poppler_message, nullptr); });
}

std::string poppler_failure(std::string_view fallback) {
    std::string message =
        last_poppler_message.empty() ? std::string(fallback) : std::move(last_poppler_message);
    // A moved-from string has an unspecified value, so it is cleared explicitly to keep this
    // message out of the next failure.
    last_poppler_message.clear();
    return message;
}

// The number of maximal runs of characters that are not Unicode white space.
std::size_t count_words(std::string_view text) {
    // Walks byte by byte outside white space; a multi-byte character stays within its word because
    // only white space ends a run. "ab  c" gives 2.
    std::size_t words = 0;
    bool in_word = false;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t space = white_space_length(text, pos);
        if (space == 0 && !in_word) ++words;
        in_word = space == 0;
        pos += space == 0 ? 1 : space;
    }
    return words;
}

// The page texts, each trimmed, with a page marker before every page but the
// first; pages are the pieces between form feeds, empty ones included.
std::pair<std::string, std::size_t> join_pages(std::string_view layer) {
    std::string joined;
    joined.reserve(layer.size());
    std::size_t page_count = 0;
    while (true) {
        const std::size_t form_feed = layer.find('\f');
        // Counted before the search result is checked, so the last piece counts too: "A\f\fB" is
        // three pages with an empty second one, and an empty layer is one page.
        ++page_count;
        if (page_count > 1) {
            joined += ' ';
            joined += page_break_marker(PageKind::page, page_count);
            joined += ' ';
        }
        // Without a form feed, substr gets npos as its length and takes all the rest.
        joined += trim_white_space(layer.substr(0, form_feed));
        if (form_feed == std::string_view::npos) break;
        layer.remove_prefix(form_feed + 1);
    }
    return {std::move(joined), page_count};
}

}  // namespace

Result<std::unique_ptr<poppler::document>> open_pdf_document(std::string_view bytes) {
    // Poppler takes the length as an int, so a larger size would be mangled by the cast below.
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        return fail("the document is larger than 2 GiB");
    }
    route_poppler_messages();
    // An earlier document on this thread may have left a message, which would otherwise be
    // reported as the reason for this failure.
    last_poppler_message.clear();
    std::unique_ptr<poppler::document> document(
        poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
    if (!document) return fail(damaged(Error(poppler_failure("not a readable PDF document"))));
    // A document that needs a password still loads, but locked, so a null check alone would let it
    // through.
    if (document->is_locked()) return fail(refusal(password_protected));
    return document;
}

Result<std::string> pdf_document_text(std::string_view bytes) {
    auto document = open_pdf_document(bytes);
    if (!document) return fail(document.error());
    std::string text;
    const int page_count = (*document)->pages();
    for (int index = 0; index < page_count; ++index) {
        // The separator is added even around pages without text, so the number of pages can be
        // recovered from the string alone.
        if (index > 0) text += '\f';
        std::unique_ptr<poppler::page> page((*document)->create_page(index));
        if (!page) return fail("page {} cannot be read", index + 1);
        // Reading order, column by column, without the blanks that imitate the layout.
        const poppler::byte_array utf8 =
            page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
        // The byte array has no terminating null, so its size must be passed along.
        std::string_view page_text(utf8.data(), utf8.size());
        // Poppler ends each page's text with its own page break.
        if (page_text.ends_with('\f')) page_text.remove_suffix(1);
        text += page_text;
    }
    return text;
}

Result<ExtractedContent> extract_pdf(const std::filesystem::path& path,
                                     platform::OcrEngineFactory& engines,
                                     const runtime::CancelFlag& cancel) {
    const auto bytes = platform::read_whole_file(path);
    if (!bytes) return fail(bytes.error());
    auto layer = pdf_document_text(*bytes);
    if (!layer) return fail(in_context(layer.error(), "PDF text extraction failed"));

    auto [text, page_count] = join_pages(*layer);
    nlohmann::json metadata = {{"type", "pdf"}, {"page_count", page_count}};

    const std::size_t words = count_words(text);
    if (words < min_text_layer_words) {
        log::console(
            fmt::format("PDF has very little text ({} words, {} pages) \u2014 trying OCR: {}",
                        words, page_count, utf8::path_to_display(path)));
        // OCR reads and opens the file anew from its path; nothing of the text layer is passed on.
        auto recognised = ocr_pdf_file(path, engines, cancel);
        if (!recognised) {
            log::console("PDF OCR failed: " + recognised.error().message());
        } else if (!trim_white_space(recognised->text).empty()) {
            // Logged before the text is moved out on the next line, after which its size would no
            // longer be reliable.
            log::console(fmt::format("PDF OCR extracted {} chars, {} word positions",
                                     recognised->text.size(), recognised->words.size()));
            // The OCR text replaces the layer entirely and brings its own page markers.
            // `page_count` still counts all the document's pages, though OCR stops at its page
            // limit.
            text = std::move(recognised->text);
            metadata["ocr"] = true;
            metadata["ocr_words"] = ocr_words_to_json(recognised->words);
        }
    }
    return ExtractedContent{std::string(trim_white_space(text)), std::move(metadata)};
}

}  // namespace app_lib::indexer::extractor
