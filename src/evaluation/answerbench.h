// answerbench: grades the question-answering pipeline and the search modes on
// a random sample of the index's files (the sampling plan). Every question of
// every sampled file is (a) answered with that file pinned as the search
// scope, unless --no-llm, and (b) its search query run in the four modes,
// recording the file's rank. Writes one Markdown report.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "evaluation/command_line.h"
#include "evaluation/startup.h"

namespace app_lib::evaluation {

struct AnswerOptions {
    std::uint64_t per = 3;
    std::filesystem::path out;
    bool no_llm = false;
    std::string profile = "balanced";
    // Makes the sample the same on every run over the same index.
    std::optional<std::uint64_t> seed;
};

inline constexpr std::string_view kAnswerUsage =
    "usage: answerbench [--per N] [--out FILE] [--no-llm] [--profile lite|balanced|max] "
    "[--seed N]";

// The report goes to the system's temporary folder unless --out names a path.
std::variant<AnswerOptions, ShowUsage> parse_answer_options(std::span<const std::string> args);

int answerbench_main(std::span<const std::string> args, const ToolEnvironment& env);

}  // namespace app_lib::evaluation
