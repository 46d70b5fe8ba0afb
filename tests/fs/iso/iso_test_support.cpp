/*
 * Builds inputs and reference listings for the ISO tests: fixture bytes, hand-made directory
 * records, UTF-16BE names, and path or file sets from The Sleuth Kit, isoinfo, fls, a source
 * folder and a mounted item tree, so tests can compare the volume's tree with outside tools. The
 * listing helpers return an empty set when their program exits nonzero, so callers treat an empty
 * result as a failed run.
 */
#include "tests/fs/iso/iso_test_support.h"

#include <filesystem>
#include <sstream>

#include "tests/support/sha256.h"
#include "tests/support/test_env.h"

std::vector<uint8_t> IsoFixtureBytes(const std::string& name) {
    if (!FsFixtureExists("iso", name)) return {};
    return ReadFileBytes(FsFixturePath("iso", name));
}

std::vector<uint8_t> DirRecord(uint32_t extent, uint32_t size, bool folder, const std::string& nameBytes) {
    // The record is 33 fixed bytes plus the name, rounded up to even: a 1-byte name gives 34
    // bytes, a 2-byte name 35 rounded to 36.
    size_t len = 33 + nameBytes.size();
    if (len % 2 != 0) ++len;
    std::vector<uint8_t> r(len, 0);
    r[0] = static_cast<uint8_t>(len);
    // Extent and size are written twice, little-endian at 2 and 10 and big-endian at 6..9 and
    // 14..17; extent 0x12 puts 0x12 at bytes 2 and 9.
    for (int i = 0; i < 4; ++i) {
        r[2 + i] = static_cast<uint8_t>(extent >> (8 * i));
        r[9 - i] = static_cast<uint8_t>(extent >> (8 * i));
        r[10 + i] = static_cast<uint8_t>(size >> (8 * i));
        r[17 - i] = static_cast<uint8_t>(size >> (8 * i));
    }
    // 2020-09-13 12:26:40 UTC.
    const uint8_t date[7] = {120, 9, 13, 12, 26, 40, 0};
    std::copy(date, date + 7, r.begin() + 18);
    // Byte 25 holds the flags, where 2 marks a directory; byte 32 holds the name length.
    r[25] = folder ? 2 : 0;
    r[32] = static_cast<uint8_t>(nameBytes.size());
    std::copy(nameBytes.begin(), nameBytes.end(), r.begin() + 33);
    return r;
}

std::string Utf16Be(const std::u16string& name) {
    std::string out;
    for (char16_t c : name) {
        out += static_cast<char>(c >> 8);
        out += static_cast<char>(c & 0xFF);
    }
    return out;
}

bool IsoTskFileSet(const std::string& image, OracleSet& files) {
    if (!TskFileSet(image, files, {.fsType = "iso9660"})) return false;
    // rfind with position 0 is a prefix test, so only entries under "$OrphanFiles/" are dropped.
    std::erase_if(files, [](const OracleFile& f) { return f.path.rfind("$OrphanFiles/", 0) == 0; });
    return true;
}

// A multiset keeps files with equal size and digest as separate entries.
std::multiset<std::pair<int64_t, std::string>> Contents(const OracleSet& set) {
    std::multiset<std::pair<int64_t, std::string>> out;
    for (const OracleFile& f : set) out.insert({f.size, f.sha256});
    return out;
}

OracleSet FolderFileSet(const std::string& folder) {
    namespace fs = std::filesystem;
    OracleSet set;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        const std::vector<uint8_t> bytes = ReadFileBytes(entry.path().string());
        set.insert({fs::relative(entry.path(), folder).string(), static_cast<int64_t>(bytes.size()), Sha256Hex(bytes),
                    false});
    }
    return set;
}

std::set<std::string> IsoinfoPaths(const std::string& image, const std::vector<std::string>& extra) {
    std::vector<std::string> argv = {"isoinfo"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.insert(argv.end(), {"-f", "-i", image});
    std::string output;
    std::set<std::string> paths;
    if (RunProgram(argv, &output, false) != 0) return paths;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        // Only lines that begin with '/' are paths; isoinfo's other lines are skipped.
        if (line.empty() || line[0] != '/') continue;
        line.erase(0, 1);
        // The version suffix of the last name.
        const size_t slash = line.rfind('/');
        // The search for ';' starts at the last slash, so only the last name loses its version:
        // "/DOCS/README.;1" becomes "DOCS/README.".
        const size_t version = line.find(';', slash == std::string::npos ? 0 : slash);
        if (version != std::string::npos) line.resize(version);
        paths.insert(line);
    }
    return paths;
}

std::set<std::string> FlsPaths(const std::string& image) {
    std::string output;
    std::set<std::string> paths;
    if (RunProgram({"fls", "-f", "iso9660", "-r", "-p", image}, &output, false) != 0) return paths;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        // Each fls line holds its type fields, then a tab, then the path.
        const size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        const std::string path = line.substr(tab + 1);
        if (path.rfind("$OrphanFiles", 0) != 0) paths.insert(path);
    }
    return paths;
}

namespace {

void collectPaths(TVolumeItem* folder, const std::string& prefix, std::set<std::string>& paths, int depth) {
    // The depth cap stops the walk when a folder's extent leads back into its own ancestors.
    if (depth > 32) return;
    // A folder is loaded only when it has no children yet.
    if (folder->getChildCount(true) == 0) folder->addChildren(0);
    for (int32_t i = 0; i < folder->getChildCount(true); ++i) {
        TVolumeItem* child = folder->getChild(static_cast<uint32_t>(i), true);
        const std::string path = prefix + child->name;
        paths.insert(path);
        if (child->isContainer()) collectPaths(child, path + "/", paths, depth + 1);
    }
}

}  // namespace

std::set<std::string> ItemPaths(TVolumeItem* root) {
    std::set<std::string> paths;
    collectPaths(root, "", paths, 0);
    return paths;
}
