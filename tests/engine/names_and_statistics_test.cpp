/*
 * Checks the engine's name tables and one statistics object, all through their public functions.
 * Scan types and file-system types map from their numbers to fixed names, and out-of-range numbers
 * map to "?". The test also checks three fixed lists of file-system types, an unsigned pointer
 * comparison, and the five log lines that a recovery statistic writes.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/engine_types.h"
#include "engine/recovery_statistic.h"
#include "tests/support/test_logger.h"

namespace {

TEST(EngineNames, ScanTypeNames) {
    // The list order is index order 0 to 6.
    const std::vector<std::string> expected = {"scanBrowse",      "scanDeletedFiles", "scanLostFiles",
                                               "scanLostVolumes", "scanWipe",         "scanDiskDiags",
                                               "scanDiskTools"};
    for (int32_t i = 0; i < static_cast<int32_t>(expected.size()); ++i) EXPECT_EQ(ScanTypeName(i), expected[i]);
    EXPECT_STREQ(ScanTypeName(scanDeletedFiles), "scanDeletedFiles");
    EXPECT_STREQ(ScanTypeName(-1), "?");
    // Both -1 and 7, one past the last scan type, give "?".
    EXPECT_STREQ(ScanTypeName(7), "?");
}

TEST(EngineNames, FileSystemTypeNames) {
    const std::vector<std::string> expected = {"FAT", "HFS", "ISO",    "UDF", "NTFS",  "EXT2/3", "Raw",
                                               "Foo", "XFS", "Reiser", "OS",  "ExFAT", "None"};
    // Stops the test early if the table size changes, so the loop below never reads past the
    // expected list.
    ASSERT_EQ(static_cast<int32_t>(expected.size()), FileSystemTypeCount);
    for (int32_t i = 0; i < FileSystemTypeCount; ++i) EXPECT_EQ(FileSystemTypeName(i), expected[i]);
    EXPECT_STREQ(FileSystemTypeName(fsNone), "None");
    // 13 is one past the last valid index and gives "?".
    EXPECT_STREQ(FileSystemTypeName(13), "?");
    EXPECT_STREQ(FileSystemTypeName(-5), "?");
}

// Turns a list of file-system type numbers into their names, so the lists can be compared as
// readable strings. The auto parameter accepts any iterable list.
std::vector<std::string> namesOf(auto list) {
    std::vector<std::string> out;
    for (auto t : list) out.push_back(FileSystemTypeName(t));
    return out;
}

TEST(EngineNames, FixedListsInTheirOrder) {
    EXPECT_EQ(namesOf(AutoMountOrder),
              (std::vector<std::string>{"ExFAT", "FAT", "UDF", "NTFS", "EXT2/3", "ISO", "HFS"}));
    EXPECT_EQ(namesOf(DeletedFilesScanAnalysers),
              (std::vector<std::string>{"NTFS", "EXT2/3", "FAT", "ExFAT", "Foo"}));
    EXPECT_EQ(namesOf(OtherScanAnalysers),
              (std::vector<std::string>{"ISO", "UDF", "NTFS", "EXT2/3", "FAT", "ExFAT", "HFS", "Foo"}));
}

TEST(EngineNames, LessThanPointerComparesAddressesUnsigned) {
    char block[2] = {0, 0};
    EXPECT_TRUE(lessThanPointer(&block[0], &block[1]));
    EXPECT_FALSE(lessThanPointer(&block[1], &block[0]));
    EXPECT_FALSE(lessThanPointer(&block[0], &block[0]));
    EXPECT_TRUE(lessThanPointer(nullptr, &block[0]));
    // An address with its top bit set is large, not negative.
    EXPECT_TRUE(lessThanPointer(reinterpret_cast<void*>(0x10), reinterpret_cast<void*>(~uintptr_t(0))));
}

TEST(RecoveryStatistic, DumpWritesFiveLinesInOrder) {
    ScopedTestLogger t(LL_INFO);
    TRecoveryStatistic s;
    s.TotalFilesFound = 5;
    s.TotalFoldersFound = 4;
    s.TotalVolumesFound = 3;
    s.TotalDisksFound = 2;
    s.TotalBytesFound = 10000000000ull;
    // Dumping before and after clear shows that clear zeroes all five totals. The byte total of
    // 10^10 does not fit in 32 bits, so it checks that the full 64-bit value is printed.
    s.dump();
    s.clear();
    s.dump();
    EXPECT_EQ(t.texts(), (std::vector<std::string>{
                             "TRecoveryStatistic > TotalFilesFound=5",
                             "TRecoveryStatistic > TotalFoldersFound=4",
                             "TRecoveryStatistic > TotalVolumesFound=3",
                             "TRecoveryStatistic > TotalDisksFound=2",
                             "TRecoveryStatistic > TotalBytesFound=10000000000",
                             "TRecoveryStatistic > TotalFilesFound=0",
                             "TRecoveryStatistic > TotalFoldersFound=0",
                             "TRecoveryStatistic > TotalVolumesFound=0",
                             "TRecoveryStatistic > TotalDisksFound=0",
                             "TRecoveryStatistic > TotalBytesFound=0",
                         }));
}

}  // namespace
