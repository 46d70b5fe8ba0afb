// TUpdater.check: the update list fetched from the loopback server and read into entries.

#include <gtest/gtest.h>

#include "tests/support/http_test_server.h"
#include "tests/support/test_env.h"
#include "tests/support/test_logger.h"
#include "updater/updater.h"

namespace {

class UpdateCheckTest : public ::testing::Test {
protected:
    // Serves the list text as list.csv and checks it with the installed version P1 1.1.5.0.
    bool check(const std::string& list, const std::string& path = "/files/list.csv") {
        // The list file is rewritten on every call, while the server is made only once and then
        // keeps serving the folder.
        WriteFileBytes(root_.file("list.csv"), list);
        if (!server_) server_ = std::make_unique<TestHttpServer>(root_.path(), TestHttpServer::Options{"u", "p", false});
        // A fresh updater per call means entries and newReleaseEntry never carry over from an
        // earlier check.
        updater_ = std::make_unique<TUpdater>();
        updater_->updateID = "P1";
        updater_->productVer = TProductVersion("1.1.5.0");
        updater_->listURL = server_->url(path);
        updater_->authUser = "u";
        updater_->authPassword = "p";
        return updater_->check();
    }
    bool serverRuns() const { return server_ && server_->started(); }

    TempDir root_;
    std::unique_ptr<TestHttpServer> server_;
    std::unique_ptr<TUpdater> updater_;
    ScopedTestLogger log_{LL_DEBUG};
};

TEST_F(UpdateCheckTest, HeaderInAnyOrderAndCase) {
    // The header order and case differ from the file's usual ones, and lines end in CRLF. Columns
    // are still found by name.
    bool ok = check("url,minversion,VERSION,updateid,type\r\n"
                    "http://h/p.zip,1.0.0.0,1.2.0.0,P1,1\r\n");
    // Placed after check because check is what creates the server.
    QV_REQUIRE_SERVER(*server_);
    ASSERT_TRUE(ok);
    ASSERT_EQ(updater_->entries.size(), 1u);
    const TUpdateEntry& e = *updater_->entries[0];
    EXPECT_EQ(e.Type, 1);
    EXPECT_EQ(e.URL, "http://h/p.zip");
    EXPECT_EQ(e.Version.asString(), "1.2.0.0");
    EXPECT_TRUE(e.applicable);
    EXPECT_TRUE(updater_->hasApplicableUpdates());
    // check only reads the list: the state stays 0 and no downloader is made.
    EXPECT_EQ(updater_->state, 0);
    EXPECT_EQ(updater_->downloader, nullptr);
}

TEST_F(UpdateCheckTest, HeaderOnlyListsNothing) {
    bool ok = check("Type,UpdateID,Version,MinVersion,URL\n");
    QV_REQUIRE_SERVER(*server_);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(updater_->entries.empty());
    EXPECT_FALSE(updater_->hasApplicableUpdates());
}

TEST_F(UpdateCheckTest, ApplicabilityReleaseAnnouncementsAndExtraColumns) {
    bool ok = check("Type,UpdateID,Version,MinVersion,URL,Notes,SHA256\n"
                    "1,P1,1.2.0.0,1.0.0.0,http://h/a.zip,fits,AB12\n"
                    "1,P1,1.3.0.0,1.2.0.0,http://h/b.zip,too new a base\n"
                    "1,P2,1.2.0.0,1.0.0.0,http://h/c.zip,other product\n"
                    "2,P1,2.0.0.0,2.0.0.0,http://h/release.html,announcement\n"
                    "2,P1,2.1.0.0,2.1.0.0,http://h/release2.html,later announcement\n"
                    "2,P2,3.0.0.0,3.0.0.0,http://h/other.html,other product's announcement\n"
                    "short,row\n"
                    "\n"
                    "x,P1,1.2.0.0,1.1.0.0,http://h/letters.zip,type in letters\n");
    QV_REQUIRE_SERVER(*server_);
    ASSERT_TRUE(ok);
    std::vector<bool> applicable;
    for (const auto& e : updater_->entries) applicable.push_back(e->applicable);
    EXPECT_EQ(applicable, (std::vector<bool>{true, false, false, false, false, false, true}));
    // The SHA256 value is lowercased, and a row without that column gets an empty value.
    EXPECT_EQ(updater_->entries[0]->SHA256, "ab12");
    EXPECT_EQ(updater_->entries[1]->SHA256, "");
    EXPECT_EQ(updater_->entries[6]->Type, 0);
    ASSERT_NE(updater_->newReleaseEntry, nullptr);
    EXPECT_EQ(updater_->newReleaseEntry->URL, "http://h/release2.html");
    EXPECT_TRUE(log_.contains("setting newReleaseEntry to this release"));
}

TEST_F(UpdateCheckTest, FailuresOfTheList) {
    struct Case {
        const char* name;
        const char* list;
        const char* path;
        // Rows read before the failing row stay in entries. For example, the bad version in row 2
        // leaves 1 entry.
        size_t entriesLeft;
    } cases[] = {
        {"missing column", "Type,UpdateID,Version,URL\n1,P1,1.2.0.0,http://h/a.zip\n", "/files/list.csv", 0},
        {"non-numeric version", "Type,UpdateID,Version,MinVersion,URL\n1,P1,1.2.0.0,1.0.0.0,a\n1,P1,1.x.0.0,1.0.0.0,b\n",
         "/files/list.csv", 1},
        {"row shorter than the header", "Type,UpdateID,Extra,Version,MinVersion,URL\n1,P1,e,1.2.0.0,1.0.0.0,u\n1,P1,e,1.2.0.0,1.0.0.0\n",
         "/files/list.csv", 1},
        {"error page", "", "/status/404", 0},
        {"no credentials accepted", "", "/private/list.csv", 0},
    };
    for (const Case& c : cases) {
        log_.sink().clear();
        bool ok = check(c.list, c.path);
        QV_REQUIRE_SERVER(*server_);
        EXPECT_FALSE(ok) << c.name;
        EXPECT_EQ(updater_->entries.size(), c.entriesLeft) << c.name;
        // Depending on where the failure arises, it is logged either as a load error or as an
        // exception in check.
        EXPECT_TRUE(log_.contains("error loading update url") || log_.contains("TUpdater.check: exception: ")) << c.name;
    }
    // With the right credentials the private list is read.
    EXPECT_TRUE(check("Type,UpdateID,Version,MinVersion,URL\n", "/private/list.csv"));
}

// The list reaches the log as its rows' entries (addresses without their user information), never as the
// text that came; what came instead of a list shows as text only when it is text.
TEST_F(UpdateCheckTest, TheLogShowsTheRowsWithoutPasswords) {
    // Row 1 carries user information in its address that must not reach the log. Row 2 has too few
    // fields, and row 3 is an announcement.
    bool ok = check(
        "Type,UpdateID,Version,MinVersion,URL\n"
        "1,P1,1.2.0.0,1.0.0.0,http://user:hunter2@h/p.zip\n"
        "short,row\n"
        "2,P1,2.0.0.0,2.0.0.0,http://h/release.html\n");
    QV_REQUIRE_SERVER(*server_);
    ASSERT_TRUE(ok);
    EXPECT_TRUE(
        log_.contains("TUpdater.check: row 1: UpdateID=P1, Type=1, Version=1.2.0.0, MinVersion=1.0.0.0, "
                      "URL=http://h/p.zip, applicable=1"));
    EXPECT_TRUE(log_.contains("TUpdater.check: row 2 skipped (2 fields)"));
    EXPECT_TRUE(log_.contains(
        "new release: UpdateID=P1, Type=2, Version=2.0.0.0, MinVersion=2.0.0.0, URL=http://h/release.html"));
    for (const std::string& line : log_.texts()) EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;

    log_.sink().clear();
    // A page served instead of a list has no "type" column, so check fails and logs that page's
    // first line.
    EXPECT_FALSE(check("<html><body>maintenance</body></html>\n"));
    EXPECT_TRUE(
        log_.contains("TUpdater.check: the list has no column type; its first line: "
                      "<html><body>maintenance</body></html>"));
    log_.sink().clear();
    EXPECT_FALSE(
        check(std::string("\x1f\x8b\x08\x00"
                          "binary",
                          10)));
    EXPECT_TRUE(log_.contains("its first line: (10 bytes that are not text)"));
}

TEST_F(UpdateCheckTest, AListOverTheSizeCapIsRefused) {
    std::string list = "Type,UpdateID,Version,MinVersion,URL\n";
    while (list.size() <= static_cast<size_t>(kMaxUpdateListBytes)) list += "1,P1,1.2.0.0,1.0.0.0,http://h/p.zip\n";
    bool ok = check(list);
    QV_REQUIRE_SERVER(*server_);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(updater_->entries.empty());
}

TEST_F(UpdateCheckTest, UnknownInstalledVersionOffersNothing) {
    WriteFileBytes(root_.file("list.csv"), "Type,UpdateID,Version,MinVersion,URL\n"
                                           "1,P1,1.2.0.0,0.0.0.0,http://h/a.zip\n"
                                           "2,P1,2.0.0.0,2.0.0.0,http://h/r.html\n");
    // This server is made without the credentials option, and the updater sets no account.
    server_ = std::make_unique<TestHttpServer>(root_.path());
    QV_REQUIRE_SERVER(*server_);
    TUpdater updater;
    updater.updateID = "P1";
    // With an unknown installed version the rows are still read as entries, but none applies and
    // no release is announced.
    updater.productVerValid = false;
    updater.listURL = server_->url("/files/list.csv");
    EXPECT_TRUE(updater.check());
    EXPECT_EQ(updater.entries.size(), 2u);
    EXPECT_FALSE(updater.hasApplicableUpdates());
    EXPECT_EQ(updater.newReleaseEntry, nullptr);
}

}  // namespace
