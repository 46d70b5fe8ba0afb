/*
 * Exercises the logging layer: level names, the text-file and console sinks, and the logger that
 * routes messages to its sinks. Each file test scopes the logger or sink in a block so it is
 * destroyed before the file is read back. The file is then split on CR LF, and each line is
 * checked as a 20-character time-and-thread prefix followed by the padded level name and the
 * message. Console output is captured through a recording console that stores every attribute
 * change and every text piece. Throttling is driven by a fake clock, and a multi-threaded run
 * checks that no line is lost, duplicated or interleaved.
 */
#include "foundation/logger.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <set>
#include <thread>

#include "platform/console.h"
#include "tests/support/fake_clock.h"
#include "tests/support/test_env.h"
#include "tests/support/test_logger.h"

namespace {

// "HH:MM:SS  XXXXXXXX  " where X are upper-case hexadecimal digits.
bool isTimeAndThread(std::string_view s) {
    // The layout is 8 time characters, 2 spaces, 8 hex digits and 2 spaces, so only an exact
    // length of 20 can match.
    if (s.size() != 20) return false;
    for (size_t i : {0u, 1u, 3u, 4u, 6u, 7u})
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    if (s[2] != ':' || s[5] != ':' || s.substr(8, 2) != "  " || s.substr(18, 2) != "  ") return false;
    // Digits 10 to 17 must be hex and also not lower-case, so 'a' to 'f' are rejected while 'A' to
    // 'F' pass.
    for (size_t i = 10; i < 18; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(s[i])) || std::islower(static_cast<unsigned char>(s[i])))
            return false;
    return true;
}

// Returns the lines without their CR LF terminators; any text after the last CR LF is not returned
// and fails the expectation below.
std::vector<std::string> splitCrLf(const std::string& s) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
        size_t end = s.find("\r\n", start);
        if (end == std::string::npos) break;
        lines.push_back(s.substr(start, end - start));
        start = end + 2;
    }
    EXPECT_EQ(start, s.size()) << "text after the last CR LF";
    return lines;
}

TEST(LogLevels, NamesAndLookup) {
    // The array index is the numeric level, so the loop checks both directions of the name mapping
    // for levels 0 to 6.
    const char* names[] = {"NONE", "REPORT", "ERROR", "WARNING", "INFO", "DEBUG", "DEBUG2"};
    for (uint32_t i = 0; i < 7; ++i) {
        EXPECT_STREQ(LogLevelName(i), names[i]);
        uint32_t level = 99;
        EXPECT_TRUE(LogLevelFromName(names[i], level));
        EXPECT_EQ(level, i);
    }
    uint32_t level = 99;
    // Lookup is case-sensitive, and a failed lookup must leave the output variable untouched at
    // 99.
    EXPECT_FALSE(LogLevelFromName("debug", level));
    EXPECT_EQ(level, 99u);
}

TEST(TextFileLogSink, LineLayout) {
    TempDir dir;
    // The expected 23:13:20 is one hour after the 22:13:20 UTC instant, which matches the clock's
    // second argument of 60.
    FakeWallClock clock(int64_t{1700000000} * 1000 + 123, 60);  // 22:13:20 UTC, 23:13:20 local
    std::string path = dir.file("quvex_log.txt");
    {
        TLogger logger;
        logger.addSink(std::make_unique<TTextFileLogSink>(LL_INFO, false, false, path));
        logger.log(LL_INFO, "args: -log DEBUG");
        logger.log(LL_ERROR, "ä broken");
        // The sink's level is INFO, so this DEBUG message is filtered out and only two lines reach
        // the file.
        logger.log(LL_DEBUG, "dropped");
    }
    auto lines = splitCrLf(ReadFileText(path));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(isTimeAndThread(lines[0].substr(0, 20))) << lines[0];
    EXPECT_EQ(lines[0].substr(0, 8), "23:13:20");
    // Level names are padded to 8 characters before ": ", as in "INFO    " and "ERROR   ".
    EXPECT_EQ(lines[0].substr(20), "INFO    : args: -log DEBUG");
    // The non-ASCII message bytes must come through the file unchanged.
    EXPECT_EQ(lines[1].substr(20), "ERROR   : ä broken");
}

