/*
 * Converts time points to and from RFC 3339 text and Unix milliseconds, and formats them as local
 * time. The parser moves one position through the text from left to right; its helpers check one
 * piece each and advance only when it fits. Ranges are checked once the whole text has been read,
 * and the offset is then taken off to give UTC.
 */
#include "lib/time.h"

#include <ctime>

#include <fmt/format.h>

namespace app_lib::timefmt {
namespace {

using namespace std::chrono;

// Takes exactly `count` digits, with no sign or space. On failure `pos` and `out` stay unchanged.
bool read_digits(std::string_view text, std::size_t& pos, std::size_t count, int& out) {
    if (pos + count > text.size()) return false;
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        char c = text[pos + i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    out = value;
    pos += count;
    return true;
}

bool expect(std::string_view text, std::size_t& pos, char c) {
    if (pos >= text.size() || text[pos] != c) return false;
    ++pos;
    return true;
}

}  // namespace

std::string format_rfc3339_utc(TimePoint time) {
    // `floor` picks the earlier midnight even before 1970, so the time of day is never negative:
    // one hour before the epoch is day -1 at 23:00, not day 0 at -1:00.
    auto day = floor<days>(time);
    year_month_day date{day};
    hh_mm_ss<nanoseconds> clock{time - day};
    auto nanos = static_cast<std::uint32_t>(clock.subseconds().count());

    std::string fraction;
    // Writes the shortest of no, 3, 6 or 9 digits that loses nothing: 500,000,000 ns gives ".500",
    // 1,500,000 ns gives ".001500", and a whole second gives no fraction.
    if (nanos % 1'000'000 == 0 && nanos != 0) {
        fraction = fmt::format(".{:03}", nanos / 1'000'000);
    } else if (nanos % 1'000 == 0 && nanos != 0) {
        fraction = fmt::format(".{:06}", nanos / 1'000);
    } else if (nanos != 0) {
        fraction = fmt::format(".{:09}", nanos);
    }
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}+00:00", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                       clock.hours().count(), clock.minutes().count(), clock.seconds().count(),
                       fraction);
}

std::string now_rfc3339_utc() {
    return format_rfc3339_utc(Clock::now());
}

Result<TimePoint> parse_rfc3339(std::string_view text) {
    auto invalid = [&] { return fail("invalid RFC 3339 time: '{}'", text); };
    std::size_t pos = 0;
    // Left unset on purpose of the flow below: a failed read returns before any of them is used.
    int y, mo, d, h, mi, s;
    if (!read_digits(text, pos, 4, y) || !expect(text, pos, '-') ||
        !read_digits(text, pos, 2, mo) || !expect(text, pos, '-') ||
        !read_digits(text, pos, 2, d)) {
        return invalid();
    }
    if (pos >= text.size() || (text[pos] != 'T' && text[pos] != 't' && text[pos] != ' '))
        return invalid();
    ++pos;
    if (!read_digits(text, pos, 2, h) || !expect(text, pos, ':') ||
        !read_digits(text, pos, 2, mi) || !expect(text, pos, ':') ||
        !read_digits(text, pos, 2, s)) {
        return invalid();
    }
    std::int64_t nanos = 0;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        std::size_t digits = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            // A tenth digit is refused rather than rounded, as the result counts whole
            // nanoseconds.
            if (digits == 9) return invalid();
            nanos = nanos * 10 + (text[pos] - '0');
            ++digits;
            ++pos;
        }
        if (digits == 0) return invalid();
        // Scales the digits to nanoseconds: ".5" is read as 5 and multiplied by ten eight times,
        // giving 500,000,000.
        for (; digits < 9; ++digits) nanos *= 10;
    }
    int offset_minutes = 0;
    if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
        ++pos;
    } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        int sign = text[pos] == '-' ? -1 : 1;
        ++pos;
        int oh, om;
        if (!read_digits(text, pos, 2, oh) || !expect(text, pos, ':') ||
            !read_digits(text, pos, 2, om) || oh > 23 || om > 59) {
            return invalid();
        }
        offset_minutes = sign * (oh * 60 + om);
    } else {
        return invalid();
    }
    // Anything after the offset makes the text invalid, even a space.
    if (pos != text.size()) return invalid();

    year_month_day date{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    // Two digits can hold up to 99, so the ranges are checked here; `ok()` also refuses days such
    // as 30 February. Second 60 is let through for leap seconds and runs over: 23:59:60 becomes
    // 00:00:00 of the next day.
    if (!date.ok() || h > 23 || mi > 59 || s > 60) return invalid();
    // The offset is subtracted because local time is ahead of UTC by it: 12:00+02:00 is 10:00 UTC.
    TimePoint result = sys_days{date} + hours{h} + minutes{mi} + seconds{s} + nanoseconds{nanos} -
                       minutes{offset_minutes};
    return result;
}

std::string format_local_time(TimePoint time, const char* pattern) {
    const std::time_t seconds = Clock::to_time_t(time_point_cast<Clock::duration>(time));
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[128];
    // `strftime` returns 0 when the result does not fit in the buffer, and the caller then gets an
    // empty string.
    const std::size_t length = std::strftime(text, sizeof text, pattern, &local);
    return std::string(text, length);
}

std::int64_t to_unix_ms(TimePoint time) {
    // The cast cuts toward zero, so 1.5 ms before the epoch gives -1, not -2.
    return duration_cast<milliseconds>(time.time_since_epoch()).count();
}

TimePoint from_unix_ms(std::int64_t ms) {
    return TimePoint{milliseconds{ms}};
}

std::int64_t now_unix_ms() {
    return to_unix_ms(Clock::now());
}

}  // namespace app_lib::timefmt
