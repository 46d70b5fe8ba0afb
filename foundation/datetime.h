#pragma once
// Conversions between the time stamps that file systems store, Unix time (seconds since 1970-01-01 UTC,
// 0 = no time) and day counts (days since 1899-12-30, the fraction being the time of day).
// The time-zone bias (minutes, UTC = local + bias) is computed once at start-up by InitTimeZoneBias.

#include <cstdint>
#include <string>

#include "platform/timezone.h"

constexpr double kUnixEpochDayCount = 25569.0;
constexpr int64_t kFileTimeEpochDistance = 11644473600;  // seconds from 1601-01-01 to 1970-01-01
constexpr uint32_t kHFSEpochDistance = 2082844800;       // seconds from 1904-01-01 to 1970-01-01

// Start-up: bias := GetBiasForDate(the current local date and time).
void InitTimeZoneBias();
int32_t GetTimeZoneBias();
// Replaces the bias (start-up in tests).
void SetTimeZoneBias(int32_t bias);

// The bias valid on a local day count, under the machine's zone rules or the given ones.
int32_t GetBiasForDate(double dt);
int32_t GetBiasForDate(double dt, const TTimeZoneInformation& tzi);
// The local day count at which a transition rule switches in the given year; 0 without a rule.
double GetDateTimeForBiasSystemTime(const TSystemTime& rule, int year);

double UTCToLocal(double dt);
double LocalToUTC(double dt);

uint32_t FileTimeToUnixTime(uint64_t fileTime);
uint32_t FileTimeToLocalUnixTime(uint64_t fileTime);
uint64_t UnixTimeToFileTime(uint32_t unixTime);
// The date and time taken as UTC; out-of-range fields are not checked and give some date.
int32_t EncodeUnixTime(uint16_t day, uint16_t month, uint16_t year, uint16_t second, uint16_t minute,
                       uint16_t hour);
// The date and time taken as local time.
int32_t EncodeUnixTimeUTC(uint16_t day, uint16_t month, uint16_t year, uint16_t second, uint16_t minute,
                          uint16_t hour);
int32_t DosTimeToUnixTime(uint16_t dosDate, uint16_t dosTime);
int32_t DosLocalTimeToUnixTime(uint16_t dosDate, uint16_t dosTime);
uint32_t HFSTimeToUnixTime(uint32_t hfsTime);
double NowUTC();
// "N/A" for 0, else the local date and time as text.
std::string UnixTimeToStr(uint32_t unixTime);

// Helpers over day counts.
double EncodeDate(int year, int month, int day);  // proleptic Gregorian; year 1..9999
void DecodeDate(double dt, int& year, int& month, int& day);
