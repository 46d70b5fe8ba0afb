// ReadableForLog: bytes from the network as a log line shows them.

#include <gtest/gtest.h>

#include "updater/log_text.h"

TEST(ReadableForLog, TextStaysAndEverythingElseIsOnlyCounted) {
    // Each case feeds bytes and a byte limit to ReadableForLog; text comes back whole, or cut at a
    // character boundary with " ..." appended, while a zero byte, an escape character or a
    // malformed sequence turns the result into a count of all the bytes.
    struct Case {
        const char* name;
        std::string bytes;
        size_t limit;
        std::string shown;
    } cases[] = {
        {"text with tabs and line ends", "a\tb\r\nc", 100, "a\tb\r\nc"},
        {"empty", "", 100, ""},
        {"cut after the limit", "abcdef", 4, "abcd ..."},
        {"multi-byte characters are never split", "a\xC3\xA4\xC3\xB6", 2, "a ..."},
        {"four-byte character", "x\xF0\x9F\x98\x80", 100, "x\xF0\x9F\x98\x80"},
        {"a character cut by the end of the bytes", "ab\xE2\x82", 100, "ab ..."},
        {"a zero byte", std::string("ab\0cd", 5), 100, "(5 bytes that are not text)"},
        {"an escape character", "ab\x1B[2J", 100, "(6 bytes that are not text)"},
        {"a lone continuation byte", "ab\x80", 100, "(3 bytes that are not text)"},
        {"an overlong form", "\xC0\xAF", 100, "(2 bytes that are not text)"},
        {"a surrogate", "\xED\xA0\x80", 100, "(3 bytes that are not text)"},
        {"past the last code point", "\xF5\x80\x80\x80", 100, "(4 bytes that are not text)"},
    };
    // For example "abcdef" with limit 4 keeps four bytes, giving "abcd ...", while a not-text
    // result ignores the limit.
    for (const Case& c : cases) EXPECT_EQ(ReadableForLog(c.bytes, c.limit), c.shown) << c.name;
}
