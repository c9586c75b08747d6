// The text work around the language model's small jobs: the follow-up
// questions kept from a reply, and what the rename suggestions are asked from.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "db/rows.h"

namespace app_lib::commands {

// At most three lines of the reply, each stripped of quotes, bullets and a
// one-digit number, and 6 to 119 bytes long; in reply order.
std::vector<std::string> followup_questions(std::string_view reply);

// The first two chunks' texts, each followed by a newline, cut to at most
// 1500 bytes at a character boundary.
std::string rename_content_sample(const std::vector<db::ChunkRow>& chunks);

// The file name without "." and the extension (as stored, or lower-cased).
std::string current_base_name(const db::FileRow& file);

}  // namespace app_lib::commands
