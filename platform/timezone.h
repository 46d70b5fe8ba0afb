#pragma once
// The time-zone rules of the machine in the classic form: a bias in minutes (UTC = local time + bias), a bias
// added during standard and during daylight time, and the yearly transition rules.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// A transition rule in the system-time record layout: month (0 = no rule), day of week (0 Sunday..6),
// day = occurrence of that weekday in the month (5 = last), and the local time of the switch. The hour may
// lie outside 0..23 (a switch at 25:00 is the next day at 01:00); it is kept in two's complement.
struct TSystemTime {
    uint16_t wYear = 0;
    uint16_t wMonth = 0;
    uint16_t wDayOfWeek = 0;
    uint16_t wDay = 0;
    uint16_t wHour = 0;
    uint16_t wMinute = 0;
    uint16_t wSecond = 0;
    uint16_t wMilliseconds = 0;
};

struct TTimeZoneInformation {
    int32_t Bias = 0;
    int32_t StandardBias = 0;
    TSystemTime StandardDate;  // when standard time begins (in daylight local time)
    int32_t DaylightBias = 0;
    TSystemTime DaylightDate;  // when daylight time begins (in standard local time)
};

// Parses a POSIX TZ rule text such as "CET-1CEST,M3.5.0,M10.5.0/3"; nothing when it cannot be read.
std::optional<TTimeZoneInformation> ParsePosixTimeZone(std::string_view rule);
// The rules of a zone from the system's zone data ("Europe/Berlin"), from the rule text at the end of its file.
std::optional<TTimeZoneInformation> LoadTimeZone(const std::string& zoneName);
// The rules of the machine's current zone (TZ, else /etc/localtime); UTC when nothing can be read.
TTimeZoneInformation GetSystemTimeZoneInformation();
