/*
 * Format reads the format text once, copying literal runs as they are and turning each "%"
 * directive into a body string that appendPadded pads to the directive's width. Arguments are used
 * left to right through `next`, one per directive except "%%". Any type letter that does not fit
 * the argument's kind, any unknown letter, a trailing "%" or a width or precision above 100000
 * raises EConvertError through badFormat. Integer digits come from digitsOf; under "u" and "x" a
 * signed argument first goes through unsignedOfWidth.
 */
#include "foundation/format.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "foundation/exceptions.h"

namespace {

// Always throws, quoting the whole format text and not just the directive at fault.
[[noreturn]] void badFormat(std::string_view fmt) {
    throw EConvertError("Format '" + std::string(fmt) + "' invalid or incompatible with argument");
}

void appendPadded(std::string& out, std::string_view body, int width, bool leftAlign) {
    // A body longer than the width is never cut: pad is then zero or negative and nothing is
    // added.
    int pad = width - static_cast<int>(body.size());
    if (pad > 0 && !leftAlign) out.append(static_cast<size_t>(pad), ' ');
    out.append(body);
    if (pad > 0 && leftAlign) out.append(static_cast<size_t>(pad), ' ');
}

// Digits are produced least significant first and then reversed; the loop runs at least once, so 0
// gives "0", and 255 in base 16 gives "FF". Twenty digits cover any 64-bit value in base 10, so 32
// bytes suffice.
std::string digitsOf(uint64_t v, unsigned base) {
    char buf[32];
    int n = 0;
    do {
        unsigned d = static_cast<unsigned>(v % base);
        buf[n++] = static_cast<char>(d < 10 ? '0' + d : 'A' + d - 10);
        v /= base;
    } while (v != 0);
    std::string s(buf, static_cast<size_t>(n));
    std::reverse(s.begin(), s.end());
    return s;
}

// The argument's value as the unsigned number of its own width (two's complement for negatives).
uint64_t unsignedOfWidth(const FormatArg& a) {
    if (a.kind() == FormatArg::Kind::Unsigned) return a.asUnsigned();
    uint64_t v = static_cast<uint64_t>(a.asSigned());
    // The mask keeps the argument's own width: an int32 of -1 becomes 0xFFFFFFFF, so "%x" prints
    // eight F digits rather than sixteen. At 64 bits the shift would be undefined, hence the test.
    if (a.bits() < 64) v &= (uint64_t{1} << a.bits()) - 1;
    return v;
}

bool isInteger(const FormatArg& a) {
    return a.kind() == FormatArg::Kind::Signed || a.kind() == FormatArg::Kind::Unsigned;
}

}  // namespace

std::string Format(std::string_view fmt, FormatArgs args) {
    std::string out;
    out.reserve(fmt.size() + 16);
    size_t next = 0;
    size_t i = 0;
    const size_t n = fmt.size();
    while (i < n) {
        char c = fmt[i];
        if (c != '%') {
            size_t j = fmt.find('%', i);
            if (j == std::string_view::npos) j = n;
            out.append(fmt.substr(i, j - i));
            i = j;
            continue;
        }
        ++i;
        if (i >= n) badFormat(fmt);
        if (fmt[i] == '%') {
            out.push_back('%');
            ++i;
            continue;
        }
        bool leftAlign = false;
        if (fmt[i] == '-') {
            leftAlign = true;
            ++i;
        }
        int width = 0;
        while (i < n && fmt[i] >= '0' && fmt[i] <= '9') {
            width = width * 10 + (fmt[i] - '0');
            // The cap keeps the running value far from int overflow and bounds the padding.
            if (width > 100000) badFormat(fmt);
            ++i;
        }
        int precision = -1;
        if (i < n && fmt[i] == '.') {
            ++i;
            precision = 0;
            while (i < n && fmt[i] >= '0' && fmt[i] <= '9') {
                precision = precision * 10 + (fmt[i] - '0');
                if (precision > 100000) badFormat(fmt);
                ++i;
            }
        }
        if (i >= n) badFormat(fmt);
        // Setting bit 0x20 maps an ASCII capital to its lower-case letter, so "%D" acts as "%d".
        char type = static_cast<char>(fmt[i] | 0x20);  // directive letters are case-insensitive
        ++i;
        // Arguments left over after the last directive are ignored; only a missing one raises.
        if (next >= args.size()) throw EConvertError("No argument for format '" + std::string(fmt) + "'");
        const FormatArg& a = args[next++];
        std::string body;
        switch (type) {
            case 'd':
            case 'u':
            case 'x': {
                if (!isInteger(a)) badFormat(fmt);
                bool negative = false;
                uint64_t mag;
                if (type == 'd' && a.kind() == FormatArg::Kind::Signed && a.asSigned() < 0) {
                    negative = true;
                    // Negating in unsigned arithmetic handles the smallest int64: its magnitude,
                    // 2^63, has no signed form.
                    mag = 0 - static_cast<uint64_t>(a.asSigned());
                } else if (type == 'd' && a.kind() == FormatArg::Kind::Signed) {
                    mag = static_cast<uint64_t>(a.asSigned());
                } else {
                    mag = unsignedOfWidth(a);
                }
                std::string digits = digitsOf(mag, type == 'x' ? 16 : 10);
                // Zero padding goes on the digits before the sign is added: "%.4d" of -7 gives
                // "-0007".
                if (precision > static_cast<int>(digits.size()))
                    digits.insert(0, static_cast<size_t>(precision) - digits.size(), '0');
                if (negative) body.push_back('-');
                body += digits;
                break;
            }
            case 'p': {
                if (a.kind() != FormatArg::Kind::Pointer) badFormat(fmt);
                body = digitsOf(a.asUnsigned(), 16);
                if (body.size() < 8) body.insert(0, 8 - body.size(), '0');
                break;
            }
            case 'f': {
                if (a.kind() != FormatArg::Kind::Double) badFormat(fmt);
                // With the precision capped at 18 and the largest double having 309 integer
                // digits, the output stays well under 400 bytes.
                int prec = precision < 0 ? 2 : std::min(precision, 18);
                double v = a.asDouble();
                if (std::isnan(v)) {
                    body = "NAN";
                } else if (std::isinf(v)) {
                    body = v < 0 ? "-INF" : "INF";
                } else {
                    char buf[400];
                    std::snprintf(buf, sizeof buf, "%.*f", prec, v);
                    body = buf;
                }
                break;
            }
            case 's': {
                if (a.kind() != FormatArg::Kind::Text) badFormat(fmt);
                std::string_view s = a.asText();
                // A precision shorter than the text cuts it: "%.2s" of "abc" gives "ab".
                if (precision >= 0 && static_cast<size_t>(precision) < s.size()) s = s.substr(0, precision);
                body.assign(s);
                break;
            }
            default:
                badFormat(fmt);
        }
        appendPadded(out, body, width, leftAlign);
    }
    return out;
}
