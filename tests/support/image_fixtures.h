// Image files for tests: photos with EXIF fields written in code, and PNGs of
// large, clear text for OCR.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace app_lib::test {

// A small grey image without any metadata, in the format its extension names
// (jpg, tif, png, ...).
void write_plain_image(const std::filesystem::path& path);

// Writes EXIF fields into an existing image, each an Exiv2 key
// ("Exif.Image.Model") and its value in Exiv2's text form for the key's
// standard type ("35/1 39/1 5766/100" for a coordinate).
void write_exif(const std::filesystem::path& path,
                const std::vector<std::pair<std::string, std::string>>& fields);

// A white PNG of `width` x `height` pixels with the lines of `text` in black,
// 48 pixels high.
void write_text_png(const std::filesystem::path& path, const std::string& text, int width,
                    int height);

}  // namespace app_lib::test
