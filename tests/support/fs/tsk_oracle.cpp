/*
 * Builds the set of files that The Sleuth Kit finds in an image, to compare with what a reader of
 * ours finds. It runs fls once over the whole tree, keeps the regular-file lines and runs icat
 * once per file on that file's metadata address. Each file is stored with its path, the byte count
 * icat produced, its SHA-256 and fls's deleted mark. A failing tool run becomes a "tool failed"
 * record, and the other files are still listed.
 */
#include "tests/support/fs/tsk_oracle.h"

#include <sstream>
#include <vector>

#include "tests/support/sha256.h"
#include "tests/support/test_env.h"

namespace {

// Runs a tool with its standard error dropped (the data of icat must not mix with warnings).
int runQuiet(std::vector<std::string> argv, std::string& output) {
    // With "sh" as $0, the tool's arguments become "$@" and are executed without shell re-parsing,
    // so image paths with spaces pass intact while only standard error is discarded.
    std::vector<std::string> shell = {"sh", "-c", "exec \"$@\" 2>/dev/null", "sh"};
    shell.insert(shell.end(), argv.begin(), argv.end());
    return RunProgram(shell, &output);
}

bool isVirtualPath(const std::string& path) { return !path.empty() && path[0] == '$'; }

}  // namespace

TFileSet TskFileSet(const std::string& image, const TskOptions& options) {
    TFileSet set;
    const std::string offset = std::to_string(options.offsetSectors);
    std::string listing;
    if (runQuiet({"fls", "-r", "-p", "-o", offset, image}, listing) != 0) {
        set.insert(TFileRecord{"tool failed: fls " + image, 0, "", false});
        return set;
    }
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
        // "r/r * 523(realloc):\tDocs/_ONE.TXT": type, deleted mark, address, path.
        const size_t tab = line.find('\t');
        // Lines without a tab are not file entries and are skipped.
        if (tab == std::string::npos || line.size() < 4) continue;
        const std::string head = line.substr(0, tab);
        const std::string path = line.substr(tab + 1);
        // The character after the slash is the metadata type, so "r/r" and "-/r" are both kept
        // while "d/d" folders are skipped.
        if (head.compare(1, 2, "/r") != 0) continue;  // regular files only
        // A path is virtual if it starts with '$' or has any later component starting with '$', as
        // in "$OrphanFiles/x".
        if (!options.includeVirtual && (isVirtualPath(path) || path.find("/$") != std::string::npos)) continue;
        // Dropping the three type characters of "r/r * 523(realloc):" leaves the tokens "*" and
        // "523(realloc):".
        std::istringstream fields(head.substr(3));
        std::string word, address;
        bool deleted = false;
        while (fields >> word) {
            if (word == "*")
                deleted = true;
            else
                address = word;
        }
        // The address is cut at the first character other than a digit or '-', so "523(realloc):"
        // gives "523" and "64-128-1:" gives "64-128-1".
        address = address.substr(0, address.find_first_not_of("0123456789-"));
        std::string data;
        if (runQuiet({"icat", "-o", offset, image, address}, data) != 0) {
            set.insert(TFileRecord{"tool failed: icat " + path, 0, "", deleted});
            continue;
        }
        set.insert(TFileRecord{path, static_cast<int64_t>(data.size()),
                               Sha256Hex(reinterpret_cast<const uint8_t*>(data.data()), data.size()), deleted});
    }
    return set;
}
