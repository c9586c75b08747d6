// stylebench: twenty user-style test cases, each a target file of the index
// with a search query and a chat question in the user's own words. Every case
// whose target is in the database is searched in the four modes (the target's
// rank) and, unless --no-llm, asked through the chat's retrieval, rerank and
// answer pipeline without pinning (did the target reach the model, and does
// the answer name it). Writes one Markdown report with the hit rates.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "evaluation/command_line.h"
#include "evaluation/startup.h"

namespace app_lib::evaluation {

struct StyleOptions {
    std::filesystem::path out;
    std::string profile = "balanced";
    bool no_llm = false;
};

struct StyleCase {
    std::int64_t file_id = 0;
    std::string_view hint;  // the target's expected file name, with or without extension
    std::string_view search_query;
    std::string_view ai_question;
};

extern const std::array<StyleCase, 20> style_cases;

inline constexpr std::string_view kStyleUsage =
    "usage: stylebench [--profile lite|balanced|max] [--out FILE] [--no-llm]";

// The options, or the request for the usage. The report goes to the system's
// temporary folder unless --out names a path.
std::variant<StyleOptions, ShowUsage> parse_style_options(std::span<const std::string> args);

// The whole program after the process's start: options, start-up, cases, report.
int stylebench_main(std::span<const std::string> args, const ToolEnvironment& env);

}  // namespace app_lib::evaluation
