// Every text the language model reads: the fixed instructions, rendered with the
// caller's data in the ChatML turn format; the cleaning of extracted file text
// before it enters a prompt, and the parsing of the rename reply into names.
// Pure functions.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "search/records.h"

namespace app_lib::llm {

enum class PromptRole : std::uint8_t { system = 0, user = 1, assistant = 2 };

// "system", "user" or "assistant".
std::string_view role_name(PromptRole role);

struct PromptTurn {
    PromptRole role = PromptRole::user;
    std::string content;
};

// One numbered source of the answer prompt.
struct AnswerExcerpt {
    std::string filename;
    std::uint32_t n = 0;  // the citation number, from 1
    std::string text;
};

// The one-sentence summary's system instruction.
extern const std::string_view kSummaryInstruction;

std::string build_chatml_prompt(std::span<const PromptTurn> turns);
std::string build_hyde_prompt(std::string_view query);
std::string build_rename_prompt(std::string_view current_name, std::string_view extension,
                                std::string_view file_text);
std::string build_followups_prompt(std::string_view question, std::string_view answer);
std::string build_answer_prompt(std::span<const PromptTurn> history, std::string_view question,
                                std::span<const AnswerExcerpt> excerpts,
                                std::span<const std::string> pinned_file_names);
// One excerpt per result, numbered from 1 in the results' order.
std::vector<AnswerExcerpt> build_answer_excerpts(std::span<const search::SearchResult> results);

// The content lines of extracted text without the file header, labels and the
// captioner's artefact words, joined as sentences and cut to 1500 bytes (then
// followed by "…").
std::string clean_text_for_prompt(std::string_view text);

// Up to 5 distinct file names from the model's numbered reply, without the
// extension, the current name or generic words.
std::vector<std::string> parse_rename_suggestions(std::string_view reply,
                                                  std::string_view extension,
                                                  std::string_view current_stem);

}  // namespace app_lib::llm
