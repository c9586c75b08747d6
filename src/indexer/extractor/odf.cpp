// OpenDocument: content.xml turned into text; a missing content part is empty
// text, an encrypted one a refusal.
#include "indexer/extractor/odf.h"

#include "indexer/extractor/refusal.h"
#include "indexer/extractor/xml_text.h"
#include "indexer/extractor/zip_archive.h"

namespace app_lib::indexer::extractor {
namespace {

// A document saved with a password keeps its parts encrypted, and its
// manifest holds the encryption data of each.
bool is_encrypted(ZipArchive& archive) {
    auto manifest = archive.open_entry("META-INF/manifest.xml");
    if (!manifest) return false;
    auto xml = manifest->read_text();
    return xml && xml->find("encryption-data") != std::string::npos;
}

}  // namespace

Result<ExtractedContent> extract_odf(const std::filesystem::path& path) {
    auto archive = open_zip_file(path, "Failed to open ODF as ZIP");
    if (!archive) return fail(archive.error());
    if (is_encrypted(*archive)) return fail(refusal(password_protected));

    std::string text;
    if (auto entry = archive->open_entry("content.xml")) {
        auto xml = entry->read_text();
        if (!xml) return fail(xml.error());
        text = xml_to_text(*xml, open_document_markup);
    }
    return ExtractedContent{std::move(text), nlohmann::json{{"type", "odf"}}};
}

}  // namespace app_lib::indexer::extractor
