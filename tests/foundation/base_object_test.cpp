/*
 * Tests for TBaseObject's logging and helpers. Each line is prefixed with the class name passed up
 * the constructor chain. Created and Destroyed lines carry the object's address in hex and appear
 * only at LL_DEBUG2. The text given to log is treated as a format, exceptions are raised with the
 * same prefix, and allocMem turns a failed allocation into EOutOfMemory.
 */
#include "foundation/base_object.h"

#include <gtest/gtest.h>


#include "foundation/logger.h"
#include "tests/support/test_logger.h"

namespace {

class TDiskLike : public TBaseObject {
public:
    // The class name is a constructor argument, so a subclass passing its own name overrides this
    // default.
    explicit TDiskLike(const char* className = "TDiskLike") : TBaseObject(className) {}
};

class TCachedDiskLike : public TDiskLike {
public:
    TCachedDiskLike() : TDiskLike("TCachedDiskLike") {}
    // Runs before the base destructor, so this line falls between Created and Destroyed and still
    // carries the derived name.
    ~TCachedDiskLike() override { log(LL_DEBUG2, "own clean-up"); }
};

TEST(BaseObject, LifeCycleLinesCarryTheMostDerivedName) {
    ScopedTestLogger t(LL_DEBUG2);
    std::string address;
    {
        TCachedDiskLike disk;
        address = disk.addressText();
    }
    EXPECT_GE(address.size(), 8u);
    // The address text is uppercase hex of at least 8 digits, which the volume tests parse with
    // base 16.
    EXPECT_EQ(address.find_first_not_of("0123456789ABCDEF"), std::string::npos) << address;
    EXPECT_EQ(t.texts(), (std::vector<std::string>{"TCachedDiskLike > Created (" + address + ")",
                                                   "TCachedDiskLike > own clean-up",
                                                   "TCachedDiskLike > Destroyed (" + address + ")"}));
}

TEST(BaseObject, NoLifeCycleLinesBelowDebug2) {
    ScopedTestLogger t(LL_INFO);
    { TDiskLike disk; }
    EXPECT_TRUE(t.texts().empty());
}

TEST(BaseObject, LogTreatsItsTextAsAFormat) {
    ScopedTestLogger t(LL_INFO);
    TDiskLike disk;
    disk.log(LL_INFO, "100%% done");
    // A lone trailing '%' does not throw. It produces a warning that quotes the whole prefixed
    // line.
    disk.log(LL_INFO, "broken 5%");
    // The argument is substituted as plain text, so the "%d" inside it is not read as a format.
    disk.logf(LL_INFO, "file %s", {"a%d.jpg"});
    auto lines = t.sink().lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].second, "TDiskLike > 100% done");
    EXPECT_EQ(lines[1].first, LL_WARNING);
    EXPECT_EQ(lines[1].second, "Badly formatted log message -- \"TDiskLike > broken 5%\"!");
    EXPECT_EQ(lines[2].second, "TDiskLike > file a%d.jpg");
}

TEST(BaseObject, RaiseExceptionPrefixesTheMessageAndKeepsTheClass) {
    ScopedTestLogger t(LL_DEBUG);
    TDiskLike disk;
    try {
        // Logs "EBadIndex raised!" at debug level, then throws. The catch clause shows the thrown
        // object keeps its own type.
        disk.raiseException(EBadIndex("M"));
        FAIL() << "no exception";
    } catch (const EBadIndex& e) {
        EXPECT_EQ(e.message(), "TDiskLike > M");
        EXPECT_STREQ(e.className(), "EBadIndex");
    }
    EXPECT_EQ(t.texts(), std::vector<std::string>{"TDiskLike > EBadIndex raised!"});
}

TEST(BaseObject, LogExceptionWritesAnErrorLine) {
    ScopedTestLogger t(LL_ERROR);
    TDiskLike disk;
    // The exception's message goes inside parentheses, and its '%' is not treated as a format.
    disk.logException(EReadError("M 100%"));
    auto lines = t.sink().lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].first, LL_ERROR);
    EXPECT_EQ(lines[0].second, "TDiskLike > EReadError(M 100%) caught!");
}

TEST(BaseObject, AllocMemFailureRaisesOutOfMemory) {
    ScopedTestLogger t(LL_DEBUG2);
    TDiskLike disk;
    void* p = disk.allocMem(64);
    ASSERT_NE(p, nullptr);
    std::free(p);
    // Clears the lines left by the successful 64-byte allocation, so only the failing call's lines
    // are checked.
    t.sink().clear();
    try {
        // The size is signed. A negative size logs the attempt, then the failure, then the raise,
        // all with the prefix.
        disk.allocMem(-5);
        FAIL() << "no exception";
    } catch (const EOutOfMemory& e) {
        EXPECT_EQ(e.message(), "TDiskLike > Memory allocation failed (-5 bytes)!");
    }
    EXPECT_EQ(t.texts(), (std::vector<std::string>{"TDiskLike > Allocating memory (-5 bytes)",
                                                   "TDiskLike > Memory allocation failed (-5 bytes)!",
                                                   "TDiskLike > EOutOfMemory raised!"}));
}

TEST(BaseObject, LoggingWithoutAGlobalLoggerIsHarmless) {
    // SetLogger returns the previous logger so it can be restored. The test passes if logging with
    // no logger does not crash.
    TLogger* previous = SetLogger(nullptr);
    { TDiskLike disk; disk.log(LL_ERROR, "nowhere"); }
    SetLogger(previous);
}

}  // namespace
