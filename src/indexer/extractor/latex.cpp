// LaTeX: a heading line is one that, trimmed, starts with one of the four
// sectioning commands followed directly by its brace.
#include "indexer/extractor/latex.h"

#include "indexer/extractor/text_file.h"

namespace app_lib::indexer::extractor {
namespace {

bool is_heading(std::string_view line) {
    std::string_view trimmed = trim_white_space(line);
    for (std::string_view command : {"\\part{", "\\chapter{", "\\section{", "\\subsection{"}) {
        if (trimmed.starts_with(command)) return true;
    }
    return false;
}

}  // namespace

Result<ExtractedContent> extract_latex(const std::filesystem::path& path) {
    auto source = read_text_file(path);
    if (!source) return fail(source.error());

    std::string text;
    text.reserve(source->size() + source->size() / 16);
    std::uint64_t section_count = 0;
    for (std::string_view line : split_lines(*source)) {
        if (is_heading(line)) {
            ++section_count;
            text += ' ';
            text += page_break_marker(PageKind::section, section_count);
            text += ' ';
        }
        text += line;
        text += '\n';
    }
    return ExtractedContent{std::move(text),
                            nlohmann::json{{"type", "latex"}, {"section_count", section_count}}};
}

}  // namespace app_lib::indexer::extractor
