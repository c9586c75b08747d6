// PDF files drawn with cairo for tests: pages with a real text layer, and
// scanned pages whose text exists only as pixels.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace app_lib::test {

// One A4 page per entry, its lines (split at line feeds) drawn as text; an
// empty entry gives a blank page.
void write_text_pdf(const std::filesystem::path& path, const std::vector<std::string>& pages);

// Like write_text_pdf, but every page is a picture of its text: large, clear
// lettering that OCR reads easily and no text layer at all.
void write_scanned_pdf(const std::filesystem::path& path, const std::vector<std::string>& pages);

// `page_count` blank pages of one square inch each: quick to render.
void write_blank_pdf(const std::filesystem::path& path, int page_count);

}  // namespace app_lib::test
