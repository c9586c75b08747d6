#include "indexer/extractor/refusal.h"

#include <fmt/format.h>

namespace app_lib::indexer::extractor {

Error refusal(std::string_view cause, std::string_view detail) {
    if (detail.empty()) return Error(std::string(cause));
    return Error(fmt::format("{} ({})", cause, detail));
}

namespace {

constexpr std::string_view causes[] = {damaged_or_incomplete, password_protected, copy_protected};

bool is_refusal(const std::string& message) {
    for (std::string_view cause : causes) {
        if (message.starts_with(cause)) return true;
    }
    return false;
}

}  // namespace

Error damaged(const Error& detail) {
    if (is_refusal(detail.message())) return detail;
    return refusal(damaged_or_incomplete, detail.message());
}

Error in_context(const Error& error, std::string_view what) {
    const std::string& message = error.message();
    for (std::string_view cause : causes) {
        if (message == cause) return error;
        if (message.starts_with(cause) && message.substr(cause.size()).starts_with(" (") &&
            message.ends_with(')')) {
            const std::string_view detail = std::string_view(message).substr(
                cause.size() + 2, message.size() - cause.size() - 3);
            return refusal(cause, fmt::format("{}: {}", what, detail));
        }
    }
    return error.context(what);
}

}  // namespace app_lib::indexer::extractor
