#include "indexer/extractor/pdf.h"

#include <cerrno>
#include <fstream>
#include <mutex>
#include <string_view>
#include <system_error>

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>

#include "lib/log.h"

namespace app_lib::indexer::extractor {
namespace {

// Poppler reports problems through one process-wide callback; each thread
// keeps the last message of its own document.
thread_local std::string last_poppler_message;

void keep_poppler_message(const std::string& message, void*) { last_poppler_message = message; }

void route_poppler_messages() {
    static std::once_flag once;
    std::call_once(once, [] { poppler::set_debug_error_function(keep_poppler_message, nullptr); });
}

std::string poppler_failure(std::string_view fallback) {
    std::string message = last_poppler_message.empty() ? std::string(fallback)
                                                       : std::move(last_poppler_message);
    last_poppler_message.clear();
    return message;
}

}  // namespace

Result<std::vector<char>> read_file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(std::system_category().message(errno));
    std::vector<char> bytes(std::istreambuf_iterator<char>(in), {});
    if (in.bad()) return fail(std::system_category().message(errno));
    return bytes;
}

Result<std::unique_ptr<poppler::document>> open_pdf_document(std::vector<char> bytes) {
    route_poppler_messages();
    last_poppler_message.clear();
    std::unique_ptr<poppler::document> document(poppler::document::load_from_data(&bytes));
    if (!document) return fail(poppler_failure("not a readable PDF document"));
    if (document->is_locked()) return fail("the document is encrypted");
    return document;
}

Result<std::string> pdf_document_text(std::vector<char> bytes) {
    auto document = open_pdf_document(std::move(bytes));
    if (!document) return fail(document.error());
    std::string text;
    const int page_count = (*document)->pages();
    for (int index = 0; index < page_count; ++index) {
        if (index > 0) text += '\f';
        std::unique_ptr<poppler::page> page((*document)->create_page(index));
        if (!page) return fail("page {} cannot be read", index + 1);
        const poppler::byte_array utf8 = page->text().to_utf8();
        text.append(utf8.data(), utf8.size());
    }
    return text;
}

Result<ExtractedContent> extract_pdf(const std::filesystem::path& path,
                                     const runtime::CancelFlag& cancel) {
    (void)cancel;  // used once the OCR fallback is wired in
    auto bytes = read_file_bytes(path);
    if (!bytes) return fail(bytes.error());
    auto layer = pdf_document_text(std::move(*bytes));
    if (!layer) return fail(layer.error().context("PDF text extraction failed"));

    std::string joined;
    std::size_t page_count = 0;
    std::string_view rest = *layer;
    while (true) {
        const std::size_t form_feed = rest.find('\f');
        const std::string_view piece = rest.substr(0, form_feed);
        ++page_count;
        if (page_count > 1) {
            joined += ' ';
            joined += page_break_marker(PageKind::page, page_count);
            joined += ' ';
        }
        joined += piece;
        if (form_feed == std::string_view::npos) break;
        rest.remove_prefix(form_feed + 1);
    }

    nlohmann::json metadata = {{"type", "pdf"}, {"page_count", page_count}};
    return ExtractedContent{joined, std::move(metadata)};
}

}  // namespace app_lib::indexer::extractor
