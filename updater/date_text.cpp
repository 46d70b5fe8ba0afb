#include "updater/date_text.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

#include "foundation/datetime.h"
#include "foundation/format.h"

TDateTimeFormats& DateTimeFormats() {
    static TDateTimeFormats formats;
    return formats;
}

std::string FormatDateTimeText(std::string_view format, double dateTime) {
    int year = 0, month = 0, day = 0;
    DecodeDate(dateTime, year, month, day);
    const int64_t secondOfDay =
        static_cast<int64_t>(std::llround((dateTime - std::floor(dateTime)) * 86400.0)) % 86400;
    const int hour = static_cast<int>(secondOfDay / 3600), minute = static_cast<int>(secondOfDay / 60 % 60),
              second = static_cast<int>(secondOfDay % 60);
    const TDateTimeFormats& f = DateTimeFormats();
    std::string text;
    size_t i = 0;
    auto take = [&](char letter) {
        size_t n = 0;
        while (i + n < format.size() && (format[i + n] | 0x20) == letter) ++n;
        i += n;
        return n;
    };
    const std::pair<char, int> numbers[] = {{'m', month}, {'d', day}, {'h', hour}, {'n', minute}, {'s', second}};
    while (i < format.size()) {
        const char c = static_cast<char>(format[i] | 0x20);
        if (c == 'y') {
            text += take('y') <= 2 ? Format("%.2d", {year % 100}) : Format("%.4d", {year});
            continue;
        }
        const auto number = std::find_if(std::begin(numbers), std::end(numbers), [c](const auto& n) { return n.first == c; });
        if (number != std::end(numbers)) {
            text += Format(take(c) >= 2 ? "%.2d" : "%d", {number->second});
        } else {
            text += format[i] == '/' ? f.dateSeparator : format[i] == ':' ? f.timeSeparator : format[i];
            ++i;
        }
    }
    return text;
}

std::string DateTimeToStr(double dateTime) {
    const TDateTimeFormats& f = DateTimeFormats();
    std::string text = FormatDateTimeText(f.shortDateFormat, dateTime);
    if (dateTime != std::floor(dateTime)) text += " " + FormatDateTimeText(f.shortTimeFormat, dateTime);
    return text;
}
