#include "fs/iso/iso_analyser.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "disk/cached_disk.h"
#include "disk/disk.h"
#include "disk/partition.h"
#include "engine/lost_partition.h"
#include "engine/params.h"
#include "engine/recovery.h"
#include "engine/volume.h"
#include "foundation/data_block.h"
#include "foundation/logger.h"
#include "fs/iso/iso_volume.h"
#include "fs/iso/iso_volume_item.h"

TISOAnalyser::TISOAnalyser(TRecovery* recovery, const char* className) : TAbstractAnalyser(recovery, className) {}

TISOAnalyser::~TISOAnalyser() = default;

int32_t TISOAnalyser::getPreferredAnalyseSize() {
    // A descriptor or a directory's first block is 2048 bytes, whatever the disk's block size.
    TVolume* v = recovery->analyseVolume;
    const int32_t allocBlockSize = v != nullptr ? v->getAllocBlockSize() : 0;
    return std::max(allocBlockSize, static_cast<int32_t>(ISODescriptorSize));
}

void TISOAnalyser::scanBegin() {
    currVolume = nullptr;
    currFirstDiscBlock = -1;
    dirs.clear();
    sessions.clear();
}

// Every ISO block that begins in the chunk's first disk block is looked at: each disk block is the first of a
// chunk once, so on disks of blocks above 2048 bytes the blocks behind the first are looked at here too.
void TISOAnalyser::scan() {
    const TDataBlock& chunk = *recovery->dataBlock;
    const auto* buffer = static_cast<const uint8_t*>(chunk.memory());
    const int64_t size = chunk.getSize();
    if (buffer == nullptr || size < static_cast<int64_t>(ISODescriptorSize)) return;
    const bool lostVolumes = recovery->scanType == scanLostVolumes;
    if (!lostVolumes && recovery->scanType != scanLostFiles) return;
    const int64_t bs = recovery->disk->getBlockSize();
    for (int64_t p = 0; p == 0 || p < bs; p += ISOBlockSize) {
        if (size - p < static_cast<int64_t>(ISODescriptorSize)) break;
        const int64_t ofs = recovery->ScanDiskOfs + p;
        const auto rest = static_cast<int32_t>(size - p);
        if (lostVolumes) {
            lookForVolume(buffer + p, rest, ofs);
        } else if (HasISOStandardId(TByteView(buffer + p, static_cast<size_t>(rest)))) {
            lookForSession(buffer + p, rest, ofs);
        } else {
            lookForDirectory(buffer + p, rest, ofs);
        }
    }
}

void TISOAnalyser::scanEnd() {
    if (recovery->scanType == scanLostFiles) mergeItems();
    dirs.clear();
    sessions.clear();
}

// A descriptor at byte D that mounts is a volume whose session starts 16 ISO blocks before it. Its extents
// count from firstDiscBlock (the probe decides), so the partition starts there, its descriptors lie at the
// session's start within it, and it ends with the space that the descriptor gives from the session start.
// The partition is announced with the disk list; it is not a found item.
void TISOAnalyser::lookForVolume(const uint8_t* chunk, int32_t size, int64_t ofs) {
    if (!HasISOStandardId(TByteView(chunk, static_cast<size_t>(size)))) return;
    int64_t firstDiscBlock = 0;
    TProbeFacts facts;
    if (!probeVolume(chunk, size, ofs, firstDiscBlock, &facts)) return;
    TDisk* engineDisk = recovery->disk;
    const int64_t bs = engineDisk->getBlockSize();
    const int64_t B = ofs / bs;
    if (wouldLog(LL_DEBUG)) logf(LL_DEBUG, "ISO volume found at block %d", {B});

    const int64_t diskBlocks = engineDisk->getBlockCount();
    const int64_t sessionStart = ofs - ISOFirstDescriptorBlock * ISOBlockSize;
    // At least up to its first descriptor, at most to the disk's end.
    const int64_t last = std::clamp((sessionStart + facts.spaceSize * ISOBlockSize - 1) / bs, B, diskBlocks - 1);
    TDisk* scanned = engineDisk->getFilteredDisk() != nullptr ? engineDisk->getFilteredDisk() : engineDisk;
    auto partition = std::make_unique<TLostPartition>(facts.name, scanned, firstDiscBlock, last, fsISO);
    partition->setSessionOffset(sessionStart - firstDiscBlock * bs);
    std::unique_ptr<TDisk> owned(partition.release());
    if (!engineDisk->addPartition(owned)) return;  // the same partition was found before
    logf(LL_INFO, "adding lost volume at block: %d", {B});
    recovery->fireDiskListChanged();
}

