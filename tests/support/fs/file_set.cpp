/*
 * Builds sets of files, each holding a path, a size, the SHA-256 of the contents and a deleted
 * flag, from two sides so that they can be compared. The fls, icat and tsk_recover command-line
 * tools give one side: fls lists the tree with full paths, icat reads each regular file by its
 * metadata address, and tsk_recover extracts the allocated files into a temporary folder.
 * ItemFileSet gives the other side by walking a volume item tree and reading each file through
 * readFileAt. Without and WithPrefix drop or re-root paths so that the two sets line up. A failing
 * tool adds a test failure and makes the function return false.
 */
#include "tests/support/fs/file_set.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string_view>
#include <vector>

#include "engine/volume_item.h"
#include "tests/support/sha256.h"
#include "tests/support/test_env.h"

namespace {

// One line of fls -r -p: "r/r * 37(realloc):\tdir/name" (type, deleted mark, metadata address, path).
struct FlsEntry {
    std::string type;
    bool deleted = false;
    std::string address;
    std::string path;
};

bool ParseFlsLine(std::string_view line, FlsEntry& e) {
    const size_t tab = line.find(":\t");
    if (tab == std::string_view::npos) return false;
    e.path = std::string(line.substr(tab + 2));
    std::istringstream head{std::string(line.substr(0, tab))};
    std::string word;
    head >> e.type;
    // The head holds only the part before ":\t", e.g. "r/r * 37(realloc)": the first word is the
    // type, "*" marks a deleted entry and any other word is the address with its parenthesized
    // suffix cut, giving "37"; when there are several such words, the last one wins.
    while (head >> word) {
        if (word == "*") e.deleted = true;
        else e.address = word.substr(0, word.find('('));
    }
    // Lines that lack a type or an address, such as headers or blank lines, are rejected.
    return !e.type.empty() && !e.address.empty();
}

// Options are added only when set, e.g. fsType "fat" and offset 63 give {tool, "-f", "fat", "-o",
// "63"}.
std::vector<std::string> ToolArgs(const char* tool, const TskOptions& o) {
    std::vector<std::string> argv = {tool};
    if (!o.fsType.empty()) argv.insert(argv.end(), {"-f", o.fsType});
    if (o.sectorOffset != 0) argv.insert(argv.end(), {"-o", std::to_string(o.sectorOffset)});
    return argv;
}

void CollectItems(TVolumeItem* folder, const std::string& prefix, int depth, OracleSet& files) {
    // A depth of 0 still collects the folder's own files, but no subfolder's, so a maxDepth of 0
    // lists the root's files only.
    if (depth < 0) return;
    // Children are loaded only when none are counted yet, so a tree already loaded is not added to
    // again.
    if (folder->getChildCount(true) == 0) folder->addChildren(0);
    std::vector<uint8_t> data;
    for (int32_t i = 0; i < folder->getChildCount(true); ++i) {
        TVolumeItem* item = folder->getChild(static_cast<uint32_t>(i), true);
        if (item == nullptr) continue;
        const std::string path = prefix + item->name;
        if (item->isContainer()) {
            // A folder gives no entry of its own, only the files below it.
            CollectItems(item, path + "/", depth - 1, files);
            continue;
        }
        // A negative size is taken as 0.
        data.assign(static_cast<size_t>(std::max<int64_t>(item->getSize(), 0)), 0);
        size_t got = 0;
        while (got < data.size()) {
            // Reads in pieces of at most 1 MiB (1 << 20) at increasing offsets.
            const int32_t n = item->readFileAt(data.data() + got, static_cast<int32_t>(std::min<size_t>(data.size() - got, 1 << 20)),
                                               static_cast<int64_t>(got));
            // Stops at the first read that returns nothing or fails; the size and hash then cover
            // only the bytes read.
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        data.resize(got);
        files.insert({path, static_cast<int64_t>(got), Sha256Hex(data), item->isDeleted()});
    }
}

// The whole tree as fls lists it, with full paths; deleted entries too where withDeleted.
bool FlsListing(const std::string& image, const TskOptions& options, bool withDeleted, std::string& listing) {
    std::vector<std::string> fls = ToolArgs("fls", options);
    fls.insert(fls.end(), {"-r", "-p"});
    // With -u, fls lists only entries that are not deleted.
    if (!withDeleted) fls.push_back("-u");
    fls.push_back(image);
    if (RunProgram(fls, &listing, false) == 0) return true;
    ADD_FAILURE() << "fls failed on " << image << ": " << listing;
    return false;
}

}  // namespace

bool TskFileSet(const std::string& image, OracleSet& files, const TskOptions& options) {
    // Cleared first, so a failed listing leaves the set empty.
    files.clear();
    std::string listing;
    if (!FlsListing(image, options, options.deleted, listing)) return false;
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
        FlsEntry e;
        if (!ParseFlsLine(line, e)) continue;
        // Regular files by their metadata ("r/r", "-/r"); "v/v" and "V/V" are the tool's own entries.
        if (e.type.size() != 3 || e.type[2] != 'r' || e.address == "0") continue;
        // A FAT volume label is listed as an empty file.
        if (e.path.ends_with(" (Volume Label Entry)")) continue;
        std::vector<std::string> icat = ToolArgs("icat", options);
        icat.insert(icat.end(), {image, e.address});
        std::string content;
        if (RunProgram(icat, &content, false) != 0) {
            files.insert({e.path, -1, "", e.deleted});  // the tool cannot read it (an orphan without data)
            continue;
        }
        files.insert({e.path, static_cast<int64_t>(content.size()),
                      Sha256Hex(reinterpret_cast<const uint8_t*>(content.data()), content.size()), e.deleted});
    }
    return true;
}

