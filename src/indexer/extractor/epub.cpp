// epub: entries ending in ".html", ".xhtml" or ".htm" (exact case) are the
// chapters; unreadable entries give what could be read of them, or nothing.
#include "indexer/extractor/epub.h"

#include "indexer/extractor/xml_text.h"
#include "indexer/extractor/zip_archive.h"

namespace app_lib::indexer::extractor {
namespace {

bool is_chapter_document(std::string_view name) {
    return name.ends_with(".html") || name.ends_with(".xhtml") || name.ends_with(".htm");
}

}  // namespace

Result<ExtractedContent> extract_epub(const std::filesystem::path& path) {
    auto archive = open_zip_file(path, "Failed to open EPUB as ZIP");
    if (!archive) return fail(archive.error());

    std::string text;
    std::uint64_t chapter_count = 0;
    for (std::uint64_t index = 0, count = archive->entry_count(); index < count; ++index) {
        if (!is_chapter_document(archive->entry_name(index))) continue;
        auto entry = archive->open_entry(index);
        if (!entry) continue;
        auto xml = entry->read_text_salvaging();
        if (!xml) return fail(xml.error());
        std::string chapter_text = xml_to_text(*xml, html_markup);
        if (chapter_text.empty()) continue;
        ++chapter_count;
        if (!text.empty()) text += "\n\n";
        text += page_break_marker(PageKind::chapter, chapter_count);
        text += ' ';
        text += chapter_text;
    }
    return ExtractedContent{std::move(text),
                            nlohmann::json{{"type", "epub"}, {"chapter_count", chapter_count}}};
}

}  // namespace app_lib::indexer::extractor
