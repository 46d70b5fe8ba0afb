/*
 * Tests the date and time conversions: FILETIME, HFS and DOS timestamps to Unix seconds, and
 * EncodeUnixTime checked against the C library's timegm. It also covers local conversions driven
 * by the process-wide time zone bias, daylight-saving rule dates, and bias lookups from zone data
 * and from POSIX TZ strings. The bias and TZ are process state, so BiasGuard and the saved TZ
 * value put them back afterwards.
 */
#include "foundation/datetime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "platform/timezone.h"
#include "tests/support/test_env.h"

namespace {

// Builds a UTC calendar time and converts it with timegm, which ignores the local zone, to give
// the expected Unix seconds.
int64_t timegmOf(int year, int month, int day, int hour, int minute, int second) {
    tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return timegm(&t);
}

// Sets the time zone bias for one scope and restores the previous value in the destructor, even
// when an assertion leaves the test early.
class BiasGuard {
public:
    explicit BiasGuard(int32_t bias) : saved_(GetTimeZoneBias()) { SetTimeZoneBias(bias); }
    ~BiasGuard() { SetTimeZoneBias(saved_); }

private:
    int32_t saved_;
};

TEST(DateTime, FileTimeConversions) {
    // As the UnixTimeToFileTime expectation below shows, a file time is (Unix seconds +
    // 11644473600) × 10^7, so 116444736000000000 is Unix 0; one second earlier, and 0 itself,
    // clamp to 0 rather than going negative.
    EXPECT_EQ(FileTimeToUnixTime(116444736000000000ULL), 0u);
    EXPECT_EQ(FileTimeToUnixTime(116444735990000000ULL), 0u);
    EXPECT_EQ(FileTimeToUnixTime(0), 0u);
    // 15463008000000000 is 1546300800 × 10^7 ticks past Unix 0.
    EXPECT_EQ(FileTimeToUnixTime(116444736000000000ULL + 15463008000000000ULL), 1546300800u);
    EXPECT_EQ(UnixTimeToFileTime(0), 116444736000000000ULL);
    EXPECT_EQ(UnixTimeToFileTime(4294967295u), (4294967295ULL + 11644473600ULL) * 10000000ULL);
    for (uint32_t t : {1u, 1546300800u, 2147483647u, 4000000000u})
        EXPECT_EQ(FileTimeToUnixTime(UnixTimeToFileTime(t)), t);
}

TEST(DateTime, HFSTime) {
    EXPECT_EQ(HFSTimeToUnixTime(2082844801u), 1u);
    // 2082844800 is Unix 0; smaller values, including 0, clamp to 0.
    EXPECT_EQ(HFSTimeToUnixTime(2082844800u), 0u);
    EXPECT_EQ(HFSTimeToUnixTime(0), 0u);
}

TEST(DateTime, EncodeUnixTimeAgreesWithTimegm) {
    // Every 7th day from 1970 to 2037 at a time of day that varies with the date.
    for (int64_t day = 0; day < 24800; day += 7) {
        // day × 3571 mod 86400 moves the time of day around; day 7, for example, gives 24997 s,
        // which is 06:56:37.
        int64_t t = day * 86400 + (day * 3571) % 86400;
        time_t tt = static_cast<time_t>(t);
        tm parts{};
        gmtime_r(&tt, &parts);
        // EncodeUnixTime takes day, month, year, then second, minute, hour, hence the order of the
        // gmtime fields.
        int32_t got = EncodeUnixTime(static_cast<uint16_t>(parts.tm_mday), static_cast<uint16_t>(parts.tm_mon + 1),
                                     static_cast<uint16_t>(parts.tm_year + 1900), static_cast<uint16_t>(parts.tm_sec),
                                     static_cast<uint16_t>(parts.tm_min), static_cast<uint16_t>(parts.tm_hour));
        ASSERT_EQ(got, static_cast<int32_t>(t)) << "day " << day;
    }
}

TEST(DateTime, DosDates) {
    // 0x4E21 holds year 39 (2019) in bits 9–15, month 1 in bits 5–8 and day 1 in bits 0–4, and
    // time 0 is midnight, so the result is 2019-01-01 00:00:00 UTC.
    EXPECT_EQ(DosTimeToUnixTime(0x4E21, 0), 1546300800);
    // Every field used: 2023-07-15 13:45:58.
    uint16_t date = static_cast<uint16_t>(((2023 - 1980) << 9) | (7 << 5) | 15);
    // DOS time stores seconds halved, so 58 s is stored as 29.
    uint16_t time = static_cast<uint16_t>((13 << 11) | (45 << 5) | (58 / 2));
    EXPECT_EQ(DosTimeToUnixTime(date, time), timegmOf(2023, 7, 15, 13, 45, 58));
    // Day 0 of month 0 of 1980: the unchecked formula gives 1979-11-30.
    EXPECT_EQ(DosTimeToUnixTime(0, 0), timegmOf(1979, 11, 30, 0, 0, 0));
}

TEST(DateTime, LocalConversionsUseTheBias) {
    BiasGuard guard(-60);  // one hour east of UTC
    double dt = EncodeDate(2020, 5, 1) + 0.5;
    // With bias −60, local time is UTC + 1 h, so UTCToLocal adds a day fraction of 1/24 and
    // LocalToUTC takes it away.
    EXPECT_NEAR(UTCToLocal(dt) - dt, 1.0 / 24, 1e-9);
    EXPECT_NEAR(LocalToUTC(dt) - dt, -1.0 / 24, 1e-9);
    uint16_t date = static_cast<uint16_t>(((2020 - 1980) << 9) | (5 << 5) | 1);
    // 12:00 local in a DOS stamp is 11:00 UTC under this bias.
    EXPECT_EQ(DosLocalTimeToUnixTime(date, 12 << 11), timegmOf(2020, 5, 1, 11, 0, 0));
    // The local Unix time is 1000000 + 3600.
    EXPECT_EQ(FileTimeToLocalUnixTime(UnixTimeToFileTime(1000000)), 1003600u);
}

TEST(DateTime, UnixTimeToStr) {
    BiasGuard guard(0);
    // Unix 0 is shown as "N/A" rather than as a 1970 date.
    EXPECT_EQ(UnixTimeToStr(0), "N/A");
    EXPECT_EQ(UnixTimeToStr(1546300800u), "2019-01-01 00:00:00");
}

TEST(DateTime, TransitionRuleDates) {
    TSystemTime lastSundayOfMarch{};
    lastSundayOfMarch.wMonth = 3;
    // wDay 5 picks the last such weekday of the month: March 2026 has Sundays on 1, 8, 15, 22 and
    // 29, and March 2024 on 3, 10, 17, 24 and 31, hence 29 and 31.
    lastSundayOfMarch.wDay = 5;
    lastSundayOfMarch.wDayOfWeek = 0;
    lastSundayOfMarch.wHour = 2;
    EXPECT_DOUBLE_EQ(GetDateTimeForBiasSystemTime(lastSundayOfMarch, 2026), EncodeDate(2026, 3, 29) + 2.0 / 24);
    EXPECT_DOUBLE_EQ(GetDateTimeForBiasSystemTime(lastSundayOfMarch, 2024), EncodeDate(2024, 3, 31) + 2.0 / 24);
    TSystemTime firstSundayOfOctober{};
    firstSundayOfOctober.wMonth = 10;
    // wDay 1 with the zeroed wDayOfWeek picks the first Sunday; October 2026 begins on a Thursday,
    // so that Sunday is the 4th.
    firstSundayOfOctober.wDay = 1;
    firstSundayOfOctober.wHour = 2;
    EXPECT_DOUBLE_EQ(GetDateTimeForBiasSystemTime(firstSundayOfOctober, 2026), EncodeDate(2026, 10, 4) + 2.0 / 24);
    TSystemTime none{};
    // A rule whose month is 0 yields 0.0, which means no transition.
    EXPECT_EQ(GetDateTimeForBiasSystemTime(none, 2026), 0.0);
}

// The zone's own offsets, as the C library computes them, are the oracle.
int32_t libcBias(const char* zone, int year, int month, int day) {
    // Setting TZ and calling tzset changes the zone for the whole process; the caller restores it.
    setenv("TZ", zone, 1);
    tzset();
    tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = 12;
    // tm_isdst = -1 lets mktime decide whether daylight time applies. tm_gmtoff is seconds east of
    // UTC, so Berlin in summer gives 7200 and a bias of −120.
    t.tm_isdst = -1;
    mktime(&t);
    return static_cast<int32_t>(-t.tm_gmtoff / 60);
}

TEST(DateTime, BiasForNorthernSouthernAndNoDaylightZones) {
    const char* zones[] = {"Europe/Berlin", "Australia/Sydney", "Asia/Tokyo", "America/New_York",
                           "America/Sao_Paulo", "Pacific/Auckland"};
    const char* savedTz = std::getenv("TZ");
    std::string saved = savedTz ? savedTz : "";
    for (const char* zone : zones) {
        auto tzi = LoadTimeZone(zone);
        // Zone data may be absent on a developer machine, where the zone is skipped; under CI its
        // absence is a failure.
        if (!tzi) {
            if (RunningUnderCI()) FAIL() << "zone data missing: " << zone;
            continue;
        }
        for (int year : {2025, 2026}) {
            for (int yday = 0; yday < 365; ++yday) {
                // Local noon stays clear of the transition hours, which fall at night in these
                // zones.
                double dt = EncodeDate(year, 1, 1) + yday + 0.5;  // local noon
                int y, m, d;
                DecodeDate(dt, y, m, d);
                ASSERT_EQ(GetBiasForDate(dt, *tzi), libcBias(zone, y, m, d)) << zone << " " << y << "-" << m << "-" << d;
            }
        }
    }
    if (savedTz) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
    tzset();

    // AEST has bias −600, and daylight time is one hour further east from the first Sunday of
    // October to the first Sunday of April at 03:00, so January and December fall in daylight
    // time.
    auto sydney = ParsePosixTimeZone("AEST-10AEDT,M10.1.0,M4.1.0/3");
    ASSERT_TRUE(sydney);
    EXPECT_EQ(GetBiasForDate(EncodeDate(2026, 1, 15) + 0.5, *sydney), -660);  // summer, daylight time
    EXPECT_EQ(GetBiasForDate(EncodeDate(2026, 7, 15) + 0.5, *sydney), -600);
    EXPECT_EQ(GetBiasForDate(EncodeDate(2026, 12, 24) + 0.5, *sydney), -660);
    auto tokyo = ParsePosixTimeZone("JST-9");
    ASSERT_TRUE(tokyo);
    EXPECT_EQ(GetBiasForDate(EncodeDate(2026, 7, 1), *tokyo), -540);
}

TEST(DateTime, PosixRuleParsing) {
    // Angle brackets quote the zone names. Three hours west gives bias 180, daylight time one hour
    // less gives −60, and the transition hour −2 stays negative, read back through int16_t.
    auto z = ParsePosixTimeZone("<-03>3<-02>,M3.5.0/-2,M10.5.0/-1");
    ASSERT_TRUE(z);
    EXPECT_EQ(z->Bias, 180);
    EXPECT_EQ(z->DaylightBias, -60);
    EXPECT_EQ(static_cast<int16_t>(z->DaylightDate.wHour), -2);
    EXPECT_FALSE(ParsePosixTimeZone(""));
    // Julian-day rules ("J") are not accepted, nor is a name without an offset.
    EXPECT_FALSE(ParsePosixTimeZone("CET-1CEST,J60,J300"));
    EXPECT_FALSE(ParsePosixTimeZone("X"));
}

}  // namespace
