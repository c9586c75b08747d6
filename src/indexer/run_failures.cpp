/*
 * Collects what went wrong in a run and words it twice: summary() for a readable line, or nothing
 * when all went well, and counts() for a short tally. Failures are sorted as they arrive into
 * unreadable files, files not stored and vectors not saved. Disk-full errors are recognised by
 * their text and given one common wording, which also decides whether the summary promises that
 * indexing goes on.
 */
#include "indexer/run_failures.h"

#include <cctype>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace app_lib::indexer {
namespace {

constexpr std::size_t kNamedFiles = 5;
constexpr std::string_view kDiskFull = "the disk is full";

std::string files(std::uint64_t count) {
    return fmt::format("{} file{}", count, count == 1 ? "" : "s");
}

}  // namespace

// Looks for the texts anywhere in the error, so a message with words around them still matches. An
// exhausted disk quota (EDQUOT) counts as a full disk.
bool is_disk_full(std::string_view error) {
    // SQLite's text for SQLITE_FULL, which it also gives when a write meets ENOSPC.
    static const std::string kTexts[] = {"database or disk is full",
                                         std::generic_category().message(ENOSPC),
                                         std::generic_category().message(EDQUOT)};
    for (const std::string& text : kTexts) {
        if (error.find(text) != std::string_view::npos) return true;
    }
    return false;
}

std::string failure_cause(std::string_view error) {
    return std::string(is_disk_full(error) ? kDiskFull : error);
}

void RunFailures::Files::add(const std::string& path_text) {
    ++count;
    // Only the first five paths are kept while all are counted, so list() shows seven files as
    // five names "and 2 more".
    if (named.size() < kNamedFiles) named.push_back(path_text);
}

std::string RunFailures::Files::list() const {
    std::string text = fmt::format("{}", fmt::join(named, ", "));
    if (count > named.size()) text += fmt::format(" and {} more", count - named.size());
    return text;
}

void RunFailures::unreadable(const std::string& path_text) {
    unreadable_.add(path_text);
}

void RunFailures::not_stored(const std::string& path_text, std::string_view error) {
    not_stored_.add(path_text);
    // The first cause is the one reported; later ones only matter through the flag below, which
    // stays set once any store failed for a reason other than room.
    if (!store_cause_) store_cause_ = failure_cause(error);
    if (!is_disk_full(error)) stores_failed_otherwise_ = true;
}

void RunFailures::vectors_saved(const Status& saved) {
    if (saved) {
        // The newest save decides: one that succeeds clears the failure of an earlier one.
        vectors_not_saved_.reset();
    } else {
        vectors_not_saved_ = saved.error().message();
    }
}

// A single store or a last vector save that failed for another reason makes this false, since
// freeing room would not cure it.
bool RunFailures::only_for_want_of_room() const {
    return anything_not_stored() && !stores_failed_otherwise_ &&
           (!vectors_not_saved_ || is_disk_full(*vectors_not_saved_));
}

std::optional<std::string> RunFailures::summary() const {
    std::vector<std::string> parts;
    if (unreadable_.count > 0)
        parts.push_back(
            fmt::format("{} could not be read: {}", files(unreadable_.count), unreadable_.list()));
    // store_cause_ is set whenever this count rises, so it can be read here.
    if (not_stored_.count > 0)
        parts.push_back(
            fmt::format("{} could not be stored: {}", files(not_stored_.count), *store_cause_));
    if (vectors_not_saved_)
        parts.push_back("the vectors could not be saved: " + failure_cause(*vectors_not_saved_));
    if (only_for_want_of_room()) parts.push_back("indexing goes on once the disk has room");
    if (parts.empty()) return std::nullopt;
    std::string line = fmt::format("{}", fmt::join(parts, "; "));
    // The line is not empty here, as parts is not. toupper is undefined for negative values, hence
    // the cast; a line that starts with a count stays as it is, while "the vectors" becomes "The
    // vectors".
    line.front() = static_cast<char>(std::toupper(static_cast<unsigned char>(line.front())));
    return line;
}

std::string RunFailures::counts() const {
    std::string text = fmt::format("{} failed to extract", unreadable_.count);
    if (not_stored_.count > 0)
        text += fmt::format(", {} not stored ({})", not_stored_.count, *store_cause_);
    if (vectors_not_saved_)
        text += fmt::format(", vectors not saved ({})", failure_cause(*vectors_not_saved_));
    return text;
}

}  // namespace app_lib::indexer
