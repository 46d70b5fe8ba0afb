// TUpdateSettings: defaults beside the program, the user's file over them, writes saved owner-only.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "tests/support/test_env.h"
#include "tests/support/test_logger.h"
#include "updater/update_settings.h"

TEST(UpdateSettings, UserFileOverDefaultsAndOwnerOnlySaves) {
    TempDir dir;
    ScopedTestLogger log;
    const std::string defaults = dir.file("tolvik_defaults.ini");
    WriteFileBytes(defaults, "[update]\r\nUpdateID=P1\r\nUpdateURL=https://example.org/list.csv\r\nProductVersion=1.0.0.0\r\n");
    const std::string user = dir.file("config/tolvik/tolvik.ini");
    {
        TUpdateSettings settings(defaults, user);
        EXPECT_EQ(settings.readString(kSettingUpdateID), "P1");
        EXPECT_EQ(settings.readString(kSettingProductVersion), "1.0.0.0");
        EXPECT_EQ(settings.readString(kSettingUpdateIgnoreRelease), "");
        settings.writeString(kSettingProductVersion, "1.2.0.0");
        EXPECT_EQ(settings.readString(kSettingProductVersion), "1.2.0.0");
        ASSERT_TRUE(settings.save());
        EXPECT_EQ(settings.fileName(), user);
    }
    struct stat st {};
    ASSERT_EQ(stat(user.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(ReadFileText(defaults).find("1.2.0.0"), std::string::npos) << "the defaults are never written";
    // A later run reads the user's value over the default, and an empty user value wins too.
    WriteFileBytes(user, "[update]\nProductVersion=1.2.0.0\nUpdateURL=\n");
    TUpdateSettings again(defaults, user);
    EXPECT_EQ(again.readString(kSettingProductVersion), "1.2.0.0");
    EXPECT_EQ(again.readString(kSettingUpdateURL), "");
    EXPECT_EQ(again.readString(kSettingUpdateID), "P1");
}

TEST(UpdateSettings, UnwritableStoreReportsFailure) {
    TempDir dir;
    ScopedTestLogger log;
    WriteFileBytes(dir.file("file"), "x");
    TUpdateSettings settings("", dir.file("file/tolvik.ini"));
    settings.writeString(kSettingUpdateIgnoreRelease, "2.0.0.0");
    EXPECT_FALSE(settings.save());
    EXPECT_TRUE(log.contains("TUpdateSettings.save: cannot write"));
    TUpdateSettings none("", "");
    EXPECT_EQ(none.readString(kSettingUpdateID), "");
    EXPECT_FALSE(none.save());
}
