// TUpdater.apply: downloads and applies packages, writes the hand-over file, and refuses what could escape.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "foundation/command_line.h"
#include "tests/support/program_folder.h"
#include "tests/support/qt/scripted_dialogs.h"
#include "tests/support/sha256.h"
#include "tests/updater/update_fixture.h"
#include "updater/controller.h"
#include "updater/updater.h"
#include "updater/user_temp.h"

namespace fs = std::filesystem;

namespace {

class ApplyTest : public UpdateFixture {
protected:
    ApplyTest() {
        updater_.authUser = "user";
        updater_.authPassword = "secret";
        updater_.productInstallPath = product_.path();
        updater_.productStartFile = product_.file("quvex");
    }
    int apply(const std::string& type, const std::string& address, const std::string& sha256 = "",
              const std::string& updateID = "P1") {
        // The vector owns each entry through a unique_ptr, so selectedEntry keeps pointing at the
        // same object even when later push_backs grow the vector.
        updater_.entries.push_back(std::make_unique<TUpdateEntry>(type, updateID, "1.2.0.0", "1.0.0.0", address, sha256));
        updater_.selectedEntry = updater_.entries.back().get();
        return updater_.apply();
    }
    bool packageRequested(const std::string& name) const {
        for (const std::string& line : server_->requests())
            if (line.find(name) != std::string::npos) return true;
        return false;
    }