// The test volume mounts the descriptors at descriptorOfs on a partition over the whole disk whose session
// starts 16 ISO blocks before them. Its root directory tells where its extents count from: when the root's
// block, counted from the session start, holds a directory naming that extent as its own, from the session
// start; else when the block counted from the disk's start does (a later session of a multi-session disc),
// from the disk's start; else from the session start.
bool TISOAnalyser::probeVolume(const uint8_t* chunk, int32_t size, int64_t descriptorOfs, int64_t& firstDiscBlock,
                               TProbeFacts* facts) {
    if (chunk == nullptr || !HasISOStandardId(TByteView(chunk, static_cast<size_t>(std::max(size, 0))))) return false;
    TDisk* engineDisk = recovery->disk;
    const int64_t bs = engineDisk->getBlockSize();
    const int64_t sessionStart = descriptorOfs - ISOFirstDescriptorBlock * ISOBlockSize;
    if (bs <= 0 || sessionStart < 0) return false;
    TPartition test("", engineDisk, 0, engineDisk->getBlockCount() - 1);
    test.setSessionOffset(sessionStart);
    TISOVolume volume(&test, recovery->scanParams.get());
    if (wouldLog(LL_DEBUG)) logf(LL_DEBUG, "potential ISO volume at block %d", {descriptorOfs / bs});
    if (!volume.mount(false)) return false;

    // The root extent is 32 bits: r x 2048 stays far from an overflow.
    const int64_t r = volume.rootExtent;
    std::vector<uint8_t> root(static_cast<size_t>(ISOBlockSize));
    auto namesRoot = [&](int64_t volumeStart) {
        const int64_t at = volumeStart + r * ISOBlockSize;
        if (at > engineDisk->getSize() - ISOBlockSize) return false;
        if (!engineDisk->read(static_cast<uint32_t>(ISOBlockSize), root.data(), at)) return false;
        int64_t self = -1, parent = -1;
        return isDirectoryStart(root.data(), static_cast<int32_t>(ISOBlockSize), self, parent) && self == r;
    };
    int64_t volumeStart = sessionStart;
    if (!namesRoot(sessionStart) && namesRoot(0)) {
        log(LL_DEBUG, "ISO root dir seems to be correct");
        volumeStart = 0;
    }
    if (volumeStart % bs != 0) {
        if (wouldLog(LL_DEBUG))
            logf(LL_DEBUG, "ISO volume at byte %d does not begin on a disk block: passed over", {volumeStart});
        return false;
    }
    firstDiscBlock = volumeStart / bs;
    if (wouldLog(LL_DEBUG)) logf(LL_DEBUG, "firstDiscBlock %d", {firstDiscBlock});
    if (facts != nullptr) {
        facts->name = volume.name;
        facts->spaceSize = volume.spaceSize;
    }
    return true;
}

// A directory at byte ofs whose self record names ISO block s belongs to the volume that begins s ISO blocks
// before it.
void TISOAnalyser::lookForDirectory(const uint8_t* chunk, int32_t size, int64_t ofs) {
    int64_t s = 0, p = 0;
    if (!isDirectoryStart(chunk, size, s, p)) return;
    TDisk* engineDisk = recovery->disk;
    const int64_t bs = engineDisk->getBlockSize();
    const int64_t B = ofs / bs;
    const int64_t volumeStart = ofs - s * ISOBlockSize;
    if (volumeStart < 0 || volumeStart % bs != 0) {
        // Its volume would begin before the disk or inside a disk block: its items cannot be read from here.
        if (wouldLog(LL_DEBUG))
            logf(LL_DEBUG,
                 "ISO dir (%lld) at byte %d: its volume would begin at byte %d, off the disk's blocks; "
                 "passed over",
                 {s, ofs, volumeStart});
        return;
    }
    const int64_t firstDiscBlock = volumeStart / bs;
    if (wouldLog(LL_DEBUG))
        logf(LL_DEBUG, "ISO dir (%lld) found at block %d (firstDiscBlock=%d, parentDirBlock=%d)",
             {s, B, firstDiscBlock, p});
    if (firstDiscBlock != currFirstDiscBlock) {
        mergeItems();
        currVolume = recovery->addVolume(fsISO, nullptr);
        if (currVolume != nullptr) {
            currVolume->setDiskOffset(volumeStart);
            currVolume->mount(false);
            notifyItemFound(currVolume);
        }
        currFirstDiscBlock = firstDiscBlock;
        recovery->fireRecoveryItemFound(recovery->getRootItem());
    }
    // The directory lasts as long as its self record says; one found before at its extent stays.
    if (dirs.count(s) != 0) return;
    const int64_t selfSize = TByteView(chunk, static_cast<size_t>(size)).le32(ISORecDataLength);
    TFoundDir dir;
    dir.parent = p;
    if (!parseDir(engineDisk, dir.items, selfSize, ofs, TISONames::RockRidge, volumeStart, &dir.facts)) return;
    dirs.emplace(s, std::move(dir));
}

// A primary descriptor that mounts begins a session of the volume whose start the probe finds; a Joliet
// descriptor behind it, within its set, names the Joliet tree of the same session.
void TISOAnalyser::lookForSession(const uint8_t* chunk, int32_t size, int64_t ofs) {
    const TISODescriptorInfo info = DecodeISODescriptor(TByteView(chunk, static_cast<size_t>(size)));
    if (info.type == ISODescPrimary) {
        int64_t firstDiscBlock = 0;
        if (!probeVolume(chunk, size, ofs, firstDiscBlock)) return;
        sessions.push_back({ofs, firstDiscBlock, info.rootExtent, -1});
        if (wouldLog(LL_DEBUG))
            logf(LL_DEBUG, "ISO session at %d: volume at block %d, root %d", {ofs, firstDiscBlock, info.rootExtent});
    } else if (info.type == ISODescSupplementary && info.jolietLevel > 0 && !sessions.empty()) {
        TFoundSession& last = sessions.back();
        const int64_t setEnd = last.ofs + (TISOVolume::LastDescriptorBlock - ISOFirstDescriptorBlock) * ISOBlockSize;
        if (last.jolietRoot < 0 && ofs > last.ofs && ofs <= setEnd) last.jolietRoot = info.rootExtent;
    }
}
