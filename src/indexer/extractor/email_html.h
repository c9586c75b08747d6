// The readable text of an HTML mail body: what a mail program shows, one line
// per block, without markup, styles or scripts.
#pragma once

#include <string>
#include <string_view>

namespace app_lib::indexer::extractor {

// Drops tags, comments and the content of head, style and script elements;
// block elements and line breaks end lines, table cells are set apart by a
// blank; runs of white space fold into one blank (a no-break space counts as
// one), entities are decoded, and blank lines dropped.
std::string html_to_text(std::string_view html);

}  // namespace app_lib::indexer::extractor
