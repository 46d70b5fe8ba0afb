/*
 * Tests the layered configuration: a default file in the program folder, setup.ini, and a user
 * file in the user folder that setup.ini names, read in that order with later layers winning key
 * by key. Each test writes its layers with the fixture, builds TConfig objects and checks their
 * reads, the user file on disk, the log and the user-config path template. Writes are checked
 * through separate TConfig objects and a killed child process, so what counts is what reached the
 * file.
 */
#include "frontend/config.h"

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/native_file.h"
#include "tests/frontend/program_files.h"
#include "tests/support/program_folder.h"
#include "tests/support/test_logger.h"

namespace {

// A program folder with up to three layers; the user folder is inside the test's folder (the setup layer
// says where, unless a test gives its own setup lines).
class ConfigTest : public ::testing::Test {
protected:
    std::string userFolder() const { return folder.file("user") + "/"; }
    std::string userFile() const { return folder.file("user/quvex.ini"); }
    // Empty defaults or user lists leave that file absent, which the tests use to reach the
    // missing-file paths; setup.ini is always written.
    void layers(const std::vector<std::string>& defaults, std::vector<std::string> setup,
                const std::vector<std::string>& user) {
        if (!defaults.empty()) WriteIniFile(folder.file("quvex.ini"), defaults, true);
        // A setup list that does not open with [main] gets a [main] section naming userFolder()
        // put in front, so an empty list still gives a working setup; a list that opens with
        // [main] is written as given and must name the user folder itself.
        if (setup.empty() || setup[0] != "[main]") setup.insert(setup.begin(), {"[main]", "dwptUserConfig_Win=" + userFolder()});
        WriteIniFile(folder.file("setup.ini"), setup, false);
        if (!user.empty()) WriteIniFile(userFile(), user, true);
    }
    // True when any captured line, at any level, contains the text anywhere in it.
    bool logged(const std::string& text) {
        for (const auto& [level, line] : logger.sink().lines())
            if (line.find(text) != std::string::npos) return true;
        return false;
    }

    ScopedProgramFolder folder;
    ScopedPathTemplates templates;
    ScopedTestLogger logger;
};

}  // namespace

TEST_F(ConfigTest, LaterLayersOverrideEarlierOnesKeyByKey) {
    // Key e is "x" by default and empty in the user layer; hex and minor use the 0x and 0X
    // prefixes, so both letter cases of hexadecimal are covered.
    layers({"[k]", "a=default", "b=default", "c=default", "d=default", "e=x", "[version]", "major=7"},
           {"[k]", "b=setup", "c=setup", "t=TRUE", "hex=0x10"},
           {"[k]", "c=user", "d=user", "e=", "f=False", "dir=/media/TrueColor/true/", "g=maybe", "one=1",
            "[version]", "minor=0X1f"});
    TConfig config;
    struct Case {
        const char* key;
        const char* want;
    } cases[] = {
        {"a", "default"}, {"b", "setup"}, {"c", "user"}, {"d", "user"},
        {"e", ""},                                // an empty value in a later layer wins
        {"t", "true"}, {"f", "false"},            // booleans in any letter case
        {"dir", "/media/TrueColor/true/"},        // a value that merely contains the words keeps them
        {"missing", "fallback"},
    };
    // Every string read passes "fallback", so only the absent key "missing" shows that value.
    for (const Case& c : cases) EXPECT_EQ(config.read("k", c.key, "fallback"), c.want) << c.key;
    EXPECT_TRUE(config.read("k", "t", false));
    EXPECT_FALSE(config.read("k", "f", true));
    EXPECT_TRUE(config.read("k", "missing", true));
    EXPECT_TRUE(config.read("k", "g", true));  // neither a boolean nor a number: the caller's default
    EXPECT_FALSE(config.read("k", "g", false));
    // "one=1" counts as true: a number is accepted where a boolean is read.
    EXPECT_TRUE(config.read("k", "one", false));
    // 0x10 parses to 16 and 0X1f to 1*16+15 = 31; build is absent in every layer, so the default 5
    // comes back.
    EXPECT_EQ(config.readInt64("k", "hex", 0), 16);
    EXPECT_EQ(config.readInt64("version", "major", 0), 7);
    EXPECT_EQ(config.readInt64("version", "minor", 0), 31);
    EXPECT_EQ(config.readInt64("version", "build", 5), 5);
    EXPECT_EQ(config.read("k", "hex", int32_t{3}), 16);
    // "default" is not a number, so the integer read returns the caller's 3.
    EXPECT_EQ(config.read("k", "a", int32_t{3}), 3);
    // defaultFileName is the program-folder file even though the values come from three files.
    EXPECT_EQ(config.defaultFileName, folder.file("quvex.ini"));
}

