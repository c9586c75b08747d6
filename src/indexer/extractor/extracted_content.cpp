/*
 * Builds the marker that opens a unit of extracted text: kind_label supplies the word and its
 * colon, and page_break_marker puts it and the number between two byte-order marks.
 */
#include "indexer/extractor/extracted_content.h"

#include <fmt/format.h>

namespace app_lib::indexer::extractor {
namespace {

std::string_view kind_label(PageKind kind) {
    switch (kind) {
        case PageKind::page:
            return "page:";
        case PageKind::slide:
            return "slide:";
        case PageKind::sheet:
            return "sheet:";
        case PageKind::section:
            return "section:";
        case PageKind::chapter:
            return "chapter:";
    }
    // Reached only by a value outside the enumerators.
    return "page:";
}

}  // namespace

std::string page_break_marker(PageKind kind, std::uint64_t number) {
    return fmt::format("\xEF\xBB\xBF<<PAGE_BREAK:{}{}>>\xEF\xBB\xBF", kind_label(kind), number);
}

}  // namespace app_lib::indexer::extractor
