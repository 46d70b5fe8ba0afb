/*
 * Converts between day counts, Unix seconds, 100-ns file times, packed DOS stamps and HFS seconds,
 * and keeps one process-wide time-zone bias in minutes. Civil dates pass through daysFromCivil and
 * civilFromDays, which count days from 1970-01-01; adding kUnixEpochDayCount turns that count into
 * a day count. The local conversions (UTCToLocal, LocalToUTC, FileTimeToLocalUnixTime,
 * EncodeUnixTimeUTC, UnixTimeToStr) all read the stored bias, so InitTimeZoneBias or
 * SetTimeZoneBias must run first or they act as UTC. GetBiasForDate finds the year's two switch
 * instants through GetDateTimeForBiasSystemTime and compares the date against them.
 */
#include "foundation/datetime.h"

#include <atomic>
#include <cmath>
#include <ctime>

#include "foundation/logger.h"
#include "platform/clock.h"

namespace {

// Starts at 0, so every local conversion equals UTC until the bias is set; atomic, so any thread
// reads a whole value.
std::atomic<int32_t> gBias{0};

// Gregorian rule: 2024 and 2000 are leap years, 1900 is not (divisible by 100 but not by 400).
bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int y, int m) {
    static const int d[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // m must be 1..12; only February depends on the year.
    return m == 2 && isLeap(y) ? 29 : d[m - 1];
}

// Days from 0001-01-01 to the date (civil), after the classic era algorithm.
int64_t daysFromCivil(int64_t y, int m, int d) {
    // Counts years from March, so January and February belong to the year before and the leap day
    // falls at the end of the shifted year.
    y -= m <= 2;
    // era is the 400-year cycle of 146097 days; for negative years the subtraction makes the
    // division floor instead of truncate.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // Day within the March-based year: March 1 gives (153*0+2)/5 = 0, February 1 gives
    // (153*11+2)/5 = 337.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // Traced for 1970-01-01: y 1969, era 4, yoe 369, doy 306, doe 135080, and 4*146097 + 135080 -
    // 719468 = 0.
    return era * 146097 + doe - 719468;  // days since 1970-01-01
}

void civilFromDays(int64_t z, int& y, int& m, int& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // Year of era, 0..399; the three divisions take out the leap days at 4, 100 and 400 years.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    // mp 0..11 counts from March; 10 and 11 are January and February, which belong to the next
    // civil year, hence the +1 on y below.
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

// Unix 0 gives 25569.0, and 43200 seconds (noon) gives 25569.5.
double dayCountOfUnixSeconds(double seconds) { return kUnixEpochDayCount + seconds / 86400.0; }

}  // namespace

double EncodeDate(int year, int month, int day) {
    return static_cast<double>(daysFromCivil(year, month, day)) + kUnixEpochDayCount;
}

void DecodeDate(double dt, int& year, int& month, int& day) {
    // floor, not truncation, so a negative day count with a time of day, such as -0.25, lands on
    // 1899-12-29 rather than 1899-12-30.
    civilFromDays(static_cast<int64_t>(std::floor(dt)) - static_cast<int64_t>(kUnixEpochDayCount), year, month, day);
}

void InitTimeZoneBias() {
    // A local day count, because GetBiasForDate compares against local switch instants.
    double now = kUnixEpochDayCount + static_cast<double>(WallClock().localMillis()) / 86400000.0;
    gBias.store(GetBiasForDate(now));
}

int32_t GetTimeZoneBias() { return gBias.load(std::memory_order_relaxed); }
void SetTimeZoneBias(int32_t bias) { gBias.store(bias); }

double GetDateTimeForBiasSystemTime(const TSystemTime& rule, int year) {
    // 0 serves both for a missing rule and for the errors below; GetBiasForDate has already ruled
    // out missing rules, so 0 there means failure.
    if (rule.wMonth == 0) return 0;
    if (rule.wMonth > 12 || rule.wDayOfWeek > 6 || year < 1 || year > 9999) {
        if (GetLogger()) GetLogger()->log(LL_ERROR, "GetDateTimeForBiasSystemTime: Exception occured!");
        return 0;
    }
    int month = rule.wMonth;
    // Weekday of the month's first day, 1 Monday .. 7 Sunday.
    int64_t first = daysFromCivil(year, month, 1);
    // Weekday of the 1st, 1 Monday .. 7 Sunday; the +7 keeps negative day counts positive, and day
    // 0 gives (0+7+3)%7+1 = 4, Thursday.
    int s = static_cast<int>(((first % 7) + 7 + 3) % 7) + 1;  // 1970-01-01 was a Thursday
    int weekday = rule.wDayOfWeek;
    int n = rule.wDay;
    int d = 0;
    for (;; --n) {
        // wDay is the week number, 5 meaning the last such weekday: with the month starting Monday
        // (s 1) and 30 days, Sunday (0) and n 5 gives 35, too late, so n 4 gives 28.
        d = weekday + 7 * n - s - 6;
        if (weekday < s) d += 7;
        // With n down to 0 the loop stops whatever d is; a d below 1 is refused below.
        if (n <= 0 || d <= daysInMonth(year, month)) break;
    }
    if (d < 1) {
        if (GetLogger()) GetLogger()->log(LL_ERROR, "GetDateTimeForBiasSystemTime: Exception occured!");
        return 0;
    }
    double date = EncodeDate(year, month, d);
    // Time of day as a fraction of 86400000 ms; wHour is read as a signed 16-bit value.
    double time = (static_cast<int16_t>(rule.wHour) * 3600000.0 + rule.wMinute * 60000.0 + rule.wSecond * 1000.0 +
                   rule.wMilliseconds) /
                  86400000.0;
    return date + time;
}

int32_t GetBiasForDate(double dt, const TTimeZoneInformation& tzi) {
    // Without a daylight rule the standard bias counts only when a standard rule exists; with only
    // a daylight rule, daylight time holds all year.
    if (tzi.DaylightDate.wMonth == 0)
        return tzi.StandardDate.wMonth != 0 ? tzi.Bias + tzi.StandardBias : tzi.Bias;
    if (tzi.StandardDate.wMonth == 0) return tzi.Bias + tzi.DaylightBias;
    int year, month, day;
    // The switch instants are taken in dt's own year; dt is a local day count.
    DecodeDate(dt, year, month, day);
    double standardStart = GetDateTimeForBiasSystemTime(tzi.StandardDate, year);
    double daylightStart = GetDateTimeForBiasSystemTime(tzi.DaylightDate, year);
    if (standardStart == 0 || daylightStart == 0) {
        if (GetLogger()) GetLogger()->log(LL_ERROR, "Exception in GetBiasForDate occured.");
        return 0;
    }
    bool daylight;
    if (daylightStart < standardStart) {
        // Northern hemisphere: daylight time lies inside the year.
        daylight = dt >= daylightStart && dt < standardStart;
    } else {
        // Southern hemisphere: standard time lies inside the year, daylight time spans its turn.
        daylight = !(dt >= standardStart && dt < daylightStart);
    }
    // With Bias -60, DaylightBias -60 and StandardBias 0, a July date in a northern zone gives
    // -120 and a January date gives -60.
    return tzi.Bias + (daylight ? tzi.DaylightBias : tzi.StandardBias);
}

int32_t GetBiasForDate(double dt) { return GetBiasForDate(dt, GetSystemTimeZoneInformation()); }

// The bias is in minutes and a day has 1440: a bias of -60 makes UTCToLocal add 1/24 day.
double UTCToLocal(double dt) { return dt - GetTimeZoneBias() / 1440.0; }
double LocalToUTC(double dt) { return dt + GetTimeZoneBias() / 1440.0; }

uint32_t FileTimeToUnixTime(uint64_t fileTime) {
    // Whole seconds since 1601, truncated; file times before 1970 become 0, the value for no time.
    int64_t seconds = static_cast<int64_t>(fileTime / 10000000) - kFileTimeEpochDistance;
    if (seconds < 0) return 0;
    return static_cast<uint32_t>(seconds);
}

uint32_t FileTimeToLocalUnixTime(uint64_t fileTime) {
    // The bias in seconds is subtracted: a bias of -120 adds 7200.
    return FileTimeToUnixTime(fileTime) - static_cast<uint32_t>(GetTimeZoneBias() * 60);
}

uint64_t UnixTimeToFileTime(uint32_t unixTime) {
    // Unix 0 gives 116444736000000000.
    return (static_cast<uint64_t>(unixTime) + kFileTimeEpochDistance) * 10000000ULL;
}

namespace {

// Works without range checks, also March-based but with the year split into century and two-digit
// year; 1899-12-30 traces to 657436 + 36159 + 275 + 30 = 693900, so it gives 0.
double encodeDayCount(uint16_t day, uint16_t month, uint16_t year, uint16_t second, uint16_t minute, uint16_t hour) {
    uint16_t m, y;
    if (month >= 3) {
        m = static_cast<uint16_t>(month - 3);
        y = year;
    } else {
        m = static_cast<uint16_t>(month + 9);
        y = static_cast<uint16_t>(year - 1);
    }
    int64_t c = y / 100, ya = y % 100;
    int64_t days = (146097 * c) / 4 + (1461 * ya) / 4 + (153 * static_cast<int64_t>(m) + 2) / 5 + day - 693900;
    return static_cast<double>(days) + (hour * 3600000.0 + minute * 60000.0 + second * 1000.0) / 86400000.0;
}

int32_t unixOfDayCount(double dc) {
    // Rounded to whole seconds so that float error in the fraction cannot lose a second.
    double seconds = std::round((dc - kUnixEpochDayCount) * 86400.0);
    if (!std::isfinite(seconds)) return 0;
    // Through uint32 the value keeps its low 32 bits, returned as an int32 bit pattern.
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(seconds)));
}

}  // namespace

