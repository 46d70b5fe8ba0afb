/*
 * Runs scans of a memory disk through the engine's facade and turns what a scan found into text,
 * so that two scans can be compared. AnalyserScan owns the disk and hands the facade a raw pointer
 * to it for its lifetime, and run sets the scan type, the analyser mask and the used-block mode
 * before each doScan. FullAndQuietScans runs the same bytes on two fresh facades, one handing
 * every chunk to the analysers and one letting them pass over blocks, and keeps each outcome's
 * text and chunk counts. ExpectBlocksPassedOverChangeNothing repeats this over the image behind
 * random blocks, and optionally behind carvable files, expecting equal texts and fewer chunks
 * handed.
 */
#include "tests/support/fs/analyser_scan.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <sstream>

#include "disk/partition.h"
#include "engine/params.h"
#include "engine/recovery_statistic.h"
#include "engine/volume.h"
#include "engine/volume_item.h"
#include "tests/support/carving_image.h"
#include "tests/support/fs/item_lookup.h"

// Members are built in declaration order, so the real kinds are registered and the disk exists
// before the facade is constructed; the mask holds the single bit of the given type, e.g. type 3
// gives 0x8.
AnalyserScan::AnalyserScan(std::vector<uint8_t> bytes, TFileSystemType type, uint32_t blockSize)
    : disk(std::make_unique<TMemoryDisk>(std::move(bytes), blockSize)), types(1u << type) {
    rec.setDisk(disk.get());
}

// Clears the facade's disk pointer in the destructor body, which runs before any member, the disk
// included, is destroyed.
AnalyserScan::~AnalyserScan() { rec.setDisk(nullptr); }

// Every field is set on each call, so a mask that a test changed after construction takes effect
// on the next run.
void AnalyserScan::run(TScanType scanType, int32_t usedBlockMode) {
    rec.scanType = scanType;
    rec.enabledFileSystems = types;
    rec.scanParams->usedBlockMode = usedBlockMode;
    rec.doScan();
}

std::vector<TPartition*> AnalyserScan::partitions() {
    std::vector<TPartition*> out;
    // A partition that is not a TPartition comes out null; callers skip null entries.
    for (int32_t i = 0; i < disk->getPartitionCount(); ++i)
        out.push_back(dynamic_cast<TPartition*>(disk->getPartition(i)));
    return out;
}

TVolume* AnalyserScan::volumeNamed(const std::string& name) {
    for (uint32_t i = 0; i < rec.volumes.count(); ++i)
        if (rec.volumes.get(i)->name == name) return rec.volumes.get(i);
    return nullptr;
}

uint32_t LostFileScanTypes() { return 1u << fsFAT | 1u << fsExFAT | 1u << fsEXT2 | 1u << fsHFS | 1u << fsNTFS; }

// Writes the volumes first, then the scan root's other items, then the partitions and the totals,
// so equal scans give equal text line for line.
std::string ScanOutcomeText(AnalyserScan& scan) {
    std::ostringstream out;
    const auto line = [&](TVolumeItem* item, const std::string& path) {
        std::string flags;
        item->flagsToText(flags);
        out << "  " << path << "/" << item->name << " [" << flags << "] size " << item->getItemSize() << " data "
            << item->getFirstDataBlock() << " entry " << item->getEntryDiskOffset() << "\n";
    };
    // Kept in a std::function so that the lambda can call itself; each level appends "/name", so
    // an item b inside folder a prints as "/a/b".
    const std::function<void(TVolumeItem*, const std::string&)> items = [&](TVolumeItem* folder, const std::string& path) {
        for (int32_t i = 0; i < folder->getChildCount(true); ++i) {
            TVolumeItem* item = folder->getChild(static_cast<uint32_t>(i), true);
            // Children that come back null are skipped, not printed.
            if (item == nullptr) continue;
            line(item, path);
            if (item->isContainer()) items(item, path + "/" + item->name);
        }
    };
    for (uint32_t i = 0; i < scan.rec.volumes.count(); ++i) {
        TVolume* volume = scan.rec.volumes.get(i);
        out << "volume " << volume->name << " at " << volume->diskOffset << "\n";
        if (volume->rootItem == nullptr) continue;
        FoldersBelow(volume->rootItem, 8);
        items(volume->rootItem, "");
    }
    // Below the scan's root, besides the volumes' roots: the items of a deleted-file scan, the carved files.
    if (TVolumeItem* root = scan.rec.getRootItem()) {
        out << "root " << root->name << "\n";
        for (int32_t i = 0; i < root->getChildCount(true); ++i) {
            TVolumeItem* item = root->getChild(static_cast<uint32_t>(i), true);
            // Volume roots below the scan's root were already written with their volume, so they
            // are skipped here.
            if (item == nullptr || (item->flags & TVolumeItem::IS_FS_ROOT) != 0) continue;
            line(item, "");
            if (!item->isContainer()) continue;
            FoldersBelow(item, 7);
            items(item, "/" + item->name);
        }
    }
    for (TPartition* p : scan.partitions())
        if (p != nullptr) out << "partition " << p->getName() << " blocks " << p->getBlockCount() << "\n";
    // The totals line appears only when the facade holds a statistic object.
    if (scan.rec.statistic)
        out << "files " << scan.rec.statistic->TotalFilesFound << " folders " << scan.rec.statistic->TotalFoldersFound
            << "\n";
    return out.str();
}