    // The hand-over file's tolvik_exec is expected to point into this folder, as checked in
    // HandOverFileKeysAndAnswers.
    ScopedProgramFolder program_{"tolvik"};
    TUpdater updater_;
};

TEST_F(ApplyTest, ResultsOfThePackageKinds) {
    QV_REQUIRE_SERVER(*server_);
    QV_REQUIRE_TOOL("zip");
    // Each expected line of ran reads "<program> success=<n> copied=<yes|no>". The cases expect
    // copied=yes only for postinstall.exe, and data.txt is copied only when no installer runs.
    struct Case {
        const char* name;
        std::string type;
        std::string address;
        int result;
        std::vector<std::string> ran;
        bool dataCopied;
    } cases[] = {
        {"data files only", "1", zipPackage("data.zip", {{"data.txt", "new data\n"}, {"sub/more.txt", "more\n"}}), 0, {}, true},
        {"install.bat alone", "1", zipPackage("bat.zip", {{"install.bat", recorder("install.bat")}, {"data.txt", "d"}}), 10,
         {"install.bat success=0 copied=no"}, false},
        {"install.exe beside install.bat", "1",
         zipPackage("both.zip", {{"install.exe", recorder("install.exe")}, {"install.bat", recorder("install.bat")}}), 10,
         {"install.exe success=0 copied=no"}, false},
        {"postinstall after the copy", "1",
         zipPackage("post.zip", {{"data.txt", "d"}, {"postinstall.exe", recorder("postinstall.exe")}}), 10,
         {"postinstall.exe success=0 copied=yes"}, true},
        {"unstartable preinstall without installer", "1",
         zipPackage("pre.zip", {{"data.txt", "d"}, {"preinstall.exe", unstartable()}}), 5, {}, true},
        {"unstartable installer", "1", zipPackage("inst.zip", {{"install.exe", unstartable()}}), 6, {}, false},
        {"direct program", "1", siteFile("setup.exe", recorder("setup.exe")), 10, {"setup.exe success=0 copied=no"}, false},
        {"direct program named in capitals", "1", siteFile("SETUP2.EXE", recorder("SETUP2.EXE")), 10,
         {"SETUP2.EXE success=0 copied=no"}, false},
        {"direct batch file", "1", siteFile("setup.bat", recorder("setup.bat")), 10, {"setup.bat success=0 copied=no"}, false},
        {"unstartable direct program", "1", siteFile("bad.exe", unstartable()), 4, {}, false},
        {"installer database", "1", siteFile("setup.msi", "msi"), 3, {}, false},
        {"web page package", "1", siteFile("notes.htm", "<html></html>"), 10, {}, false},
        {"failed download", "1", url("/private/missing.zip"), 1, {}, false},
        {"wrong credentials", "1", url("/status/401"), 1, {}, false},
        {"broken zip", "1", siteFile("broken.zip", "PK this is no archive"), 2, {}, false},
        {"type in letters", "x", zipPackage("x.zip", {{"data.txt", "d"}}), 3, {}, false},
        {"web page entry", "2", "https://example.org/news.html", 10, {}, false},
        {"web page entry naming a local file", "2", "file:///etc/passwd", 3, {}, false},
    };
    // ran.txt and data.txt are removed before each case so that no case sees a program record or a
    // copied file left by the previous one; sub/more.txt is kept on purpose for the check after
    // the loop.
    for (const Case& c : cases) {
        fs::remove(product_.file("ran.txt"));
        fs::remove(product_.file("data.txt"));
        EXPECT_EQ(apply(c.type, c.address), c.result) << c.name;
        EXPECT_EQ(ran(), c.ran) << c.name;
        EXPECT_EQ(fs::exists(product_.file("data.txt")), c.dataCopied) << c.name;
        // Every outcome, success or failure, must return the updater to state 0 and release its
        // downloader before the next apply.
        EXPECT_EQ(updater_.state, 0) << c.name;
        EXPECT_EQ(updater_.downloader, nullptr) << c.name;
    }
    // Only the first case ships sub/more.txt, so its content proves that nested package folders
    // were created and copied.
    EXPECT_EQ(ReadFileText(product_.file("sub/more.txt")), "more\n");
    // The web pages went to the browser, with the entry's address.
    std::vector<std::vector<std::string>> browser = startsOf("xdg-open");
    ASSERT_EQ(browser.size(), 2u);
    // Element [1] is the first argument after the program name, the address handed to the browser.
    EXPECT_EQ(browser[0][1], url("/private/notes.htm"));
    EXPECT_EQ(browser[1][1], "https://example.org/news.html");
    // A package program's owner may now run it (the zip tool stored it without execute bits).
    ASSERT_EQ(apply("1", url("/private/both.zip")), 10);
    struct stat st {};
    ASSERT_EQ(stat((userTemp() + "P1_1.2.0.0/extracted/install.exe").c_str(), &st), 0);
    // 0100 is the owner's execute bit.
    EXPECT_NE(st.st_mode & 0100, 0u);
    EXPECT_TRUE(log_.contains("its transport is unauthenticated"));
}

TEST_F(ApplyTest, HandOverFileKeysAndAnswers) {
    QV_REQUIRE_SERVER(*server_);
    QV_REQUIRE_TOOL("zip");
    const std::string address =
        zipPackage("two.zip", {{"preinstall.bat", recorder("preinstall.bat")}, {"postinstall.exe", recorder("postinstall.exe")}});
    ASSERT_EQ(apply("1", address), 10);
    // The second program saw the first one's answer.
    EXPECT_EQ(ran(), (std::vector<std::string>{"preinstall.bat success=0 copied=no", "postinstall.exe success=1 copied=no"}));
    const std::string text = ReadFileText(handOverFile());
    std::vector<std::string> keys;
    std::istringstream lines(text);
    // The file uses CRLF line ends, so a trailing '\r' is cut before splitting; the "[main]"
    // header has no '=' and adds no key.
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find('=') != std::string::npos) keys.push_back(line.substr(0, line.find('=')));
    }
    // The key order is compared exactly, not just the set of keys.
    EXPECT_EQ(keys, (std::vector<std::string>{"tolvik_exec", "productInstallPath", "productStartFile",
                                              "productVersionAfterUpdate", "updateID", "updateEntryType", "updateURL",
                                              "updateDownloadPath", "signalback_packageUpdateSuccess",
                                              "signalback_restartProductStartFile", "package_exec"}));
    // package_exec names the program that ran last, postinstall.exe, inside the extracted folder.
    EXPECT_NE(text.find("package_exec=" + userTemp() + "P1_1.2.0.0/extracted/postinstall.exe"), std::string::npos) << text;
    EXPECT_NE(text.find("productVersionAfterUpdate=1.2.0.0"), std::string::npos);
    EXPECT_NE(text.find("tolvik_exec=" + program_.path() + "/"), std::string::npos) << text;
    struct stat st {};
    ASSERT_EQ(stat(handOverFile().c_str(), &st), 0);
    // Only the owner may read and write the hand-over file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The variable went into the programs' environment only.
    ASSERT_FALSE(launcher_.environments.empty());
    // The last program's environment must hold exactly this one added entry, and the test
    // process's own environment must not have gained the variable.
    EXPECT_EQ(launcher_.environments.back(), (std::vector<std::string>{"tolvik_update_com=" + handOverFile()}));
    EXPECT_EQ(std::getenv("tolvik_update_com"), nullptr);
    // The next apply starts with a fresh file.
    ASSERT_EQ(apply("1", zipPackage("bat2.zip", {{"install.bat", recorder("install.bat")}})), 10);
    EXPECT_EQ(ran().back(), "install.bat success=0 copied=no");
}

