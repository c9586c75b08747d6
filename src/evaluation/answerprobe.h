// answerprobe: shows what the answer pipeline does with a question — one
// given on the command line, a fixed batch of ten, or three fixed
// conversations of three turns in which every turn carries the conversation
// so far — printing each question's trace and optionally saving the log.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "evaluation/command_line.h"
#include "evaluation/startup.h"

namespace app_lib::evaluation {

struct ProbeOptions {
    std::string profile = "balanced";
    std::optional<std::string> query;
    std::optional<std::filesystem::path> save;
    bool batch = false;
    bool chunks_only = false;
    bool conversations = false;
};

struct ProbeConversation {
    std::string_view name;
    std::array<std::string_view, 3> turns;
};

extern const std::array<std::string_view, 10> batch_queries;
extern const std::array<ProbeConversation, 3> probe_conversations;

inline constexpr std::string_view kProbeUsage =
    "usage: answerprobe [--batch | --conversations | <query>] [--chunks-only] [--save <file>] "
    "[--profile lite|balanced|max]";

std::variant<ProbeOptions, ShowUsage> parse_probe_options(std::span<const std::string> args);

// 0 after a run (also when questions failed) or the usage, 2 when there is
// nothing to do, 1 when the start-up fails or the log cannot be saved.
int answerprobe_main(std::span<const std::string> args, const ToolEnvironment& env);

}  // namespace app_lib::evaluation
