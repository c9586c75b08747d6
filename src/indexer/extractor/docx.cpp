// docx: word/document.xml split at "<w:sectPr", docProps/app.xml for the word
// count and docProps/core.xml for the author.
#include "indexer/extractor/docx.h"

#include <charconv>
#include <limits>
#include <optional>

#include "indexer/extractor/text_file.h"
#include "indexer/extractor/xml_text.h"
#include "indexer/extractor/zip_archive.h"

namespace app_lib::indexer::extractor {
namespace {

constexpr std::string_view section_properties_tag = "<w:sectPr";

// The pieces between the section-properties elements, each converted on its
// own (every piece after the first starts with the element that cut it), with
// the marker of section n between piece n and piece n + 1.
std::string body_text(std::string_view xml) {
    std::string text;
    text.reserve(xml.size() / 2);
    std::size_t piece_start = 0;
    for (std::uint64_t section = 0;; ++section) {
        std::size_t search_from = section == 0 ? 0 : piece_start + section_properties_tag.size();
        std::size_t next = xml.find(section_properties_tag, search_from);
        std::size_t piece_end = next == std::string_view::npos ? xml.size() : next;
        if (section > 0) {
            text += ' ';
            text += page_break_marker(PageKind::section, section);
            text += ' ';
        }
        text +=
            xml_to_text(xml.substr(piece_start, piece_end - piece_start), word_processing_markup);
        if (next == std::string_view::npos) break;
        piece_start = next;
    }
    return std::string(trim_white_space(text));
}

// An optional sign and at least one digit, nothing else, within 64 bits.
std::optional<std::int64_t> parse_decimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || text.front() == '-' || text.front() == '+') return std::nullopt;
    std::uint64_t magnitude = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    constexpr std::uint64_t max_positive = std::numeric_limits<std::int64_t>::max();
    if (!negative && magnitude > max_positive) return std::nullopt;
    if (negative && magnitude > max_positive + 1) return std::nullopt;
    return negative ? static_cast<std::int64_t>(0 - magnitude)
                    : static_cast<std::int64_t>(magnitude);
}

// The text of a part, nothing when the part is missing or does not open, or
// the read error of a part that opens but cannot be read.
Result<std::optional<std::string>> read_optional_part(ZipArchive& archive, std::string_view name) {
    auto entry = archive.open_entry(name);
    if (!entry) return std::optional<std::string>();
    auto text = entry->read_text();
    if (!text) return fail(text.error());
    return std::optional<std::string>(std::move(*text));
}

}  // namespace

Result<ExtractedContent> extract_docx(const std::filesystem::path& path) {
    auto archive = open_zip_file(path, "Failed to open DOCX as ZIP");
    if (!archive) return fail(archive.error());

    ExtractedContent content;
    content.metadata = nlohmann::json{{"type", "docx"}};

    auto body = read_optional_part(*archive, "word/document.xml");
    if (!body) return fail(body.error());
    if (*body) content.text = body_text(**body);

    auto app = read_optional_part(*archive, "docProps/app.xml");
    if (!app) return fail(app.error());
    if (*app) {
        auto words = xml_element_text(**app, "Words");
        if (auto count = words ? parse_decimal(*words) : std::nullopt) {
            (*content.metadata)["word_count"] = *count;
        }
    }

    auto core = read_optional_part(*archive, "docProps/core.xml");
    if (!core) return fail(core.error());
    if (*core) {
        if (auto author = xml_element_text(**core, "dc:creator")) {
            (*content.metadata)["author"] = std::move(*author);
        }
    }
    return content;
}

}  // namespace app_lib::indexer::extractor