TEST(TextFileLogSink, ConstantFlushWarningAndAppend) {
    TempDir dir;
    std::string path = dir.file("log.txt");
    {
        // With the second flag set, the sink writes a WARNING line about constant flushing before
        // any message; append() reports false because the file had to be created.
        TTextFileLogSink sink(LL_INFO, true, true, path);  // nothing to append to yet: created
        EXPECT_FALSE(sink.append());
        EXPECT_TRUE(sink.enabled);
        sink.write(LL_INFO, "first");
    }
    {
        TTextFileLogSink sink(LL_INFO, false, true, path);
        // The file now exists, so this sink appends to it; its second flag is false, so no flush
        // warning is added and the file holds exactly three lines.
        EXPECT_TRUE(sink.append());
        sink.write(LL_INFO, "second");
    }
    auto lines = splitCrLf(ReadFileText(path));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("WARNING : constant flush is active! consider to turn it off if speed is an issue!"),
              std::string::npos);
    EXPECT_NE(lines[1].find("INFO    : first"), std::string::npos);
    EXPECT_NE(lines[2].find("INFO    : second"), std::string::npos);
}

TEST(TextFileLogSink, UnopenableFileDisablesTheSink) {
    TLogger logger;
    // A path below a missing directory cannot be opened, so the sink starts disabled.
    auto sink = std::make_unique<TTextFileLogSink>(LL_INFO, false, false, "/nonexistent-dir/x/log.txt");
    EXPECT_FALSE(sink->enabled);
    logger.addSink(std::move(sink));
    // The test has no further expectations: logging, flushing and reopening through a disabled
    // sink must simply complete without failing.
    logger.log(LL_INFO, "nothing happens");
    logger.flush();
    logger.reopen();
}

class RecordingConsole : public IConsoleOutput {
public:
    bool available() override { return true; }
    // Attribute changes are recorded as empty pieces, so the test can filter them out and still
    // see which attribute each text was written with.
    void setAttribute(uint8_t a) override { pieces.push_back({a, ""}); current = a; }
    void write(std::string_view text) override { pieces.push_back({current, std::string(text)}); }
    std::vector<std::pair<uint8_t, std::string>> pieces;
    uint8_t current = 0x07;
};

TEST(ConsoleLogSink, ColouredPieces) {
    FakeWallClock clock(int64_t{1700000000} * 1000, 0);
    RecordingConsole console;
    TConsoleLogSink sink(LL_DEBUG2, &console);
    sink.write(LL_ERROR, "disk gone");
    std::vector<std::pair<uint8_t, std::string>> texts;
    for (auto& p : console.pieces)
        if (!p.second.empty()) texts.push_back(p);
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0].first, 0x07);
    EXPECT_TRUE(isTimeAndThread(texts[0].second)) << texts[0].second;
    EXPECT_EQ(texts[0].second.substr(0, 8), "22:13:20");
    // The level tag is written in its own colour, 0x0C, and ends with ":  " rather than the file
    // sink's ": ".
    EXPECT_EQ(texts[1], (std::pair<uint8_t, std::string>{0x0C, "ERROR   :  "}));
    EXPECT_EQ(texts[2], (std::pair<uint8_t, std::string>{0x0F, "disk gone\r\n"}));
    // After the message the sink restores the default attribute 0x07.
    EXPECT_EQ(console.current, 0x07);
}

TEST(Logger, LevelFilteringAndSinks) {
    TLogger logger;
    logger.log(LL_REPORT, "no sinks: accepted and dropped");
    logger.flush();
    logger.reopen();
    // Without sinks the logger's level is NONE, yet logging, flushing and reopening are still
    // accepted.
    EXPECT_EQ(logger.level(), LL_NONE);

    auto a = std::make_unique<TRecordingLogSink>(LL_WARNING);
    auto b = std::make_unique<TRecordingLogSink>(LL_DEBUG);
    auto* pa = a.get();
    auto* pb = b.get();
    logger.addSink(std::move(a));
    // The logger's level follows the most verbose sink: WARNING with a alone, DEBUG once b is
    // added.
    EXPECT_EQ(logger.level(), LL_WARNING);
    logger.addSink(std::move(b));
    EXPECT_EQ(logger.level(), LL_DEBUG);

    logger.log(LL_ERROR, "e");
    logger.log(LL_INFO, "i");
    logger.log(LL_DEBUG2, "d2");
    EXPECT_EQ(pa->lines().size(), 1u);
    // ERROR reaches both sinks, INFO only b, and DEBUG2 neither, which gives counts of 1 and 2.
    EXPECT_EQ(pb->lines().size(), 2u);

    EXPECT_EQ(logger.findSink("TRecordingLogSink"), pa);
    // Sinks are found by their exact class name; a lower-cased name finds nothing.
    EXPECT_EQ(logger.findSink("trecordinglogsink"), nullptr);

    logger.setLevel(LL_ERROR);
    // setLevel announces the change through the sinks, and the announcement still reaches b.
    EXPECT_EQ(pb->lines().back().second, "setting loglevel=ERROR");
    EXPECT_EQ(pa->level, LL_ERROR);
    logger.log(LL_WARNING, "w");
    // The WARNING after the change does not reach b either, so b's level was lowered to ERROR
    // along with a's.
    EXPECT_EQ(pb->lines().back().second, "setting loglevel=ERROR");
}

