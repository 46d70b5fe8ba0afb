#pragma once
// The updater's process-wide date and time formats and the texts made with them. Format letters: yyyy, yy,
// mm, m (month), dd, d, hh, h, nn, n (minute), ss, s; "/" stands for the date separator and ":" for the
// time separator; other characters are copied. Set once on the GUI thread before anything formats a date.

#include <string>
#include <string_view>

struct TDateTimeFormats {
    std::string shortDateFormat = "yyyy/mm/dd";
    char dateSeparator = '-';
    std::string shortTimeFormat = "hh:nn:ss";
    char timeSeparator = ':';
};

TDateTimeFormats& DateTimeFormats();
// A day count (days since 1899-12-30, the fraction the time of day) in the format.
std::string FormatDateTimeText(std::string_view format, double dateTime);
// The date in the short date format, then a blank and the time in the short time format unless the time is
// midnight exactly.
std::string DateTimeToStr(double dateTime);
