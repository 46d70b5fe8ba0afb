/*
 * Implements the shared helpers for the update tests. The constructor points TEMP at the test's
 * own temporary folder, starts the loopback server on the site folder with the account
 * "user"/"secret", and decides which launcher calls really run. zipPackage, siteFile and writeList
 * put content on the site, and the first two return addresses below /private/. After a run, ran()
 * and startsOf() read back what the package scripts wrote into the product folder and which starts
 * the launcher recorded. userTemp() builds the download path that both the pass-through rule and
 * handOverFile() rely on.
 */
#include "tests/updater/update_fixture.h"

#include <unistd.h>

#include <filesystem>
#include <sstream>

namespace fs = std::filesystem;

// tempVariable_ is declared after temp_ in the class, so temp_ already exists here and its path
// can be exported as TEMP before any other member uses it.
UpdateFixture::UpdateFixture() : tempVariable_("TEMP", temp_.path().c_str()) {
    server_ = std::make_unique<TestHttpServer>(site_.path(), TestHttpServer::Options{"user", "secret", false});
    WriteFileBytes(product_.file("quvex"), "the product");
    // Package programs run: they lie in the download folders below the user's temporary folder (the relocated
    // updater lies there too, in "tolviktemp", and is only recorded).
    launcher_.passThrough = [this](const std::vector<std::string>& argv) {
        // A script started through "/bin/sh script" is judged by the script's path in argv[1], not
        // by the shell.
        const std::string& program = argv[0] == "/bin/sh" && argv.size() > 1 ? argv[1] : argv[0];
        // Runs only programs whose path starts with the user's temporary folder, except those in
        // its "tolviktemp" subfolder. For example, ".../tolvik-1000/dl/setup.sh" runs, while
        // ".../tolvik-1000/tolviktemp/updater" is only recorded.
        return program.rfind(userTemp(), 0) == 0 && program.rfind(userTemp() + "tolviktemp", 0) != 0;
    };
}

std::string UpdateFixture::recorder(const std::string& name) {
    // A ".bat" name gets no "#!/bin/sh" line because it is run by the shell rather than directly.
    std::string script = name.size() > 4 && name.substr(name.size() - 4) == ".bat" ? "" : "#!/bin/sh\n";
    // The script finds the hand-over file through $tolvik_update_com and reads productInstallPath
    // and the current success flag from it, stripping any "\r". It appends "name success=<flag>
    // copied=<yes|no>" to ran.txt in the install folder, then sets the flag to 1.
    script +=
        "com=\"$tolvik_update_com\"\n"
        "install=$(sed -n 's/^productInstallPath=//p' \"$com\" | tr -d '\\r')\n"
        "seen=$(sed -n 's/^signalback_packageUpdateSuccess=//p' \"$com\" | tr -d '\\r')\n"
        "copied=no; test -f \"$install/data.txt\" && copied=yes\n"
        "echo \"" + name + " success=$seen copied=$copied\" >> \"$install/ran.txt\"\n"
        "sed -i 's/^signalback_packageUpdateSuccess=.*/signalback_packageUpdateSuccess=1/' \"$com\"\n";
    return script;
}

std::string UpdateFixture::zipPackage(const std::string& name, const std::map<std::string, std::string>& files) {
    const std::string folder = site_.file("src-" + name);
    fs::create_directories(folder);
    for (const auto& [file, content] : files) {
        // Names may hold folders such as "sub/x.txt", so the parent folders are created before
        // each file is written.
        fs::create_directories(fs::path(folder + "/" + file).parent_path());
        WriteFileBytes(folder + "/" + file, content);
    }
    // Zipping from inside the folder with "." keeps the archive's entry names relative to it.
    int rc = RunProgram({"sh", "-c", "cd '" + folder + "' && zip -q -r '" + site_.file(name) + "' ."});
    EXPECT_EQ(rc, 0) << name;
    return url("/private/" + name);
}

std::string UpdateFixture::siteFile(const std::string& name, const std::string& content) {
    WriteFileBytes(site_.file(name), content);
    return url("/private/" + name);
}

void UpdateFixture::writeList(const std::vector<std::string>& rows) {
    // The header includes SHA256, and every row ends in CRLF, so rows that leave out the last
    // column are shorter than the header.
    std::string text = "Type,UpdateID,Version,MinVersion,URL,SHA256\r\n";
    for (const std::string& row : rows) text += row + "\r\n";
    WriteFileBytes(site_.file("list.csv"), text);
}

std::vector<std::string> UpdateFixture::ran() const {
    std::vector<std::string> lines;
    std::istringstream text(ReadFileText(product_.file("ran.txt")));
    // Each line the package scripts appended becomes one element, in the order they ran.
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
}

// The trailing slash lets callers append names directly, as handOverFile() does, and lets the
// prefix tests in the pass-through rule match only inside this folder.
std::string UpdateFixture::userTemp() const { return temp_.path() + "/tolvik-" + std::to_string(geteuid()) + "/"; }

std::vector<std::vector<std::string>> UpdateFixture::startsOf(const std::string& name) const {
    std::vector<std::vector<std::string>> starts;
    // Matches by the end of argv[0], so a script started through "/bin/sh" is listed under the
    // shell's name rather than the script's.
    for (const auto& argv : launcher_.calls)
        if (argv[0].size() >= name.size() && argv[0].compare(argv[0].size() - name.size(), name.size(), name) == 0)
            starts.push_back(argv);
    return starts;
}
