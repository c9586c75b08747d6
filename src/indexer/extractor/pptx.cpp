// pptx: ppt/slides/slide1.xml, slide2.xml, ... in numeric order until the
// first number that is missing or does not open.
#include "indexer/extractor/pptx.h"

#include <fmt/format.h>

#include "indexer/extractor/xml_text.h"
#include "indexer/extractor/zip_archive.h"

namespace app_lib::indexer::extractor {

Result<ExtractedContent> extract_pptx(const std::filesystem::path& path) {
    auto archive = open_zip_file(path, "Failed to open PPTX as ZIP");
    if (!archive) return fail(archive.error());

    std::string text;
    std::uint64_t slide_count = 0;
    for (std::uint64_t number = 1;; ++number) {
        auto entry = archive->open_entry(fmt::format("ppt/slides/slide{}.xml", number));
        if (!entry) break;
        auto xml = entry->read_text();
        if (!xml) return fail(xml.error());
        std::string slide_text = xml_to_text(*xml, presentation_markup);
        ++slide_count;
        if (slide_text.empty()) continue;
        if (!text.empty()) text += "\n\n";
        text += page_break_marker(PageKind::slide, number);
        text += ' ';
        text += slide_text;
    }
    return ExtractedContent{std::move(text),
                            nlohmann::json{{"type", "pptx"}, {"slide_count", slide_count}}};
}

}  // namespace app_lib::indexer::extractor
