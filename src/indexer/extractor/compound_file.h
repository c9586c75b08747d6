// Compound files (the container of Office 97-2003 documents: a small file
// system of sectors, a FAT, a directory and a mini stream for small streams):
// reading one stream out of one, for the legacy workbook reader, and telling
// an encrypted Office Open XML package, which is kept in one.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "lib/error.h"

namespace app_lib::indexer::extractor {

// The bytes of the first stream whose name is one of `names` (ASCII, compared
// without regard to letter case), wherever the file keeps it: in regular
// sectors or in the mini stream, its directory entry in any directory sector.
// Fails for a file that is no compound file, a damaged one, or one without
// such a stream.
Result<std::string> read_compound_stream(std::string_view file,
                                         std::initializer_list<std::string_view> names);

// True for bytes that open with the compound file signature.
bool is_compound_file(std::string_view file);

// True for a compound file holding an encrypted Office Open XML package (the
// form in which docx, xlsx and pptx files are saved with a password).
bool is_encrypted_package(std::string_view file);

}  // namespace app_lib::indexer::extractor
