// Error values of the whole core: every operation that can fail returns Result<T>.
// An Error is one plain English text; context is prepended as "what failed: inner".
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace app_lib {

class Error {
  public:
    Error() = default;
    explicit Error(std::string message) : message_(std::move(message)) {}

    const std::string& message() const { return message_; }

    // "what failed: inner error"
    Error context(std::string_view what) const {
        return Error(fmt::format("{}: {}", what, message_));
    }

    friend bool operator==(const Error&, const Error&) = default;

  private:
    std::string message_;
};

template <typename T>
using Result = std::expected<T, Error>;

using Status = Result<void>;

inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected(Error(std::move(message)));
}

template <typename... Args>
std::unexpected<Error> fail(fmt::format_string<Args...> format, Args&&... args) {
    return std::unexpected(Error(fmt::format(format, std::forward<Args>(args)...)));
}

inline std::unexpected<Error> fail(Error error) {
    return std::unexpected(std::move(error));
}

// Adds context to the error of a failed result and passes a success through.
template <typename T>
Result<T> with_context(Result<T> result, std::string_view what) {
    if (!result) return std::unexpected(result.error().context(what));
    return result;
}

}  // namespace app_lib
