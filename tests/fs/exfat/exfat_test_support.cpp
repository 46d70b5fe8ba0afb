/*
 * Helpers for the exFAT tests that read geometry from an image's boot sector and recompute an
 * entry set's checksum. They also turn the output of the Sleuth Kit's fls, istat and blkls
 * programs into oracle file lists, addresses, clusters and allocated sectors. Others parse the
 * fixture's .written list and walk a scan's recovered tree to sort each found file into exact,
 * unreadable or other bytes against that list.
 */
#include "tests/fs/exfat/exfat_test_support.h"

#include <fstream>
#include <set>
#include <sstream>

#include "engine/volume_item.h"
#include "foundation/byte_order.h"
#include "tests/support/byte_writer.h"
#include "tests/support/fs/analyser_scan.h"
#include "tests/support/fs/item_lookup.h"
#include "tests/support/sha256.h"
#include "tests/support/test_env.h"

ExFATLayout ReadLayout(const std::vector<uint8_t>& image) {
    ExFATLayout l;
    // A buffer shorter than one boot sector yields the default-constructed layout.
    if (image.size() < 512) return l;
    const uint8_t* b = image.data();
    // Both sizes are stored as shifts: a sector shift of 9 and a cluster shift of 3 give 512-byte
    // sectors and 4096-byte clusters.
    l.sectorSize = 1u << b[0x6C];
    l.clusterSize = l.sectorSize << b[0x6D];
    l.fatOfs = uint64_t{Le32(b + 0x50)} * l.sectorSize;
    l.heapOfs = uint64_t{Le32(b + 0x58)} * l.sectorSize;
    l.clusterCount = Le32(b + 0x5C);
    l.rootCluster = Le32(b + 0x60);
    return l;
}

void SumEntrySet(std::vector<uint8_t>& image, size_t set) {
    uint16_t sum = 0;
    // Byte 1 holds the secondary count, so a file entry with two secondaries covers 3 entries, 96
    // bytes.
    const size_t entries = size_t{image.at(set + 1)} + 1;
    // Bytes 2 and 3 are the checksum field itself and are left out; each other byte is added after
    // rotating the 16-bit sum right by one.
    for (size_t k = 0; k < 32 * entries; ++k)
        if (k != 2 && k != 3) sum = static_cast<uint16_t>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + image.at(set + k));
    PutLe16(image, set + 2, sum);
}

bool TskExFATFiles(const std::string& image, OracleSet& files) {
    OracleSet all;
    if (!TskFileSet(image, all, {.fsType = "exfat"})) return false;
    files.clear();
    for (const OracleFile& f : all) {
        // Negative sizes, '$'-prefixed metadata paths and the volume label entry are dropped, so
        // only real files remain.
        if (f.size < 0 || f.path.rfind('$', 0) == 0 || f.path.find("(Volume Label Entry)") != std::string::npos)
            continue;
        files.insert(f);
    }
    return true;
}

uint64_t TskAddress(const std::string& image, const std::string& path) {
    std::string out;
    if (RunProgram({"fls", "-f", "exfat", "-r", "-p", image}, &out, false) != 0) return 0;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t tab = line.find('\t');
        if (tab == std::string::npos || line.substr(tab + 1) != path) continue;
        // The address sits between the last space or '*' and the colon, so "r/r * 37:" and "r/r
        // 37:" both yield 37; no matching path yields 0.
        const size_t colon = line.rfind(':', tab);
        const size_t start = line.find_last_of(" *", colon);
        return std::stoull(line.substr(start + 1, colon - start - 1));
    }
    return 0;
}