// A package reaches the log as its name, size and SHA-256, never as its bytes.
TEST_F(ApplyTest, APackageIsLoggedByNameSizeAndDigest) {
    QV_REQUIRE_SERVER(*server_);
    // After the marker, every byte value from 0 to 255 is appended, so a raw copy of the body in
    // any log line would also carry the marker searched for below.
    std::string bytes = "MZ-package-bytes";
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    const std::string address = siteFile("tool.msi", bytes);
    log_.sink().clear();
    EXPECT_EQ(apply("1", address), kApplyUnexpected);
    // The digest is computed from the file the site serves, that is, the exact bytes the updater
    // downloads.
    const std::string digest = Sha256Hex(ReadFileBytes(site_.file("tool.msi")));
    EXPECT_TRUE(log_.contains("TUpdater.apply: package tool.msi, " + std::to_string(bytes.size()) +
                              " bytes, SHA-256 " + digest));
    for (const std::string& line : log_.texts())
        EXPECT_EQ(line.find("MZ-package-bytes"), std::string::npos) << line;
}

// Each case is either a percent-encoded name that decodes to "..", a slash, a backslash or a NUL,
// or an empty file name, or an update ID containing "..". Each must be refused before any request
// is made.
TEST_F(ApplyTest, NamesFromTheNetworkCannotLeaveTheDownloadFolder) {
    QV_REQUIRE_SERVER(*server_);
    // evil.zip exists on the site, so any request that did go out would succeed and write a file.
    siteFile("evil.zip", "whatever");
    struct Case {
        std::string address;
        std::string updateID;
    } cases[] = {
        {url("/private/%2e%2e%2fevil.zip"), "P1"}, {url("/private/..%2Fevil.zip"), "P1"},
        {url("/private/%2E%2E"), "P1"},            {url("/private/"), "P1"},
        {url("/private/a%00b.zip"), "P1"},         {url("/private/a%5cb.zip"), "P1"},
        {url("/private/evil.zip"), "../P1"},       {url("/private/evil.zip"), ".."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(apply("1", c.address, "", c.updateID), kApplyUnexpected) << c.address << " " << c.updateID;
        EXPECT_TRUE(log_.contains("TUpdater.apply: refused")) << c.address;
    }
    // No request at all reached the server, which shows the names were checked before downloading.
    EXPECT_TRUE(server_->requests().empty()) << "nothing was downloaded";
    // Folders may have been created under userTemp(), but no file may have been written there.
    for (const auto& entry : fs::recursive_directory_iterator(userTemp()))
        EXPECT_TRUE(entry.is_directory()) << "written: " << entry.path();
    EXPECT_FALSE(fs::exists(temp_.file("evil.zip")));
}

TEST_F(ApplyTest, SHA256MustMatchBeforeAnythingRunsOrIsUnpacked) {
    QV_REQUIRE_SERVER(*server_);
    QV_REQUIRE_TOOL("zip");
    const std::string address = zipPackage("signed.zip", {{"install.bat", recorder("install.bat")}});
    const std::string digest = Sha256Hex(ReadFileBytes(site_.file("signed.zip")));
    std::string wrong = digest;
    // Changing the first hex digit to '1' if it was '0' and to '0' otherwise always gives a digest
    // that differs from the real one.
    wrong[0] = wrong[0] == '0' ? '1' : '0';
    EXPECT_EQ(apply("1", address, wrong), kApplyDigestMismatch);
    EXPECT_TRUE(ran().empty());
    EXPECT_TRUE(launcher_.calls.empty());
    // Neither a program start nor an unpacked folder may exist, so the digest is checked before
    // extraction.
    EXPECT_FALSE(fs::exists(userTemp() + "P1_1.2.0.0/extracted"));
    EXPECT_TRUE(log_.contains("differs from the list's"));
    // Upper-case hexadecimal from the list matches too.
    std::string upper = digest;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // The list's digest is compared without regard to letter case.
    EXPECT_EQ(apply("1", address, upper), kApplyHandedOver);
    // ran.txt is not removed between the two applies, but the first one ran nothing, so the single
    // line comes from this apply.
    EXPECT_EQ(ran().size(), 1u);
}

TEST_F(ApplyTest, APlantedTemporaryFolderIsRefused) {
    QV_REQUIRE_SERVER(*server_);
    const std::string address = siteFile("setup.exe", recorder("setup.exe"));
    // The per-user folder is named tolvik-<effective uid> inside temp_; a symbolic link planted
    // there under that name must make GetUserTempDir return "".
    const std::string planted = temp_.file("tolvik-" + std::to_string(geteuid()));
    TempDir elsewhere;
    fs::create_directory_symlink(elsewhere.path(), planted);
    EXPECT_EQ(GetUserTempDir(), "");
    EXPECT_EQ(apply("1", address), kApplyUnexpected);
    // The link's target stays empty, so nothing was written through the link.
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
    EXPECT_TRUE(log_.contains("it is a symbolic link"));
    fs::remove(planted);
    if (geteuid() == 0) {
        // Another user's folder (the test runs as root, so it can make one).
        fs::create_directory(planted);
        // Without root, chown to another uid would fail, which is why this branch runs only when
        // geteuid() is 0.
        ASSERT_EQ(chown(planted.c_str(), 65534, 65534), 0);
        EXPECT_EQ(GetUserTempDir(), "");
        EXPECT_TRUE(log_.contains("it belongs to another user"));
        fs::remove(planted);
    }
    // Our own folder with loose permissions is narrowed and used.
    fs::create_directory(planted);
    // chmod is called explicitly because create_directory applies the umask; 0777 makes sure the
    // permissions are loose before GetUserTempDir runs.
    chmod(planted.c_str(), 0777);
    EXPECT_EQ(GetUserTempDir(), planted + "/");
    struct stat st {};
    stat(planted.c_str(), &st);
    // The folder is accepted with a trailing slash and its permissions narrowed to owner-only
    // 0700.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(ApplyTest, NothingSelectedLogsNothing) {
    // The sink is cleared first so that any line apply logs would show up.
    log_.sink().clear();
    updater_.selectedEntry = nullptr;
    EXPECT_EQ(updater_.apply(), kApplyUnexpected);
    EXPECT_TRUE(log_.texts().empty());
}

// The hand-over file as a package leaves it, processed at the updater's start.
class HandOverTest : public UpdateFixture {
protected:
    void SetUp() override {
        WriteFileBytes(program_.file("tolvik_defaults.ini"), "[update]\nUpdateID=P1\nProductVersion=1.1.5.0\n");
        fs::create_directories(userTemp() + "tolviktemp");
    }
    std::unique_ptr<TController> start() {
        // The command line is the "-update <install path> <start file>" form, so the controller
        // built here reads the hand-over file as it is constructed.
        SetCommandLine({program_.file("tolvik"), "-update", product_.path(), product_.file("quvex")});
        return std::make_unique<TController>(
            std::make_unique<TUpdateSettings>(program_.file("tolvik_defaults.ini"), temp_.file("config/tolvik.ini")));
    }
    void writeHandOver(const std::string& success, const std::string& restart, const std::string& id,
                       const std::string& version) {
        // CRLF lines in a [main] section. productInstallPath always names this test's product
        // folder; the update ID, version and both signalback values vary per test.
        WriteFileBytes(handOverFile(), "[main]\r\nproductInstallPath=" + product_.path() +
                                           "\r\nupdateID=" + id + "\r\nproductVersionAfterUpdate=" + version +
                                           "\r\nsignalback_packageUpdateSuccess=" + success +
                                           "\r\nsignalback_restartProductStartFile=" + restart + "\r\n");
    }
    ScopedProgramFolder program_{"tolvik"};
    ScriptedDialogs dialogs_;
};

TEST_F(HandOverTest, SuccessStoresTheVersionAndDeletesTheFile) {
    writeHandOver("1", "1", "P1", "1.3.0.0");
    auto controller = start();
    // Both signalback values "1" give a restart, the version stored both in the updater and in the
    // product's tolvik_installed.ini, and removal of the file.
    EXPECT_TRUE(controller->restartProduct);
    EXPECT_EQ(controller->updater->productVer.asString(), "1.3.0.0");
    EXPECT_NE(ReadFileText(product_.file("tolvik_installed.ini")).find("ProductVersion=1.3.0.0"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(handOverFile()));
}

// The version goes to the installation that the package updated, whichever installation this run is for; a
// file that names no existing installation stays until it can be recorded.
TEST_F(HandOverTest, TheVersionGoesToTheInstallationTheFileNames) {
    TempDir other;
    // The file names another existing installation, so that installation gets tolvik_installed.ini
    // while this run's product keeps its version and gets no file.
    WriteFileBytes(handOverFile(), "[main]\r\nproductInstallPath=" + other.path() +
                                       "\r\nupdateID=P1\r\nproductVersionAfterUpdate=1.3.0.0"
                                       "\r\nsignalback_packageUpdateSuccess=1\r\n");
    auto controller = start();
    EXPECT_EQ(controller->updater->productVer.asString(), "1.1.5.0")
        << "this run's installation was not updated";
    EXPECT_NE(ReadFileText(other.file("tolvik_installed.ini")).find("ProductVersion=1.3.0.0"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(product_.file("tolvik_installed.ini")));
    EXPECT_FALSE(fs::exists(handOverFile()));

    // The path named here does not exist, so writing the version fails and the file stays for a
    // later run.
    WriteFileBytes(handOverFile(), "[main]\r\nproductInstallPath=" + temp_.file("gone") +
                                       "\r\nupdateID=P1\r\nproductVersionAfterUpdate=1.3.0.0"
                                       "\r\nsignalback_packageUpdateSuccess=1\r\n");
    start();
    EXPECT_TRUE(fs::exists(handOverFile()));
    EXPECT_TRUE(log_.contains("TUpdateSettings.recordInstalledVersion: cannot write"));
}

TEST_F(HandOverTest, AnotherUpdateIDOnlySetsTheRestartDecision) {
    // With update ID P2 only signalback_restartProductStartFile, here "0", is applied; the version
    // stays, the file stays, and a second ProcessUpdateComFile call still returns true.
    writeHandOver("1", "0", "P2", "1.3.0.0");
    auto controller = start();
    EXPECT_FALSE(controller->restartProduct);
    EXPECT_EQ(controller->updater->productVer.asString(), "1.1.5.0");
    EXPECT_TRUE(fs::exists(handOverFile()));
    EXPECT_TRUE(controller->ProcessUpdateComFile());
}

TEST_F(HandOverTest, NoSuccessOrNoVersionKeepsEverything) {
    // The cases are success "0" or empty, and success "1" with an empty, three-part or non-numeric
    // version. Each keeps the file and the version.
    for (const auto& [success, version] : {std::pair<std::string, std::string>{"0", "1.3.0.0"}, {"", "1.3.0.0"},
                                           {"1", ""}, {"1", "1.3"}, {"1", "1.x.0.0"}}) {
        writeHandOver(success, "0", "P1", version);
        auto controller = start();
        EXPECT_EQ(controller->updater->productVer.asString(), "1.1.5.0") << success << " " << version;
        EXPECT_EQ(controller->restartProduct, success != "1") << success << " " << version;
        EXPECT_TRUE(fs::exists(handOverFile())) << success << " " << version;
    }
}

}  // namespace
