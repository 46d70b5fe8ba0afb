#pragma once
// Helpers of the exFAT suite: a volume over a fixture image (or bytes patched from one), the boot-sector geometry of an image, and The Sleuth Kit's view of an image as the set the reader must
// give and as cluster lists; the files a fixture script wrote to an image and the files a scan found.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fs/exfat/exfat_volume.h"
#include "fs/exfat/exfat_volume_item.h"
#include "tests/support/fs/file_set.h"
#include "tests/support/fs/fs_fixtures.h"
#include "tests/support/fs/mounted_image.h"

class AnalyserScan;
class TVolumeItem;

// The build tree's folder of the fixture script's images.
inline constexpr const char* kExFATFixtures = "exfat";

// An exFAT volume over a memory disk holding an image.
using ExFATImage = MountedImage<TExFATVolume>;

// Where an image's structures lie, from its boot sector (byte offsets from the image's start).
struct ExFATLayout {
    uint32_t sectorSize = 512;
    uint32_t clusterSize = 0;
    uint64_t fatOfs = 0;
    uint64_t heapOfs = 0;
    uint32_t clusterCount = 0;
    uint32_t rootCluster = 0;
    uint64_t clusterOfs(uint32_t cluster) const { return heapOfs + uint64_t{cluster - 2} * clusterSize; }
};
ExFATLayout ReadLayout(const std::vector<uint8_t>& image);
// Sets the checksum of the entry set whose file entry lies at the byte offset set to the sum over its entries (the
// checksum's own two bytes left out), as a damaged set that still passes holds it.
void SumEntrySet(std::vector<uint8_t>& image, size_t set);

// The Sleuth Kit's files of the image that the reader lists: files icat reads (empty ones too), live and
// deleted, without the tools' own entries (label, bitmap, up-case table, $OrphanFiles).
bool TskExFATFiles(const std::string& image, OracleSet& files);
// The metadata address fls gives the path ("Photos/chain-a.bin"); 0 when it lists none.
uint64_t TskAddress(const std::string& image, const std::string& path);
// The clusters of a file as istat lists its sectors; empty when istat fails.
std::vector<uint32_t> IstatClusters(const std::string& image, uint64_t address, const ExFATLayout& layout);
// Whether blkls counts each 512-byte sector of the image as allocated; empty when blkls fails.
std::vector<bool> BlklsAllocatedSectors(const std::string& image);

// A file the fixture script wrote (IMAGE.written: path, size and SHA-256 a line).
struct WrittenFile {
    int64_t size = 0;
    std::string sha256;
};
// The files the script wrote to the image, by name (the names differ in the last part of their paths).
std::map<std::string, WrittenFile> WrittenFiles(const std::string& image);
// Every file item below the scan's root, folders loaded as the tree view loads them.
std::vector<TVolumeItem*> FoundFiles(AnalyserScan& scan);
// The found file of that name (the first), or null.
TVolumeItem* FoundFile(AnalyserScan& scan, const std::string& name);

// The files a scan found compared with the files written.
struct FoundOutcome {
    // Files read whole with the bytes written under their name, by name.
    std::map<std::string, int> exact;
    // Files listed with the size written but not readable.
    std::map<std::string, int> unreadable;
    // Files read whole with other bytes, or unknown names read: the fault.
    std::vector<std::string> otherBytes;
};
FoundOutcome ReadFoundFiles(AnalyserScan& scan, const std::map<std::string, WrittenFile>& written);