TEST(Logger, BadFormatsAreReportedNotWritten) {
    ScopedTestLogger t(LL_DEBUG2);
    // %d given a string argument turns the whole message into a WARNING that quotes the format
    // string.
    t.logger().logf(LL_INFO, "value %d", {"text"});
    // %% is emitted as a single literal percent sign.
    t.logger().logf(LL_INFO, "%d%%", {5});
    auto lines = t.sink().lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].first, LL_WARNING);
    EXPECT_EQ(lines[0].second, "Badly formatted log message -- \"value %d\"!");
    EXPECT_EQ(lines[1].second, "5%");
}

TEST(Logger, ThrottleSharesOneStopwatch) {
    FakeWallClock clock;
    ScopedTestLogger t(LL_WARNING);
    TLogger& logger = t.logger();
    logger.logfThrottled(LL_INFO, 2, "info %d", {1});  // above the level: dropped before the stopwatch
    logger.logfThrottled(LL_WARNING, 2, "first %d", {1});  // starts the stopwatch, writes nothing
    clock.advanceMs(1999);
    logger.logfThrottled(LL_WARNING, 2, "second %d", {2});  // within the interval
    clock.advanceMs(1);
    logger.logfThrottled(LL_WARNING, 2, "third %d", {3});  // interval reached: written, stopwatch restarted
    clock.advanceMs(1000);
    // All throttled calls share one stopwatch, so this call, only 1000 ms after the restart at
    // "third", is dropped even though it comes from another call site at a higher level.
    logger.logfThrottled(LL_ERROR, 2, "other site %d", {4});  // shares the stopwatch: dropped
    EXPECT_EQ(t.texts(), std::vector<std::string>{"third 3"});

    logger.setLevel(LL_NONE);
    t.sink().clear();
    clock.advanceMs(5000);
    // 6000 ms have passed since the last restart, so the throttle passes and restarts the
    // stopwatch; the line is then filtered out because the level is NONE.
    logger.logfThrottled(LL_ERROR, 2, "error %d", {5});  // passes the throttle, filtered by the level
    clock.advanceMs(1000);
    logger.setLevel(LL_ERROR);
    // The sink is cleared because setLevel just logged its own "setting loglevel" line.
    t.sink().clear();
    logger.logfThrottled(LL_ERROR, 2, "error %d", {6});  // stopwatch was restarted one second ago
    EXPECT_TRUE(t.texts().empty());
    clock.advanceMs(1000);
    // 2000 ms have now passed since the restart at "error 5", so this line is written.
    logger.logfThrottled(LL_ERROR, 2, "error %d", {7});
    EXPECT_EQ(t.texts(), std::vector<std::string>{"error 7"});
}

TEST(Logger, EightThreadsKeepEveryLineWhole) {
    TempDir dir;
    std::string path = dir.file("log.txt");
    // 8 × 2000 gives 16000 lines in total; each carries a 40-character run of one letter, so torn
    // or interleaved writes show up as parse failures.
    const int threads = 8, perThread = 2000;
    {
        TLogger logger;
        logger.addSink(std::make_unique<TTextFileLogSink>(LL_DEBUG, false, false, path));
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&logger, t] {
                for (int i = 0; i < perThread; ++i)
                    logger.logf(LL_INFO, "thread %d line %d %s", {t, i, std::string(40, char('a' + t))});
            });
        }
        for (auto& w : workers) w.join();
    }
    auto lines = splitCrLf(ReadFileText(path));
    ASSERT_EQ(lines.size(), static_cast<size_t>(threads * perThread));
    std::set<std::pair<int, int>> seen;
    for (auto& line : lines) {
        ASSERT_TRUE(isTimeAndThread(line.substr(0, 20))) << line;
        int t = -1, i = -1;
        char tail[64] = {};
        // The tail buffer holds 63 characters plus the terminator, which leaves room for the
        // 40-letter run.
        ASSERT_EQ(std::sscanf(line.c_str() + 20, "INFO    : thread %d line %d %63s", &t, &i, tail), 3) << line;
        ASSERT_TRUE(t >= 0 && t < threads) << line;
        EXPECT_EQ(std::string(tail), std::string(40, char('a' + t))) << line;
        seen.insert({t, i});
    }
    // One distinct (thread, line) pair per line shows that no line was lost or duplicated.
    EXPECT_EQ(seen.size(), static_cast<size_t>(threads * perThread));
}

}  // namespace