std::pair<ScanOutcome, ScanOutcome> FullAndQuietScans(const std::vector<uint8_t>& bytes, uint32_t types,
                                                      const PassOverScan& how) {
    ScanOutcome outcome[2];
    for (int quiet = 0; quiet < 2; ++quiet) {
        // A fresh facade per pass also gives a fresh ScopedEngineKinds, so the chunk counts start
        // at zero; the FAT type only seeds the mask, which the next line replaces.
        AnalyserScan scan(bytes, fsFAT, how.blockSize);
        scan.types = types;  // the analysers of the mask, whatever the type given above
        // The carver takes part through the fsRaw bit of the mask.
        if (how.carver) scan.types |= 1u << fsRaw;
        scan.rec.passQuietChunks = quiet == 1;
        scan.run(how.scanType);
        outcome[quiet] = {ScanOutcomeText(scan), scan.kinds.chunksHanded(), scan.kinds.chunkOffsetsHanded()};
    }
    return {outcome[0], outcome[1]};
}

void ExpectBlocksPassedOverChangeNothing(const std::vector<uint8_t>& image, TFileSystemType type,
                                         std::initializer_list<int> prefixes, const PassOverScan& how) {
    for (int prefix : prefixes) {
        // A prefix of 0 scans the image as it is.
        std::vector<uint8_t> bytes = prefix > 0 ? BehindRandomBlocks(image, prefix) : image;
        // The carvable files go in front of the random blocks, giving carved files, then random
        // blocks, then the image.
        if (how.carver) bytes = BehindCarvableFiles(bytes);
        for (uint32_t types : {1u << type, LostFileScanTypes()}) {
            SCOPED_TRACE(testing::Message() << ScanTypeName(how.scanType) << ", " << prefix
                                            << " random blocks before the image, analysers 0x" << std::hex << types
                                            << std::dec << ", blocks of " << how.blockSize
                                            << (how.carver ? " bytes, the carver ahead" : " bytes"));
            const auto [full, quiet] = FullAndQuietScans(bytes, types, how);
            // The readers found something (with the carver, what it carved is counted too).
            const bool volumes = full.text.find("volume ") != std::string::npos ||
                                 full.text.find("partition ") != std::string::npos;
            // Without the carver, files or folders counted by the readers also show that something
            // was found; with it, only a volume or a partition line does.
            EXPECT_TRUE(volumes || (!how.carver && full.text.find("files 0 folders 0") == std::string::npos))
                << full.text;
            EXPECT_EQ(quiet.text, full.text);
            // Blocks were passed over: the comparison is one of two different walks. The reader alone also had
            // fewer chunks read (with the others, one that takes every chunk of the scan type has them all read,
            // as has the carver).
            EXPECT_LT(quiet.chunksHanded, full.chunksHanded);
            // Offsets are compared only for the reader alone without the carver, the one case in
            // which every offset handed was read for that reader.
            if (!how.carver && types == 1u << type) {
                EXPECT_LT(quiet.chunkOffsetsHanded, full.chunkOffsetsHanded);
            }
        }
    }
}

std::vector<uint8_t> BehindCarvableFiles(const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> out;
    for (const char* file : {"jpeg/nikon_exif.jpg", "images/palette.png"}) {
        const std::vector<uint8_t> carvable = ReadCarvingFixture(file);
        out.insert(out.end(), carvable.begin(), carvable.end());
        // Pads each file with zeros to the next multiple of 512, e.g. 1000 bytes become 1024, so
        // the next one starts on a block boundary.
        out.resize((out.size() + 511) / 512 * 512, 0);
    }
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}

std::vector<uint8_t> BehindRandomBlocks(const std::vector<uint8_t>& bytes, int blocks, uint32_t seed) {
    std::mt19937 random(seed);
    // One block is 512 bytes here, e.g. 3 blocks give 1536 random bytes.
    std::vector<uint8_t> out(static_cast<size_t>(blocks) * 512);
    // Keeps the low byte of each 32-bit draw; the same seed always gives the same bytes.
    for (uint8_t& b : out) b = static_cast<uint8_t>(random());
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}
