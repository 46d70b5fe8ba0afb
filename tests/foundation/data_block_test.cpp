/*
 * Tests TDataBlock, a buffer that either owns memory it allocated or borrows a caller's pointer,
 * and records an element size and count whose product is getSize. Each test drives alloc, setPtr,
 * realloc, initWithData and free in turn on one block. It then checks the size, the pointer, the
 * ownership flag and the error lines that ScopedTestLogger captured at LL_ERROR.
 */
#include "foundation/data_block.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "foundation/logger.h"
#include "tests/support/test_logger.h"

namespace {

// Keeps only the LL_ERROR lines the sink captured, in the order they were logged, so tests can
// compare the exact error texts.
std::vector<std::string> Errors(ScopedTestLogger& log) {
    std::vector<std::string> out;
    for (auto& [level, text] : log.sink().lines())
        if (level == LL_ERROR) out.push_back(text);
    return out;
}

TEST(DataBlock, NewBlockIsEmpty) {
    TDataBlock b;
    EXPECT_EQ(b.getSize(), 0);
    EXPECT_EQ(b.memory(), nullptr);
    EXPECT_FALSE(b.owned());
    // free on a block that never held memory must be harmless and leave the size at zero.
    b.free();
    EXPECT_EQ(b.getSize(), 0);
}

TEST(DataBlock, OwnedAndBorrowedStates) {
    ScopedTestLogger log(LL_ERROR);
    std::vector<uint8_t> lender(100, 0xAB);
    TDataBlock b;
    ASSERT_TRUE(b.alloc(512, 2));
    // The size is element size times count: 512 × 2 = 1024.
    EXPECT_EQ(b.getSize(), 1024);
    EXPECT_TRUE(b.owned());
    ASSERT_TRUE(b.setPtr(lender.data(), 1, 100));  // releases the 1024 bytes (the sanitizer sees a leak else)
    EXPECT_EQ(b.getSize(), 100);
    EXPECT_FALSE(b.owned());
    EXPECT_EQ(b.memory(), lender.data());

    // realloc of a borrowed block allocates its own memory and leaves the lender alone.
    ASSERT_TRUE(b.realloc(1, 4096));
    EXPECT_TRUE(b.owned());
    EXPECT_NE(b.memory(), lender.data());
    EXPECT_EQ(b.getSize(), 4096);
    EXPECT_EQ(lender, std::vector<uint8_t>(100, 0xAB));

    // realloc of an owned block keeps the contents.
    std::memset(b.memory(), 0x5A, 4096);
    // Growing an owned block from 1 × 4096 to 2 × 4096 bytes must keep the first 4096 bytes, so
    // the last byte written before the call, at index 4095, is checked.
    ASSERT_TRUE(b.realloc(2, 4096));
    EXPECT_EQ(b.getSize(), 8192);
    EXPECT_EQ(static_cast<uint8_t*>(b.memory())[4095], 0x5A);
    void* kept = b.memory();
    // 4096 × 2 is the same 8192 bytes as before, so the storage stays where it is while the
    // element size becomes 4096.
    ASSERT_TRUE(b.realloc(4096, 2));  // same size: same block
    EXPECT_EQ(b.memory(), kept);
    EXPECT_EQ(b.memSize(), 4096);
    EXPECT_TRUE(Errors(log).empty());
    b.free();
    EXPECT_EQ(b.memory(), nullptr);
    EXPECT_EQ(b.getSize(), 0);
}

TEST(DataBlock, SizesAboveTheLimitAreLoggedButServed) {
    ScopedTestLogger log(LL_ERROR);
    TDataBlock b;
    // The error line is logged, yet the call still succeeds and the block takes the requested
    // size.
    ASSERT_TRUE(b.realloc(1, 8388609));
    EXPECT_EQ(b.getSize(), 8388609);
    EXPECT_EQ(Errors(log),
              (std::vector<std::string>{"TDataBlock > realloc: incorrect parameters! (memsize=1, memcount=8388609)"}));
    uint8_t byte = 0;
    log.sink().clear();
    EXPECT_TRUE(b.setPtr(&byte, 8388609, 1));
    ASSERT_EQ(Errors(log).size(), 1u);
    // rfind(prefix, 0) == 0 tests that the line starts with the prefix, because the printed
    // pointer differs from run to run.
    EXPECT_EQ(Errors(log)[0].rfind("TDataBlock > setPtr: incorrect parameters! (memsize=8388609, memcount=1, ptr=", 0),
              0u);
}

// Parameters that cannot describe a block leave it empty and make the call answer false, after the log line.
TEST(DataBlock, UnusableParametersLeaveTheBlockEmpty) {
    ScopedTestLogger log(LL_ERROR);
    uint8_t buffer[16] = {};
    struct Case {
        const char* what;
        std::function<bool(TDataBlock&)> call;
        const char* line;
    };
    const Case cases[] = {
        {"setPtr null", [](TDataBlock& b) { return b.setPtr(nullptr, 1, 10); },
         "TDataBlock > setPtr: incorrect parameters! (memsize=1, memcount=10, ptr=00000000)"},
        {"setPtr negative", [&](TDataBlock& b) { return b.setPtr(buffer, -1, 10); },
         "TDataBlock > setPtr: incorrect parameters! (memsize=-1, memcount=10, ptr="},
        {"setPtr too large", [&](TDataBlock& b) { return b.setPtr(buffer, 65536, 65536); },
         "TDataBlock > setPtr: incorrect parameters! (memsize=65536, memcount=65536, ptr="},
        {"realloc negative", [](TDataBlock& b) { return b.realloc(-1, -1024); },
         "TDataBlock > realloc: incorrect parameters! (memsize=-1, memcount=-1024)"},
        {"realloc too large", [](TDataBlock& b) { return b.realloc(65536, 65536); }, "TDataBlock > realloc failed"},
        {"alloc negative", [](TDataBlock& b) { return b.alloc(-4, 4); }, "TDataBlock > alloc failed"},
    };
    for (const auto& c : cases) {
        TDataBlock b;
        // Each case starts from an owned 16-byte block, so the failing call must also release that
        // memory and drop ownership, not just refuse the new parameters.
        ASSERT_TRUE(b.alloc(4, 4));
        log.sink().clear();
        EXPECT_FALSE(c.call(b)) << c.what;
        EXPECT_EQ(b.memory(), nullptr) << c.what;
        EXPECT_EQ(b.getSize(), 0) << c.what;
        EXPECT_FALSE(b.owned()) << c.what;
        ASSERT_EQ(Errors(log).size(), 1u) << c.what;
        // Only the start of the line is compared, because the lines that carry a pointer end with
        // an address that changes between runs.
        EXPECT_EQ(Errors(log)[0].rfind(c.line, 0), 0u) << Errors(log)[0];
    }
}

TEST(DataBlock, InitWithDataCopiesOnlyWhatFits) {
    ScopedTestLogger log(LL_ERROR);
    std::vector<uint8_t> data(1024);
    // i * 7 cut to a byte repeats only every 256 entries, so each copied byte shows which source
    // offset it came from.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    TDataBlock b;
    ASSERT_TRUE(b.alloc(1, 1024));
    std::memset(b.memory(), 0, 1024);
    auto bytes = [&b](int at) { return static_cast<uint8_t*>(b.memory())[at]; };

    // Offset 1000 plus 100 × 1 bytes would end at 1100, past the 1024-byte block, so nothing is
    // copied and byte 1000 stays zero.
    EXPECT_FALSE(b.initWithData(data.data(), 1000, 100, 1));
    EXPECT_EQ(Errors(log), (std::vector<std::string>{
                               "TDataBlock > initWithData: incorrect data size (msize=100, mcount=1, ofs=1000, "
                               "getSize=1024)"}));
    EXPECT_EQ(bytes(1000), 0);

    // 924 + 100 = 1024 ends exactly at the block's end, which is accepted; byte 923, just before
    // the range, stays untouched.
    EXPECT_TRUE(b.initWithData(data.data(), 924, 100, 1));
    EXPECT_EQ(bytes(924), data[0]);
    EXPECT_EQ(bytes(1023), data[99]);
    EXPECT_EQ(bytes(923), 0);

    // With no sizes given, getSize bytes are copied from the source to the offset.
    EXPECT_TRUE(b.initWithData(data.data(), 0));  // the whole block
    EXPECT_EQ(std::memcmp(b.memory(), data.data(), 1024), 0);

    // A negative offset would write before the block.
    log.sink().clear();
    EXPECT_FALSE(b.initWithData(data.data(), -8, 8, 1));
    EXPECT_EQ(Errors(log), (std::vector<std::string>{
                               "TDataBlock > initWithData: incorrect data size (msize=8, mcount=1, ofs=-8, "
                               "getSize=1024)"}));
    // A negative element size is refused as well; the block's contents and size stay as the
    // previous full copy left them.
    EXPECT_FALSE(b.initWithData(data.data(), 0, -1, 8));
    EXPECT_EQ(std::memcmp(b.memory(), data.data(), 1024), 0);
    EXPECT_EQ(b.getSize(), 1024);
}

}  // namespace
