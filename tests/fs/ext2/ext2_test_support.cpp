/*
 * Runs debugfs and dumpe2fs on an image, parses their text output and reads the fixture manifests,
 * giving the defaults the header names (empty list, -1, 0) when a program fails or prints nothing
 * usable. NumberAfter is the one digit scanner all parsers share. RegularFileSet narrows
 * ItemFileSet's set to the regular files by walking the tree a second time.
 */
#include "tests/fs/ext2/ext2_test_support.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include "engine/volume_item.h"
#include "fs/ext2/ext2_structures.h"
#include "tests/support/test_env.h"

namespace {

// Gathers the path of every item below folder that is not a regular ext2 file, recursing into
// containers with the path plus "/" as prefix; depth stops the walk, so a looping tree still ends.
void CollectNonRegular(TVolumeItem* folder, const std::string& prefix, int depth, std::vector<std::string>& paths) {
    if (depth < 0) return;
    for (int32_t i = 0; i < folder->getChildCount(true); ++i) {
        TVolumeItem* item = folder->getChild(static_cast<uint32_t>(i), true);
        if (item == nullptr) continue;
        const std::string path = prefix + item->name;
        if (item->isContainer()) {
            CollectNonRegular(item, path + "/", depth - 1, paths);
            continue;
        }
        auto* e = dynamic_cast<TEXT2VolumeItem*>(item);
        if (e == nullptr || (e->mode & ext2::ModeTypeMask) != ext2::ModeRegular) paths.push_back(path);
    }
}

std::string Debugfs(const std::string& image, const std::string& request) {
    std::string out;
    // A nonzero exit yields empty text, so every parser below finds no lines and falls back to its
    // default.
    if (RunProgram({"debugfs", "-R", request, image}, &out, false) != 0) return std::string();
    return out;
}

// The number that follows key in the line, or -1.
int64_t NumberAfter(const std::string& line, const std::string& key) {
    // Only the first occurrence of key counts, and digits must follow it at once: "Block 17 marked
    // in use" with key "Block " gives 17, "Block x" gives -1.
    const size_t at = line.find(key);
    if (at == std::string::npos) return -1;
    size_t pos = at + key.size();
    if (pos >= line.size() || !isdigit(static_cast<unsigned char>(line[pos]))) return -1;
    int64_t value = 0;
    while (pos < line.size() && isdigit(static_cast<unsigned char>(line[pos]))) value = value * 10 + (line[pos++] - '0');
    return value;
}

}  // namespace

OracleSet RegularFileSet(TVolumeItem* root) {
    OracleSet files = ItemFileSet(root);  // loads the folders on the way
    std::vector<std::string> others;
    if (root != nullptr) CollectNonRegular(root, "", 64, others);
    for (const std::string& path : others)
        for (auto it = files.begin(); it != files.end();) it = it->path == path ? files.erase(it) : std::next(it);
    return files;
}

std::vector<bool> DebugfsTestb(const std::string& image, uint32_t first, uint32_t count) {
    std::istringstream lines(Debugfs(image, "testb " + std::to_string(first) + " " + std::to_string(count)));
    std::vector<bool> used;
    std::string line;
    while (std::getline(lines, line)) {
        // A line counts only if it names the next block expected: with first 1 and two answers so
        // far, only "Block 3 …" is taken, so stray lines are skipped.
        if (NumberAfter(line, "Block ") != static_cast<int64_t>(first + used.size())) continue;
        if (line.find(" marked in use") != std::string::npos)
            used.push_back(true);
        else if (line.find(" not in use") != std::string::npos)
            used.push_back(false);
    }
    // A list of any other length than count is dropped whole.
    if (used.size() != count) used.clear();
    return used;
}

int64_t DebugfsBmap(const std::string& image, uint32_t inode, uint64_t logical) {
    std::istringstream lines(Debugfs(image, "bmap <" + std::to_string(inode) + "> " + std::to_string(logical)));
    std::string line;
    while (std::getline(lines, line))
        if (!line.empty() && line.find_first_not_of("0123456789 \t\r") == std::string::npos) return std::stoll(line);
    return -1;
}

uint32_t DebugfsInode(const std::string& image, const std::string& path) {
    std::istringstream lines(Debugfs(image, "stat \"" + path + "\""));
    std::string line;
    while (std::getline(lines, line))
        if (line.rfind("Inode: ", 0) == 0) return static_cast<uint32_t>(std::max<int64_t>(NumberAfter(line, "Inode: "), 0));
    return 0;
}

std::vector<DumpedGroup> Dumpe2fsGroups(const std::string& image) {
    std::string out;
    std::vector<DumpedGroup> groups;
    if (RunProgram({"dumpe2fs", image}, &out, false) != 0) return groups;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        // Each "Group " line opens an entry that the lines after it fill; lines before the first
        // group are skipped, and a field never seen stays -1.
        if (line.rfind("Group ", 0) == 0) {
            groups.emplace_back();
            groups.back().firstBlock = NumberAfter(line, "(Blocks ");
            continue;
        }
        if (groups.empty()) continue;
        DumpedGroup& g = groups.back();
        if (int64_t v = NumberAfter(line, "Backup superblock at "); v >= 0) g.backupSuperblock = v;
        if (int64_t v = NumberAfter(line, "Block bitmap at "); v >= 0) g.blockBitmap = v;
        if (int64_t v = NumberAfter(line, "Inode bitmap at "); v >= 0) g.inodeBitmap = v;
        if (int64_t v = NumberAfter(line, "Inode table at "); v >= 0) g.inodeTable = v;
    }
    return groups;
}

std::vector<RemovedInode> ReadRemoved(const std::string& manifest) {
    std::vector<RemovedInode> removed;
    std::ifstream in(manifest);
    RemovedInode r;
    while (in >> r.inode >> r.how && std::getline(in >> std::ws, r.path)) removed.push_back(r);
    return removed;
}

OracleSet ReadWrittenFiles(const std::string& manifest, const std::string& kind) {
    OracleSet files;
    std::ifstream in(manifest);
    std::string fileKind;
    OracleFile f;
    // Lines of other kinds are read and dropped.
    while (in >> fileKind >> f.size >> f.sha256 && std::getline(in >> std::ws, f.path))
        if (fileKind == kind) files.insert(f);
    return files;
}
