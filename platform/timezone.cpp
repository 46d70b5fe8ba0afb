/*
 * Reads the machine's time-zone rules into the classic bias-and-transition record.
 * GetSystemTimeZoneInformation tries the TZ variable first as a zone file and then as rule text,
 * and falls back to /etc/localtime. LoadTimeZone reads a zone file whole and passes its last line
 * to ParsePosixTimeZone, which walks the text with one shared Cursor through parseName, parseTime
 * and parseRule. Each helper advances that cursor and returns false when the text does not fit,
 * and any false makes the whole parse yield nothing.
 */
#include "platform/timezone.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// Reading position over the rule text. peek yields '\0' at the end, so character tests there fail
// instead of reading past the view.
struct Cursor {
    std::string_view s;
    size_t i = 0;
    bool end() const { return i >= s.size(); }
    char peek() const { return end() ? '\0' : s[i]; }
};

// A name is either quoted in <...>, taken up to the first '>' whatever it holds, or a run of at
// least three ASCII letters. The name itself is not kept.
bool parseName(Cursor& c) {
    if (c.peek() == '<') {
        size_t close = c.s.find('>', c.i);
        if (close == std::string_view::npos) return false;
        c.i = close + 1;
        return true;
    }
    size_t start = c.i;
    while (!c.end() && ((c.peek() >= 'A' && c.peek() <= 'Z') || (c.peek() >= 'a' && c.peek() <= 'z'))) ++c.i;
    return c.i - start >= 3;
}

bool parseNumber(Cursor& c, int& v) {
    if (c.end() || c.peek() < '0' || c.peek() > '9') return false;
    v = 0;
    while (!c.end() && c.peek() >= '0' && c.peek() <= '9') {
        v = v * 10 + (c.peek() - '0');
        // Capping at 100000 keeps v * 10 within int range however many digits follow.
        if (v > 100000) return false;
        ++c.i;
    }
    return true;
}

// [+-]hh[:mm[:ss]] in seconds.
bool parseTime(Cursor& c, int& seconds) {
    int sign = 1;
    if (c.peek() == '+' || c.peek() == '-') {
        sign = c.peek() == '-' ? -1 : 1;
        ++c.i;
    }
    int h = 0, m = 0, s = 0;
    if (!parseNumber(c, h)) return false;
    if (c.peek() == ':') {
        ++c.i;
        if (!parseNumber(c, m)) return false;
        if (c.peek() == ':') {
            ++c.i;
            if (!parseNumber(c, s)) return false;
        }
    }
    // The sign applies to the whole value: "-5:30" gives -(5*3600 + 30*60) = -19800.
    seconds = sign * (h * 3600 + m * 60 + s);
    return true;
}

// Mm.w.d[/time]; other rule forms (Julian days) are not representable as a weekday rule.
bool parseRule(Cursor& c, TSystemTime& rule) {
    if (c.peek() != 'M') return false;
    ++c.i;
    int month = 0, week = 0, wday = 0;
    if (!parseNumber(c, month) || c.peek() != '.') return false;
    ++c.i;
    if (!parseNumber(c, week) || c.peek() != '.') return false;
    ++c.i;
    if (!parseNumber(c, wday)) return false;
    // wday cannot be negative, because parseNumber reads no sign.
    if (month < 1 || month > 12 || week < 1 || week > 5 || wday > 6) return false;
    // Without a /time part the switch is at 02:00 local time.
    int seconds = 7200;
    if (c.peek() == '/') {
        ++c.i;
        if (!parseTime(c, seconds)) return false;
    }
    rule = TSystemTime{};
    rule.wMonth = static_cast<uint16_t>(month);
    // The occurrence goes into wDay and the weekday into wDayOfWeek, following the system-time
    // rule layout.
    rule.wDay = static_cast<uint16_t>(week);
    rule.wDayOfWeek = static_cast<uint16_t>(wday);
    // Floor division keeps minutes and seconds non-negative. For example, -5400 (-1:30) gives
    // hours -2 and rest 1800, that is -2:00 plus 30 minutes.
    int hours = seconds >= 0 ? seconds / 3600 : -((-seconds + 3599) / 3600);
    int rest = seconds - hours * 3600;
    // Negative hours pass through int16_t, so -2 is stored as 65534.
    rule.wHour = static_cast<uint16_t>(static_cast<int16_t>(hours));
    rule.wMinute = static_cast<uint16_t>(rest / 60);
    rule.wSecond = static_cast<uint16_t>(rest % 60);
    return true;
}

}  // namespace

