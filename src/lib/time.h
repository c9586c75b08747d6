// RFC 3339 time stamps as the database stores them (UTC, "+00:00", 0/3/6/9
// fraction digits so that text order is time order), local times for people
// to read, and epoch milliseconds.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/error.h"

namespace app_lib::timefmt {

using Clock = std::chrono::system_clock;
using TimePoint = std::chrono::time_point<Clock, std::chrono::nanoseconds>;

// "2026-12-17T19:28:15+00:00", "...15.500+00:00", "...15.000001+00:00".
std::string format_rfc3339_utc(TimePoint time);
std::string now_rfc3339_utc();

// Accepts "Z" or a numeric offset and 0 to 9 fraction digits.
Result<TimePoint> parse_rfc3339(std::string_view text);

// The time in the local time zone through a strftime pattern ("%Y-%m-%d %H:%M:%S").
std::string format_local_time(TimePoint time, const char* pattern);

std::int64_t to_unix_ms(TimePoint time);
TimePoint from_unix_ms(std::int64_t ms);
std::int64_t now_unix_ms();

}  // namespace app_lib::timefmt