std::vector<uint32_t> IstatClusters(const std::string& image, uint64_t address, const ExFATLayout& layout) {
    std::string out;
    std::vector<uint32_t> clusters;
    if (RunProgram({"istat", "-f", "exfat", image, std::to_string(address)}, &out, false) != 0) return clusters;
    const size_t at = out.find("Sectors:");
    if (at == std::string::npos) return clusters;
    std::istringstream words(out.substr(at + 8));
    std::set<uint32_t> seen;
    uint64_t sector;
    // Sectors are taken as 512 bytes: with the heap at 131072 and 4096-byte clusters, sector 300
    // (byte 153600) falls in cluster 7. Zero sectors and sectors ahead of the heap are skipped,
    // and each cluster is listed once, in first-seen order.
    while (words >> sector) {
        if (sector == 0) continue;
        const uint64_t byte = sector * 512;
        if (byte < layout.heapOfs) continue;
        const auto cluster = static_cast<uint32_t>((byte - layout.heapOfs) / layout.clusterSize + 2);
        if (seen.insert(cluster).second) clusters.push_back(cluster);
    }
    return clusters;
}

std::vector<bool> BlklsAllocatedSectors(const std::string& image) {
    std::string out;
    std::vector<bool> allocated;
    if (RunProgram({"blkls", "-f", "exfat", "-l", "-e", image}, &out, false) != 0) return allocated;
    // "addr|a" or "addr|f" per sector, after the header lines.
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t bar = line.find('|');
        // Only lines of digits, a bar and one flag character count; header lines fail this test.
        if (bar == std::string::npos || bar + 2 != line.size() || line.find_first_not_of("0123456789") != bar) continue;
        const uint64_t sector = std::stoull(line.substr(0, bar));
        if (sector >= allocated.size()) allocated.resize(sector + 1, false);
        allocated[sector] = line[bar + 1] == 'a';
    }
    return allocated;
}

std::map<std::string, WrittenFile> WrittenFiles(const std::string& image) {
    std::map<std::string, WrittenFile> files;
    std::ifstream in(image + ".written");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string path;
        WrittenFile f;
        if (!(fields >> path >> f.size >> f.sha256)) continue;
        // Keyed by base name (a path without '/' is kept whole), so a later line with the same
        // base name replaces an earlier one.
        files[path.substr(path.rfind('/') + 1)] = f;
    }
    return files;
}

std::vector<TVolumeItem*> FoundFiles(AnalyserScan& scan) {
    std::vector<TVolumeItem*> files;
    TVolumeItem* root = scan.rec.getRootItem();
    if (root == nullptr) return files;
    // Folders are walked up to 16 levels deep, with the root added in front so its own files are
    // counted too.
    std::vector<TVolumeItem*> folders = FoldersBelow(root, 16);
    folders.insert(folders.begin(), root);
    for (TVolumeItem* folder : folders) {
        folder->addChildren(0);
        for (int32_t i = 0; i < folder->getChildCount(true); ++i) {
            TVolumeItem* item = folder->getChild(static_cast<uint32_t>(i), true);
            if (item != nullptr && !item->isContainer()) files.push_back(item);
        }
    }
    return files;
}

TVolumeItem* FoundFile(AnalyserScan& scan, const std::string& name) {
    for (TVolumeItem* item : FoundFiles(scan))
        if (item->name == name) return item;
    return nullptr;
}

FoundOutcome ReadFoundFiles(AnalyserScan& scan, const std::map<std::string, WrittenFile>& written) {
    FoundOutcome out;
    for (TVolumeItem* item : FoundFiles(scan)) {
        const auto w = written.find(item->name);
        const std::string data = ReadItemData(item);
        // A file is whole only when its size is positive and the read returned exactly that many
        // bytes, so empty files never count as whole.
        const bool whole = data.size() == static_cast<size_t>(std::max<int64_t>(item->getItemSize(), 0)) &&
                           item->getItemSize() > 0;
        if (w == written.end()) {
            if (whole) out.otherBytes.push_back(item->name + " (not written)");
            continue;
        }
        if (!whole) {
            // A partial read counts as unreadable only when the listed size matches the written
            // one.
            if (item->getItemSize() == w->second.size) ++out.unreadable[item->name];
            continue;
        }
        if (Sha256Hex(reinterpret_cast<const uint8_t*>(data.data()), data.size()) == w->second.sha256 &&
            item->getItemSize() == w->second.size)
            ++out.exact[item->name];
        else
            out.otherBytes.push_back(item->name);
    }
    return out;
}