TEST_F(ConfigTest, WritesGoToTheUserFileAtOnceAndSurviveAKill) {
    // Only the default layer has content; setup is the fixture's own and no user file is written.
    layers({"[lang]", "locale=fr"}, {}, {});
    // The user file did not exist: it is created, empty, when the configuration is built.
    {
        TConfig config;
        EXPECT_TRUE(logged("cannot read user config file => will create new userconfig file "));
        EXPECT_EQ(NativePath(config.userFileName), userFile());
        EXPECT_TRUE(FileExistsUNC(userFile()));
        EXPECT_EQ(config.read("lang", "locale", ""), "fr");
    }
    // A program killed right after the write: nothing of it runs after the write returns.
    const pid_t child = fork();
    if (child == 0) {
        TConfig config;
        config.write("lang", "locale", "de");
        raise(SIGKILL);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Any other end means the child never reached the kill, and the file check would prove
    // nothing.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    // Read straight from the file, not through TConfig, so the value must be on disk.
    EXPECT_EQ(ReadIniValue(userFile(), "lang", "locale", true), "de");
    TConfig again;
    EXPECT_EQ(again.read("lang", "locale", ""), "de");
    // 4294967296 is 2^32, one past the 32-bit unsigned range, so the round trip through a fresh
    // TConfig checks that all 64 bits are stored.
    again.writeInt64("scan", "MaxLostFileSize", 4294967296);
    again.write("media", "showFixed", true);
    TConfig third;
    EXPECT_EQ(third.readInt64("scan", "MaxLostFileSize", 0), 4294967296);
    EXPECT_TRUE(third.read("media", "showFixed", false));
}

TEST_F(ConfigTest, MainKeysComeFromTheDefaultAndSetupLayersOnly) {
    const std::string moved = folder.file("moved") + "/";
    // The user file names another user folder and turns the user file off: both are read too late to count.
    layers({}, {"[main]", "dwptUserConfig_Win=" + moved},
           {});
    WriteIniFile(moved + "quvex.ini", {"[main]", "dwptUserConfig_Win=" + userFolder(), "enableUserCfgFile=false",
                                       "[lang]", "locale=it"}, true);
    // setup.ini points at moved, so the user file is moved/quvex.ini; its [main] keys ask to go
    // back to userFolder() and to turn the user file off.
    TConfig config;
    // Both [main] requests are ignored: the file stays in moved, its [lang] value is still read,
    // the template still names moved and userFolder() is never created.
    EXPECT_EQ(NativePath(config.userFileName), moved + "quvex.ini");
    EXPECT_EQ(config.read("lang", "locale", ""), "it");
    EXPECT_EQ(NativePath(GetDataWritePathTemplate(dwptUserConfig)), moved);
    EXPECT_FALSE(DirectoryExistsUNC(userFolder()));
    // No quvex.ini was written in the program folder, so the default layer is missing and this is
    // logged.
    EXPECT_TRUE(logged("cannot read default config file => will use in-memory config!"));
}

TEST_F(ConfigTest, WithoutAUserFileNothingIsReadOrWritten) {
    struct Case {
        const char* name;
        std::vector<std::string> setup;
    } cases[] = {
        {"user file off", {"enableUserCfgFile=FALSE", "enableUserCfgDiskWrite=true"}},
        {"disk writes off", {"enableUserCfgDiskWrite=false"}},
    };
    // Each case rewrites setup.ini; no user file exists between cases, as the check after each
    // case asserts.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> setup = {"[main]", "dwptUserConfig_Win=" + userFolder()};
        setup.insert(setup.end(), c.setup.begin(), c.setup.end());
        layers({}, setup, {});
        {
            TConfig config;
            // userIni exists even when nothing goes to disk, so writes still land in memory.
            ASSERT_NE(config.userIni, nullptr);
            config.write("lang", "locale", "de");
            EXPECT_EQ(config.read("lang", "locale", ""), "de");  // for this run only
        }
        EXPECT_FALSE(FileExistsUNC(userFile()));
        // A fresh TConfig sees no value, so nothing outlived the first object.
        TConfig next;
        EXPECT_EQ(next.read("lang", "locale", ""), "");
    }
    // With the user file off, an existing one is not read either.
    WriteIniFile(userFile(), {"[lang]", "locale=pl"}, true);
    layers({}, {"[main]", "dwptUserConfig_Win=" + userFolder(), "enableUserCfgFile=false"}, {});
    TConfig config;
    // The pl value in the existing user file is not read.
    EXPECT_EQ(config.read("lang", "locale", ""), "");
}

TEST(GlobalConfig, InitAndFreeLogTheirSteps) {
    ScopedProgramFolder folder;
    ScopedPathTemplates templates;
    ScopedTestLogger logger;
    SetDataWritePathTemplate(dwptUserConfig, folder.file("user") + "/");
    WriteIniFile(folder.file("setup.ini"), {"[main]", "dwptUserConfig_Win=" + folder.file("user") + "/"}, false);
    // GetConfig is null before InitConfig and after FreeConfig; only the two info lines are
    // collected, and they must appear once each, in that order.
    EXPECT_EQ(GetConfig(), nullptr);
    InitConfig();
    ASSERT_NE(GetConfig(), nullptr);
    FreeConfig();
    EXPECT_EQ(GetConfig(), nullptr);
    std::vector<std::string> infos;
    for (const auto& [level, line] : logger.sink().lines())
        if (level == LL_INFO && (line == "initializing config" || line == "freeing config")) infos.push_back(line);
    EXPECT_EQ(infos, (std::vector<std::string>{"initializing config", "freeing config"}));
}
