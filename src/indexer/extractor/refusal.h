// Why a file cannot be read, said so that a person knows what it means: the
// cause in words first, the reader's own text after it as the detail, e.g.
// "the file is damaged or incomplete (Failed to open DOCX as ZIP: Not a zip
// archive)". The extractors refuse with these; the Index view lists them.
#pragma once

#include <string_view>

#include "lib/error.h"

namespace app_lib::indexer::extractor {

inline constexpr std::string_view damaged_or_incomplete = "the file is damaged or incomplete";
// No password is ever asked for, so an encrypted file's content cannot be read.
inline constexpr std::string_view password_protected = "the file is protected by a password";
inline constexpr std::string_view copy_protected = "the file is copy-protected";

// "<cause> (<detail>)", or the cause alone for an empty detail.
Error refusal(std::string_view cause, std::string_view detail = {});

// refusal(damaged_or_incomplete, the reader's error); an error that is a
// refusal already stays as it is.
Error damaged(const Error& detail);

// `error` with `what` as its context: inside a refusal's detail, so that the
// cause stays first (a bare cause stays as it is); before any other error.
Error in_context(const Error& error, std::string_view what);

}  // namespace app_lib::indexer::extractor
