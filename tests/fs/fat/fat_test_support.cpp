/*
 * Turns fsstat's report on a FAT image into sector size, cluster size, cluster-area start, last
 * cluster and allocated clusters, and finds short directory entries by name in raw bytes. Header
 * lines are read until "FAT CONTENTS"; each later line counts as a sector run.
 */
#include "tests/fs/fat/fat_test_support.h"

#include <cstring>
#include <sstream>

#include "tests/support/test_env.h"

namespace {

// Matches the label anywhere in the line.
bool after(const std::string& line, const std::string& label, std::string& rest) {
    const size_t at = line.find(label);
    if (at == std::string::npos) return false;
    rest = line.substr(at + label.size());
    return true;
}

}  // namespace

FsstatReport RunFsstat(const std::string& image) {
    FsstatReport r;
    std::string out;
    if (RunProgram({"fsstat", image}, &out) != 0) return r;
    std::istringstream lines(out);
    std::string line, rest;
    bool contents = false;
    std::vector<std::pair<int64_t, int64_t>> sectorRuns;
    while (std::getline(lines, line)) {
        if (line.rfind("FAT CONTENTS", 0) == 0) {
            contents = true;
            continue;
        }
        if (contents) {
            int64_t first = 0, last = 0;
            char dash = 0;
            std::istringstream run(line);
            if (run >> first >> dash >> last && dash == '-') sectorRuns.emplace_back(first, last);
            continue;
        }
        if (after(line, "Sector Size: ", rest)) r.sectorSize = std::stoll(rest);
        else if (after(line, "Cluster Size: ", rest)) r.clusterSize = std::stoll(rest);
        else if (after(line, "** Cluster Area: ", rest)) r.firstClusterSector = std::stoll(rest);
        else if (after(line, "Total Cluster Range: 2 - ", rest)) r.lastCluster = std::stoll(rest);
    }
    // Without both sizes no clusters can be derived, so ok stays false.
    if (r.sectorSize <= 0 || r.clusterSize <= 0) return r;
    const int64_t spc = r.clusterSize / r.sectorSize;
    // With 2048-byte clusters of 512-byte sectors (4 per cluster) and the cluster area at sector
    // 100, run 100-107 yields clusters 2 and 3.
    for (auto [first, last] : sectorRuns)
        for (int64_t s = first; s <= last; s += spc) r.allocatedClusters.insert((s - r.firstClusterSector) / spc + 2);
    r.ok = r.lastCluster > 0;
    return r;
}

// Checks only from, from+32, …; returns -1 if nothing matches.
int64_t FindShortEntry(const std::vector<uint8_t>& image, const std::string& name11, int64_t from) {
    for (size_t at = static_cast<size_t>(from); at + 32 <= image.size(); at += 32)
        if (std::memcmp(image.data() + at, name11.data(), 11) == 0) return static_cast<int64_t>(at);
    return -1;
}
