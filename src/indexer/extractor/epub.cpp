// epub: the chapters are the entries that the package document's manifest
// lists as XHTML or HTML (whatever their names end in), else the entries
// ending in ".html", ".xhtml" or ".htm" (exact case); either way in the
// order of the archive. Unreadable entries give what could be read of them,
// or nothing. A book whose chapters are encrypted (META-INF/encryption.xml,
// as copy protection writes it) is refused as copy-protected.
#include "indexer/extractor/epub.h"

#include <charconv>
#include <set>
#include <vector>

#include <pugixml.hpp>

#include "indexer/extractor/refusal.h"
#include "indexer/extractor/xml_text.h"
#include "indexer/extractor/zip_archive.h"

namespace app_lib::indexer::extractor {
namespace {

bool has_chapter_name(std::string_view name) {
    return name.ends_with(".html") || name.ends_with(".xhtml") || name.ends_with(".htm");
}

std::string_view local_name(const pugi::xml_node& node) {
    std::string_view name = node.name();
    const std::size_t colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The part parsed, or an empty document when it is missing or not XML.
pugi::xml_document load_part(ZipArchive& archive, std::string_view name) {
    pugi::xml_document document;
    if (auto entry = archive.open_entry(name)) {
        if (auto xml = entry->read_text_salvaging()) document.load_string(xml->c_str());
    }
    return document;
}

// Every element named `name` (without its prefix) below `root`.
std::vector<pugi::xml_node> elements(pugi::xml_node root, std::string_view name) {
    struct Walker : pugi::xml_tree_walker {
        std::string_view wanted;
        std::vector<pugi::xml_node> found;
        bool for_each(pugi::xml_node& node) override {
            if (node.type() == pugi::node_element && local_name(node) == wanted) {
                found.push_back(node);
            }
            return true;
        }
    } walker;
    walker.wanted = name;
    root.traverse(walker);
    return std::move(walker.found);
}

// A reference in a package, percent-escaped and relative to `base`, as an
// entry name.
std::string entry_name(std::string_view base, std::string_view href) {
    std::string name(base);
    for (std::size_t i = 0; i < href.size(); ++i) {
        unsigned char byte = 0;
        if (href[i] == '%' && i + 2 < href.size() &&
            std::from_chars(href.data() + i + 1, href.data() + i + 3, byte, 16).ptr ==
                href.data() + i + 3) {
            name += static_cast<char>(byte);
            i += 2;
        } else {
            name += href[i];
        }
    }
    return name;
}

// The entries the package document's manifest lists as chapters; empty when
// the book has no readable package document.
std::set<std::string> manifest_chapters(ZipArchive& archive) {
    std::set<std::string> chapters;
    const pugi::xml_document container = load_part(archive, "META-INF/container.xml");
    for (const pugi::xml_node& rootfile : elements(container, "rootfile")) {
        const std::string_view path = rootfile.attribute("full-path").value();
        const std::size_t slash = path.rfind('/');
        const std::string_view base =
            slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
        const pugi::xml_document package = load_part(archive, path);
        for (const pugi::xml_node& item : elements(package, "item")) {
            const std::string_view type = item.attribute("media-type").value();
            if (type == "application/xhtml+xml" || type == "text/html") {
                chapters.insert(entry_name(base, item.attribute("href").value()));
            }
        }
    }
    return chapters;
}

// Fonts are obfuscated, not protected; any other algorithm encrypts content.
bool is_font_obfuscation(std::string_view algorithm) {
    return algorithm == "http://www.idpf.org/2008/embedding" ||
           algorithm == "http://ns.adobe.com/pdf/enc#RC";
}

bool chapters_encrypted(ZipArchive& archive, const std::set<std::string>& chapters) {
    const pugi::xml_document encryption = load_part(archive, "META-INF/encryption.xml");
    for (const pugi::xml_node& data : elements(encryption, "EncryptedData")) {
        const auto methods = elements(data, "EncryptionMethod");
        const auto references = elements(data, "CipherReference");
        if (methods.empty() || references.empty()) continue;
        if (is_font_obfuscation(methods.front().attribute("Algorithm").value())) continue;
        const std::string name = entry_name("", references.front().attribute("URI").value());
        if (chapters.contains(name) || (chapters.empty() && has_chapter_name(name))) return true;
    }
    return false;
}

}  // namespace

Result<ExtractedContent> extract_epub(const std::filesystem::path& path) {
    auto archive = open_zip_file(path, "Failed to open EPUB as ZIP");
    if (!archive) return fail(archive.error());
    const std::set<std::string> chapters = manifest_chapters(*archive);
    if (chapters_encrypted(*archive, chapters)) return fail(refusal(copy_protected));

    std::string text;
    std::uint64_t chapter_count = 0;
    for (std::uint64_t index = 0, count = archive->entry_count(); index < count; ++index) {
        const std::string name = archive->entry_name(index);
        if (chapters.empty() ? !has_chapter_name(name) : !chapters.contains(name)) continue;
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
