/*
 * Checks the conversion of time points to and from RFC 3339 text and Unix milliseconds, and the
 * clock's search for the next local minute. The text tests use fixed instants, so their results do
 * not depend on the machine. The clock test reads the real time and switches the process-wide `TZ`
 * variable, which it must put back for the tests that follow.
 */
#include "lib/time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "lib/clock.h"

namespace app_lib::timefmt {
namespace {

using namespace std::chrono;

TEST(Rfc3339, FormatsFewestFractionDigitsWithNumericOffset) {
    TimePoint base = sys_days{2026y / December / 17} + 19h + 28min + 15s;
    struct Case {
        nanoseconds extra;
        const char* expected;
    } cases[] = {
        {0ns, "2026-12-17T19:28:15+00:00"},           {500ms, "2026-12-17T19:28:15.500+00:00"},
        {1us, "2026-12-17T19:28:15.000001+00:00"},    {120us, "2026-12-17T19:28:15.000120+00:00"},
        {7ns, "2026-12-17T19:28:15.000000007+00:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_rfc3339_utc(base + c.extra), c.expected);
}

// Fields run from year to fraction with leading zeros and the offset is constant, so comparing
// characters compares times.
TEST(Rfc3339, TextOrderIsTimeOrderWithinOneFractionWidth) {
    TimePoint t = sys_days{2026y / January / 1};
    EXPECT_LT(format_rfc3339_utc(t + 100ms), format_rfc3339_utc(t + 900ms));
    EXPECT_LT(format_rfc3339_utc(t + 1s), format_rfc3339_utc(t + 2s));
}

TEST(Rfc3339, ParsesWhatItWritesAndOtherOffsets) {
    TimePoint t = sys_days{2024y / February / 29} + 23h + 59min + 59s + 123456789ns;
    auto parsed = parse_rfc3339(format_rfc3339_utc(t));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, t);

    // 01:00 at +02:00 is 23:00 UTC of the day before, here the leap day, and `.5` is written back
    // as `.500`.
    auto with_offset = parse_rfc3339("2024-03-01T01:00:00.5+02:00");
    ASSERT_TRUE(with_offset);
    EXPECT_EQ(format_rfc3339_utc(*with_offset), "2024-02-29T23:00:00.500+00:00");
    EXPECT_TRUE(parse_rfc3339("2024-03-01T01:00:00Z"));
}

TEST(Rfc3339, RefusesMalformedText) {
    // In order: empty, a day that does not exist, no offset, a dot without digits, hour 24, ten
    // fraction digits where nanoseconds have nine, and text after the end.
    for (const char* bad :
         {"", "2024-02-30T00:00:00Z", "2024-01-01T00:00:00", "2024-01-01T00:00:00.Z",
          "2024-01-01T24:00:00Z", "2024-01-01T00:00:00.1234567890Z", "2024-01-01T00:00:00Z junk"}) {
        EXPECT_FALSE(parse_rfc3339(bad)) << bad;
    }
}

TEST(UnixMs, RoundTrips) {
    EXPECT_EQ(to_unix_ms(from_unix_ms(1'766'000'000'123)), 1'766'000'000'123);
    EXPECT_EQ(format_rfc3339_utc(from_unix_ms(0)), "1970-01-01T00:00:00+00:00");
}

// The time at which a wait for a time of day ends: the next reading of that
// minute on the local clock, in a zone with daylight saving as in UTC.
TEST(SystemClock, TheNextLocalMinuteIsTheNextReadingOfIt) {
    const char* saved = std::getenv("TZ");
    // Copied because `setenv` may overwrite the storage that `getenv` points to.
    const std::string restore = saved ? saved : "";
    for (const char* zone : {"UTC", "Europe/Berlin", "Australia/Lord_Howe"}) {
        setenv("TZ", zone, 1);
        // `localtime_r` need not look at `TZ` itself, so the change is applied here.
        tzset();
        app_lib::Clock& clock = app_lib::system_clock();
        const std::int64_t current = clock.local_minute_of_day();
        // The minute now running is the sharp case: its start has passed, so the answer must be
        // its next reading and not the present one.
        for (const std::int64_t minute :
             {std::int64_t{0}, current, (current + 1) % 1440, std::int64_t{1439}}) {
            const auto before = clock.now();
            const TimePoint at = clock.next_local_minute(minute);
            EXPECT_GT(at, before) << zone << " " << minute;
            // A day on which the clock goes back an hour lasts 25 hours.
            EXPECT_LE(at - before, hours(25)) << zone << " " << minute;
            const std::time_t seconds = std::chrono::system_clock::to_time_t(
                time_point_cast<std::chrono::system_clock::duration>(at));
            std::tm local{};
            localtime_r(&seconds, &local);
            EXPECT_EQ(local.tm_hour * 60 + local.tm_min, minute) << zone;
            EXPECT_EQ(local.tm_sec, 0) << zone;
        }
    }
    // A variable that was not set is removed again, as an empty one is not the same.
    if (saved) {
        setenv("TZ", restore.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

}  // namespace
}  // namespace app_lib::timefmt