bool TskAllocatedFileSet(const std::string& image, OracleSet& files, const TskOptions& options) {
    namespace fs = std::filesystem;
    files.clear();
    // The extracted files go to a folder inside a TempDir that lives only for this call.
    const TempDir dir;
    const fs::path top = dir.file("recovered");
    std::vector<std::string> recover = ToolArgs("tsk_recover", options);
    recover.insert(recover.end(), {"-a", image, top.string()});
    std::string output;
    if (RunProgram(recover, &output, false) != 0) {
        ADD_FAILURE() << "tsk_recover failed on " << image << ": " << output;
        return false;
    }
    // Extraction that produced no output folder counts as success with an empty set.
    if (!fs::exists(top)) return true;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(top)) {
        if (!entry.is_regular_file()) continue;
        const std::vector<uint8_t> bytes = ReadFileBytes(entry.path().string());
        // Paths are made relative to the output folder, with forward slashes; every file is marked
        // not deleted, since -a extracts only allocated files.
        files.insert({fs::relative(entry.path(), top).generic_string(), static_cast<int64_t>(bytes.size()),
                      Sha256Hex(bytes), false});
    }
    return true;
}

bool TskFileBytes(const std::string& image, const std::string& path, std::string& bytes, const TskOptions& options,
                  bool slack) {
    bytes.clear();
    std::string listing;
    // The listing includes deleted entries, so a deleted file can be read too; the first entry
    // with an equal path is the one used.
    if (!FlsListing(image, options, true, listing)) return false;
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
        FlsEntry e;
        if (!ParseFlsLine(line, e) || e.path != path) continue;
        std::vector<std::string> icat = ToolArgs("icat", options);
        // With -s, icat also writes the slack space behind the file's end.
        if (slack) icat.push_back("-s");
        icat.insert(icat.end(), {image, e.address});
        if (RunProgram(icat, &bytes, false) == 0) return true;
        ADD_FAILURE() << "icat failed on " << path << " of " << image;
        return false;
    }
    ADD_FAILURE() << "fls lists no " << path << " in " << image;
    return false;
}

OracleSet ItemFileSet(TVolumeItem* root, int maxDepth) {
    OracleSet files;
    // A null root gives an empty set.
    if (root != nullptr) CollectItems(root, "", maxDepth, files);
    return files;
}

OracleSet Without(const OracleSet& set, const std::string& prefix) {
    OracleSet out;
    for (const OracleFile& f : set)
        if (f.path.rfind(prefix, 0) != 0) out.insert(f);
    return out;
}

OracleSet WithPrefix(const OracleSet& set, const std::string& prefix) {
    OracleSet out;
    // Each file is taken by copy, so the source set is left unchanged; e.g. "a/b" with prefix
    // "vol/" becomes "vol/a/b".
    for (OracleFile f : set) {
        f.path = prefix + f.path;
        out.insert(f);
    }
    return out;
}