int32_t EncodeUnixTime(uint16_t day, uint16_t month, uint16_t year, uint16_t second, uint16_t minute,
                       uint16_t hour) {
    return unixOfDayCount(encodeDayCount(day, month, year, second, minute, hour));
}

int32_t EncodeUnixTimeUTC(uint16_t day, uint16_t month, uint16_t year, uint16_t second, uint16_t minute,
                          uint16_t hour) {
    // The fields are taken as local time and the bias is added before the conversion to seconds.
    return unixOfDayCount(LocalToUTC(encodeDayCount(day, month, year, second, minute, hour)));
}

int32_t DosTimeToUnixTime(uint16_t dosDate, uint16_t dosTime) {
    // DOS date: bits 0-4 day, 5-8 month, 9-15 years after 1980; time: bits 0-4 seconds/2, 5-10
    // minutes, 11-15 hours. A date of 0x2821 is 2000-01-01.
    return EncodeUnixTime(dosDate & 0x1F, (dosDate >> 5) & 0x0F, static_cast<uint16_t>((dosDate >> 9) + 1980),
                          static_cast<uint16_t>((dosTime & 0x1F) * 2), (dosTime >> 5) & 0x3F, dosTime >> 11);
}

int32_t DosLocalTimeToUnixTime(uint16_t dosDate, uint16_t dosTime) {
    return EncodeUnixTimeUTC(dosDate & 0x1F, (dosDate >> 5) & 0x0F, static_cast<uint16_t>((dosDate >> 9) + 1980),
                             static_cast<uint16_t>((dosTime & 0x1F) * 2), (dosTime >> 5) & 0x3F, dosTime >> 11);
}

// HFS stamps at or before 1970-01-01 give 0.
uint32_t HFSTimeToUnixTime(uint32_t hfsTime) { return hfsTime <= kHFSEpochDistance ? 0 : hfsTime - kHFSEpochDistance; }

double NowUTC() { return kUnixEpochDayCount + static_cast<double>(WallClock().utcMillis()) / 86400000.0; }

std::string UnixTimeToStr(uint32_t unixTime) {
    if (unixTime == 0) return "N/A";
    double local = UTCToLocal(dayCountOfUnixSeconds(static_cast<double>(unixTime)));
    // The local day count back to whole seconds, which gmtime_r below splits with no further zone
    // shift.
    double seconds = std::round((local - kUnixEpochDayCount) * 86400.0);
    if (!std::isfinite(seconds)) return "conv. error";
    time_t t = static_cast<time_t>(seconds);
    tm parts{};
    // gmtime_r fails for a time it cannot represent; strftime answers 0 when the text does not
    // fit.
    if (gmtime_r(&t, &parts) == nullptr) return "conv. error";
    char buf[128];
    size_t n = strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &parts);
    if (n == 0) return "conv. error";
    return std::string(buf, n);
}
