// TUpdateSettings: defaults beside the program, the user's file over them, writes saved owner-only, and the
// installed version of each installation folder.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "tests/support/test_env.h"
#include "tests/support/test_logger.h"
#include "updater/update_settings.h"

TEST(UpdateSettings, UserFileOverDefaultsAndOwnerOnlySaves) {
    TempDir dir;
    ScopedTestLogger log;
    const std::string defaults = dir.file("tolvik_defaults.ini");
    WriteFileBytes(defaults,
                   "[update]\r\nUpdateID=P1\r\nUpdateURL=https://example.org/"
                   "list.csv\r\nUpdateIgnoreRelease=1.0.0.0\r\n");
    const std::string user = dir.file("config/tolvik/tolvik.ini");
    {
        TUpdateSettings settings(defaults, user);
        EXPECT_EQ(settings.readString(kSettingUpdateID), "P1");
        EXPECT_EQ(settings.readString(kSettingUpdateIgnoreRelease), "1.0.0.0");
        EXPECT_EQ(settings.readString(kSettingUpdateURLPass), "");
        settings.writeString(kSettingUpdateIgnoreRelease, "1.2.0.0");
        EXPECT_EQ(settings.readString(kSettingUpdateIgnoreRelease), "1.2.0.0");
        ASSERT_TRUE(settings.save());
        EXPECT_EQ(settings.fileName(), user);
    }
    struct stat st {};
    ASSERT_EQ(stat(user.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(ReadFileText(defaults).find("1.2.0.0"), std::string::npos) << "the defaults are never written";
    // A later run reads the user's value over the default, and an empty user value wins too.
    WriteFileBytes(user, "[update]\nUpdateIgnoreRelease=1.2.0.0\nUpdateURL=\n");
    TUpdateSettings again(defaults, user);
    EXPECT_EQ(again.readString(kSettingUpdateIgnoreRelease), "1.2.0.0");
    EXPECT_EQ(again.readString(kSettingUpdateURL), "");
    EXPECT_EQ(again.readString(kSettingUpdateID), "P1");
}

// The installed version is each installation folder's own: recorded there by an update, else the version the
// updater was shipped with; the user's file neither answers it nor receives it.
TEST(UpdateSettings, TheInstalledVersionBelongsToItsFolder) {
    TempDir dir;
    ScopedTestLogger log;
    const std::string defaults = dir.file("tolvik_defaults.ini");
    WriteFileBytes(defaults, "[update]\nProductVersion=1.0.0.1\n");
    const std::string user = dir.file("tolvik.ini");
    // An older updater left a version in the user's file: it says nothing about any installation.
    WriteFileBytes(user, "[update]\nProductVersion=9.9.9.9\nUpdateIgnoreRelease=2.0.0.0\n");
    std::filesystem::create_directories(dir.file("a"));
    std::filesystem::create_directories(dir.file("b"));
    TUpdateSettings settings(defaults, user);
    EXPECT_EQ(settings.readString(kSettingProductVersion), "1.0.0.1");
    EXPECT_EQ(settings.installedVersion(dir.file("a")), "1.0.0.1");
    EXPECT_EQ(settings.installedVersion(""), "1.0.0.1");

    ASSERT_TRUE(settings.recordInstalledVersion(dir.file("a"), "1.2.0.0"));
    EXPECT_EQ(settings.installedVersion(dir.file("a")), "1.2.0.0");
    EXPECT_EQ(settings.installedVersion(dir.file("a") + "/"), "1.2.0.0");
    EXPECT_EQ(settings.installedVersion(dir.file("b")), "1.0.0.1");
    EXPECT_EQ(TUpdateSettings(defaults, user).installedVersion(dir.file("a")), "1.2.0.0")
        << "a later run reads it";
    const std::string record = TUpdateSettings::InstalledVersionFile(dir.file("a"));
    EXPECT_EQ(record, dir.file("a/tolvik_installed.ini"));
    struct stat st {};
    ASSERT_EQ(stat(record.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(ReadFileText(user), "[update]\nProductVersion=9.9.9.9\nUpdateIgnoreRelease=2.0.0.0\n");

    EXPECT_FALSE(settings.recordInstalledVersion(dir.file("missing"), "1.2.0.0"));
    EXPECT_FALSE(settings.recordInstalledVersion("", "1.2.0.0"));
    EXPECT_TRUE(log.contains("TUpdateSettings.recordInstalledVersion: cannot write"));
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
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