std::optional<TTimeZoneInformation> ParsePosixTimeZone(std::string_view rule) {
    Cursor c{rule};
    TTimeZoneInformation tzi;
    int stdOffset = 0;
    // For "CET-1CEST,M3.5.0,M10.5.0/3", stdOffset is -3600 and Bias becomes -60; StandardBias
    // stays 0.
    if (!parseName(c) || !parseTime(c, stdOffset)) return std::nullopt;
    // POSIX offsets count west of UTC, as the bias does.
    tzi.Bias = stdOffset / 60;
    // A text with no daylight name is a zone without daylight time, and both transition dates stay
    // zero.
    if (c.end()) return tzi;
    if (!parseName(c)) return std::nullopt;
    // Daylight time defaults to one hour ahead of standard time, one hour less west. For CET that
    // gives -7200 and a DaylightBias of -60.
    int dstOffset = stdOffset - 3600;
    if (!c.end() && c.peek() != ',') {
        if (!parseTime(c, dstOffset)) return std::nullopt;
    }
    tzi.DaylightBias = (dstOffset - stdOffset) / 60;
    if (c.peek() != ',') {
        // Daylight time without rules: the customary US rules apply, as POSIX prescribes.
        Cursor d{"M3.2.0,M11.1.0"};
        // The constant text always parses; the increment steps over the comma between its two
        // rules.
        parseRule(d, tzi.DaylightDate);
        ++d.i;
        parseRule(d, tzi.StandardDate);
        return tzi;
    }
    ++c.i;
    // Both rules must be present, and the second must end the text.
    if (!parseRule(c, tzi.DaylightDate) || c.peek() != ',') return std::nullopt;
    ++c.i;
    if (!parseRule(c, tzi.StandardDate) || !c.end()) return std::nullopt;
    return tzi;
}

std::optional<TTimeZoneInformation> LoadTimeZone(const std::string& zoneName) {
    std::string path = zoneName;
    if (path.empty()) return std::nullopt;
    // Relative names are resolved under TZDIR when it is set and non-empty, otherwise under
    // /usr/share/zoneinfo. Absolute paths such as /etc/localtime are used as given.
    if (path[0] != '/') {
        const char* dir = std::getenv("TZDIR");
        path = std::string(dir && *dir ? dir : "/usr/share/zoneinfo") + "/" + zoneName;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    std::string data = ss.str();
    // 44 bytes is the fixed TZif header, so shorter data or another magic is not taken as a zone
    // file.
    if (data.size() < 44 || data.compare(0, 4, "TZif") != 0) return std::nullopt;
    // Version 2 and later files end with "\n<rule>\n".
    if (data.back() != '\n') return std::nullopt;
    // Searching from size-2 skips the final newline and finds the one that opens the last line.
    // The view then excludes both, so "...\nEST5EDT,M3.2.0,M11.1.0\n" yields
    // "EST5EDT,M3.2.0,M11.1.0".
    size_t start = data.rfind('\n', data.size() - 2);
    if (start == std::string::npos) return std::nullopt;
    std::string_view rule(data.data() + start + 1, data.size() - start - 2);
    return ParsePosixTimeZone(rule);
}

TTimeZoneInformation GetSystemTimeZoneInformation() {
    const char* tz = std::getenv("TZ");
    if (tz && *tz) {
        // A leading ':' is dropped. The rest is tried first as a zone file and then as rule text.
        std::string name = tz[0] == ':' ? tz + 1 : tz;
        if (auto z = LoadTimeZone(name)) return *z;
        if (auto z = ParsePosixTimeZone(name)) return *z;
    }
    if (auto z = LoadTimeZone("/etc/localtime")) return *z;
    // With all fields zero the result is UTC with no daylight time.
    return TTimeZoneInformation{};
}
