#pragma once
// What the tests of applying an update share: a private temporary folder (TEMP points into the test's own
// folder), a product folder, a web site behind basic authentication served by the loopback server, zip packages
// made by the zip tool, and package programs that really run (shell scripts that note that they ran, with the
// success signal they found, in the product's "ran.txt", and then answer success in the hand-over file).
// Starts of anything else (the product, a relocated updater, the web browser) are only recorded. The message
// pump of Qt is installed, so that waits for a download process events as in the program.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frontend/qt/qt_dispatcher.h"
#include "tests/support/http_test_server.h"
#include "tests/support/recording_launcher.h"
#include "tests/support/test_env.h"
#include "tests/support/test_logger.h"

class UpdateFixture : public ::testing::Test {
protected:
    UpdateFixture();

    // A package program: with a "#!/bin/sh" line (run directly) unless it is a ".bat" (run by the shell).
    static std::string recorder(const std::string& name);
    // A program whose interpreter does not exist, so that it cannot be started.
    static std::string unstartable() { return "#!/nonexistent/interpreter\n"; }
    // Writes the files into a folder and packs them with the zip tool as the site's file name; its URL.
    std::string zipPackage(const std::string& name, const std::map<std::string, std::string>& files);
    // Puts a file onto the site; its URL (below /private/).
    std::string siteFile(const std::string& name, const std::string& content);
    std::string url(const std::string& path) const { return server_->url(path); }
    // The update list "list.csv" from rows "Type,UpdateID,Version,MinVersion,URL[,SHA256]".
    void writeList(const std::vector<std::string>& rows);
    // The lines the package programs wrote into the product's "ran.txt".
    std::vector<std::string> ran() const;
    // The user's own temporary folder and the files below it.
    std::string userTemp() const;
    std::string handOverFile() const { return userTemp() + "tolviktemp/updatecom.txt"; }
    // Recorded starts of a program (argv[0] ends with the name).
    std::vector<std::vector<std::string>> startsOf(const std::string& name) const;

    TQtEventHooks hooks_;
    TempDir temp_;
    TempDir site_;
    TempDir product_;
    ScopedEnvironmentVariable tempVariable_;
    std::unique_ptr<TestHttpServer> server_;
    RecordingLauncher launcher_;
    ScopedTestLogger log_{LL_DEBUG};
};
