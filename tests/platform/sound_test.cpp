// Playing a sound: the first player on PATH gets the file without anyone waiting for it; without a player or
// without the file nothing is started.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/sound.h"
#include "tests/support/recording_launcher.h"
#include "tests/support/test_env.h"

namespace {

// Writes a shell script that exits 0, with mode 0755 when executable and 0644 otherwise, so a case
// can put a player's name on PATH that cannot be run.
void writeProgram(const std::string& path, bool executable) {
    WriteFileBytes(path, std::string("#!/bin/sh\nexit 0\n"));
    chmod(path.c_str(), executable ? 0755 : 0644);
}

// The cases show that paplay wins over aplay even when a folder holding only aplay comes earlier
// on PATH. A player name that is not executable, or that is a folder, is passed over. A missing
// file, or a folder given as the sound, starts nothing.
TEST(PlaySoundFile, StartsTheFirstPlayerOnThePathWithoutWaiting) {
    TempDir dir;
    const std::string both = dir.file("both"), aplayOnly = dir.file("aplay-only"), unusable = dir.file("unusable");
    for (const std::string& folder : {both, aplayOnly, unusable}) mkdir(folder.c_str(), 0755);
    writeProgram(both + "/paplay", true);
    writeProgram(both + "/aplay", true);
    writeProgram(aplayOnly + "/aplay", true);
    writeProgram(unusable + "/paplay", false);  // not executable
    // A folder named like a player must be skipped just like a file that cannot be run.
    mkdir((unusable + "/aplay").c_str(), 0755);  // a folder
    const std::string wav = dir.file("click.wav"), mp3 = dir.file("song.mp3");
    WriteFileBytes(wav, std::string("RIFF"));
    WriteFileBytes(mp3, std::string("ID3"));

    const struct {
        std::string path;  // PATH
        std::string file;
        std::vector<std::string> started;  // the argument vector; empty: nothing started
    } cases[] = {
        {both, wav, {both + "/paplay", wav}},
        {aplayOnly + ":" + both, wav, {both + "/paplay", wav}},
        {aplayOnly, wav, {aplayOnly + "/aplay", wav}},
        {"::" + unusable + ":" + aplayOnly, wav, {aplayOnly + "/aplay", wav}},
        {both, mp3, {both + "/paplay", mp3}},
        {unusable, wav, {}},
        {"", wav, {}},
        {both, dir.file("missing.wav"), {}},
        {both, dir.path(), {}},  // a folder is no sound
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " " + c.file);
        // Each case sets its own PATH and uses a fresh launcher, so the calls and waits checked
        // below belong to this case alone.
        ScopedEnvironmentVariable path("PATH", c.path.c_str());
        RecordingLauncher launcher;
        EXPECT_EQ(PlaySoundFile(c.file), !c.started.empty());
        if (c.started.empty()) {
            EXPECT_TRUE(launcher.calls.empty());
        } else {
            // Exactly one start is expected: its argument vector is the player's full path
            // followed by the file, and its wait flag is false.
            ASSERT_EQ(launcher.calls.size(), 1u);
            EXPECT_EQ(launcher.calls[0], c.started);
            EXPECT_FALSE(launcher.waits[0]);
        }
    }
}

// A file name that begins with '-' is handed on as "./-v.wav", so a player cannot take it for an
// option.
TEST(PlaySoundFile, ARelativePathCannotBecomeAnOption) {
    TempDir dir;
    writeProgram(dir.file("paplay"), true);
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    // Moving into the temporary folder makes the relative name "-v.wav" resolve to the file
    // written just below; the previous folder is restored at the end.
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    WriteFileBytes(dir.file("-v.wav"), std::string("RIFF"));
    ScopedEnvironmentVariable path("PATH", dir.path().c_str());
    RecordingLauncher launcher;
    EXPECT_TRUE(PlaySoundFile("-v.wav"));
    ASSERT_EQ(launcher.calls.size(), 1u);
    EXPECT_EQ(launcher.calls[0][1], "./-v.wav");
    EXPECT_EQ(chdir(previous), 0);
}

}  // namespace
