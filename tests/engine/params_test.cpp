/*
 * Checks the engine's parameter objects: the defaults each constructor sets, and what each reset
 * clears or keeps. The rule across them is that reset zeroes the counters of one pass but keeps
 * the settings, buffers and callbacks. Wipe params also get a large wipe buffer of their own, and
 * only their destruction is logged.
 */
#include "engine/params.h"

#include <gtest/gtest.h>

#include "tests/support/test_logger.h"

namespace {

TEST(Params, NewScanParamsScanTheWholeDiskReadingEveryBlock) {
    TScanParams p(0x1234);
    EXPECT_EQ(p.options, 0x1234u);
    EXPECT_EQ(p.usedBlockMode, 1);
    EXPECT_EQ(p.scanRangeStartPercent, 0);
    EXPECT_EQ(p.scanRangeEndPercent, 0);
    // 2147483647 is the largest int32 value, so by default no lost file is too large.
    EXPECT_EQ(p.MaxLostFileSize, 2147483647);
    EXPECT_EQ(p.MinLostFileSize, 0);
    EXPECT_EQ(p.ScanBurstSize, 8388608u);
    // A new object has no callbacks set.
    EXPECT_FALSE(p.onProgress || p.onCheckCancel || p.onStatusLine || p.onItemDone);
}

TEST(Params, ConstructorsDoNotLogTheirCreation) {
    ScopedTestLogger t(LL_DEBUG2);
    uint8_t buf[16];
    {
        TScanParams a(0);
        TCalcOverAllSizeParams b(0);
        TSaveParams c(buf, sizeof buf, 0);
        TWipeParams d(buf, sizeof buf, 0);
        // These lines are checked inside the scope, before any destructor runs, so only the
        // constructors' logging is seen.
        for (auto& line : t.texts()) EXPECT_EQ(line.find("Created"), std::string::npos) << line;
    }
    EXPECT_TRUE(t.contains("TWipeParams > Destroyed"));
}

TEST(Params, ResetOfSaveParamsClearsThePassAndKeepsTheSettings) {
    uint8_t buf[16];
    TSaveParams p(buf, sizeof buf, 0x108);
    int progressCalls = 0;
    p.onProgress = [&](TBaseObject*, TGeneralParams*) { ++progressCalls; };
    p.onQuestion = [](TBaseObject*, TGeneralParams*) { return 4; };
    p.destPath = "/tmp/out";
    p.errorCount = 3;
    p.cancelOperation = true;
    p.text = "question";
    p.TotalBytesProcessed = 100;
    p.itemsProcessed = 7;
    // reset clears the counters, the cancel flag and the text. The path, options, buffer and both
    // callbacks are kept.
    p.reset();
    EXPECT_EQ(p.errorCount, 0);
    EXPECT_FALSE(p.cancelOperation);
    EXPECT_EQ(p.text, "");
    EXPECT_EQ(p.TotalBytesProcessed, 0u);
    EXPECT_EQ(p.itemsProcessed, 0u);
    EXPECT_EQ(p.destPath, "/tmp/out");
    EXPECT_EQ(p.options, 0x108u);
    EXPECT_EQ(p.buffer, buf);
    ASSERT_TRUE(p.onProgress && p.onQuestion);
    p.onProgress(nullptr, &p);
    EXPECT_EQ(progressCalls, 1);
    EXPECT_EQ(p.onQuestion(nullptr, &p), 4);
}

TEST(Params, ResetOfTheOtherKinds) {
    TCalcOverAllSizeParams c(0);
    EXPECT_TRUE(c.recursive);
    c.overAllSize = 1;
    c.overAllCount = 2;
    c.overAllFolderCount = 3;
    c.recursive = false;
    c.reset();
    EXPECT_EQ(c.overAllSize + c.overAllCount + c.overAllFolderCount, 0u);
    // recursive stays false, so reset does not restore the constructor's default of true.
    EXPECT_FALSE(c.recursive);

    TScanParams s(0);
    s.usedBlockMode = 0;
    s.MaxLostFileSize = 5;
    s.itemsProcessed = 9;
    s.reset();
    EXPECT_EQ(s.usedBlockMode, 0);
    EXPECT_EQ(s.MaxLostFileSize, 5);
    EXPECT_EQ(s.itemsProcessed, 0u);
}

TEST(Params, WipeParamsOwnTheirWipeBuffer) {
    uint8_t buf[16];
    TWipeParams w(buf, sizeof buf, 0);
    EXPECT_FALSE(w.wipeFlag);
    EXPECT_EQ(w.wipeValue, 0);
    EXPECT_EQ(w.wipeMode, 2);
    // Two separate sizes are kept: wipeBufSize is the usable length, and wipeBufferSize is a
    // larger figure.
    EXPECT_EQ(w.wipeBufSize, 262140u);
    EXPECT_EQ(w.wipeBufferSize, 1048576u);
    ASSERT_NE(w.wipeBuf, nullptr);
    // The whole buffer is writable (the sanitizer catches an overrun; the buffer is freed with the object).
    w.wipeBuf[w.wipeBufSize - 1] = 0xAA;
    w.wipeText = "x";
    w.wipeError = 20;
    w.reset();
    EXPECT_EQ(w.wipeText, "");
    // reset clears wipeText but leaves wipeError as it was.
    EXPECT_EQ(w.wipeError, 20);
}

}  // namespace
