/*
 * Checks Format against a table of directive cases and a few one-off argument rules. Each row
 * gives a format, its FormatArgs and either the expected text or a null, which stands for an
 * EConvertError throw. The loop picks between EXPECT_EQ and EXPECT_THROW by that null.
 */
#include "foundation/format.h"

#include <gtest/gtest.h>

#include <vector>

#include "foundation/exceptions.h"

namespace {

struct FormatCase {
    const char* fmt;
    std::vector<FormatArg> args;
    const char* expected;
};

// Negative integers under %u and %x print as the unsigned value of their own width, so -1 gives
// eight F digits as an int and four as an int16_t. %f without a precision gives two decimals, and
// a precision on %d pads the digits after the sign.
TEST(Format, DirectivesTable) {
    const std::vector<FormatCase> cases = {
        {"plain text", {}, "plain text"},
        {"100%%", {}, "100%"},
        {"%s", {"abc"}, "abc"},
        {"[%5s]", {"ab"}, "[   ab]"},
        {"[%-5s]", {"ab"}, "[ab   ]"},
        {"[%.2s]", {"abcdef"}, "[ab]"},
        {"%s", {"utf-8 ä"}, "utf-8 ä"},
        {"%d", {42}, "42"},
        {"%d", {-42}, "-42"},
        {"%d", {int64_t{-9000000000}}, "-9000000000"},
        {"%d", {uint64_t{18446744073709551615ULL}}, "18446744073709551615"},
        {"%.5d", {42}, "00042"},
        {"%.5d", {-42}, "-00042"},
        {"[%6d]", {42}, "[    42]"},
        {"[%-6d]", {42}, "[42    ]"},
        {"%u", {4000000000U}, "4000000000"},
        {"%u", {-1}, "4294967295"},
        {"%u", {int64_t{-1}}, "18446744073709551615"},
        {"%x", {255}, "FF"},
        {"%x", {-1}, "FFFFFFFF"},
        {"%.8x", {0xABCu}, "00000ABC"},
        {"%X", {int16_t{-1}}, "FFFF"},
        {"%p", {reinterpret_cast<void*>(0x1A2F3C0)}, "01A2F3C0"},
        {"%p", {nullptr}, "00000000"},
        {"%f", {1.5}, "1.50"},
        {"%.0f", {2.5}, "2"},
        {"%.3f", {-0.1234}, "-0.123"},
        {"[%8.1f]", {3.14159}, "[     3.1]"},
        {"%s=%d (%s)", {"a", 1, std::string_view("b")}, "a=1 (b)"},
        {"%c", {}, nullptr},
        {"%d", {"text"}, nullptr},
        {"%s", {5}, nullptr},
        {"%f", {5}, nullptr},
        {"%d", {1.5}, nullptr},
        {"%p", {5}, nullptr},
        {"%d %d", {1}, nullptr},
        {"50%", {}, nullptr},
        {"%-", {}, nullptr},
        {"%.2", {1}, nullptr},
    };
    for (const auto& c : cases) {
        // Tags each failure with the row's format, since a table loop otherwise reports only the
        // shared line.
        SCOPED_TRACE(c.fmt);
        if (c.expected) {
            EXPECT_EQ(Format(c.fmt, FormatArgs(c.args)), c.expected);
        } else {
            EXPECT_THROW(Format(c.fmt, FormatArgs(c.args)), EConvertError);
        }
    }
}

TEST(Format, CharArgumentIsAText) {
    char c = 'Q';
    EXPECT_EQ(Format("<%s>", {c}), "<Q>");
    uint8_t b = 7;
    EXPECT_EQ(Format("<%d>", {b}), "<7>");
}

TEST(Format, ExtraArgumentsAreIgnored) { EXPECT_EQ(Format("x", {1, 2}), "x"); }

}  // namespace
