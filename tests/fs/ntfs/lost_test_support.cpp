/*
 * Builds the damaged disks for the lost-file tests and drives the search over them. PlacedImage
 * pads an image with zeros, and the Wipe helpers zero boot sectors, the $MFT head and mirror, or
 * one record, at places read from the boot sector. TLostWalk sets a recovery up over a memory
 * disk, starts the search, then feeds it one 512-byte step per disk block with 8 KiB in the
 * working buffer.
 */
#include "tests/fs/ntfs/lost_test_support.h"

#include <algorithm>
#include <cstring>

#include "disk/cached_disk.h"
#include "engine/volume_item.h"
#include "foundation/byte_view.h"
#include "foundation/data_block.h"
#include "fs/ntfs/attribute.h"
#include "fs/ntfs/file_record.h"
#include "fs/ntfs/index_root.h"
#include "fs/ntfs/ntfs_volume.h"
#include "fs/ntfs/record_pools.h"

std::vector<uint8_t> PlacedImage(const std::vector<uint8_t>& image, size_t before, size_t after) {
    std::vector<uint8_t> disk(before, 0);
    disk.insert(disk.end(), image.begin(), image.end());
    disk.resize(disk.size() + after, 0);
    return disk;
}

void WipeBootSectors(std::vector<uint8_t>& disk, size_t volumeOfs) {
    const TByteView boot(disk.data() + volumeOfs, 512);
    // The backup lies total sectors (0x28) times bytes per sector (0x0B) past the volume start:
    // 2048 sectors of 512 bytes put it 1 MiB on. It is zeroed only if it fits in the disk.
    const uint64_t backup = volumeOfs + boot.le64(0x28) * boot.le16(0x0B);
    std::fill_n(disk.begin() + static_cast<ptrdiff_t>(volumeOfs), 512, 0);
    if (backup + 512 <= disk.size()) std::fill_n(disk.begin() + static_cast<ptrdiff_t>(backup), 512, 0);
}

void WipeMftHead(std::vector<uint8_t>& disk, size_t volumeOfs, int count) {
    const TByteView boot(disk.data() + volumeOfs, 512);
    const uint64_t cluster = uint64_t{boot.le16(0x0B)} * boot.u8(0x0D);
    const uint64_t mft = volumeOfs + boot.le64(0x30) * cluster;
    const uint64_t mirror = volumeOfs + boot.le64(0x38) * cluster;
    // Byte 0x40 is signed: a negative n gives records of 2^-n bytes (-10 gives 1024), and a
    // positive n gives n clusters.
    const auto perRecord = static_cast<int8_t>(boot.u8(0x40));
    const uint64_t record = perRecord < 0 ? uint64_t{1} << -perRecord : uint64_t(perRecord) * cluster;
    std::fill_n(disk.begin() + static_cast<ptrdiff_t>(mft), count * record, 0);
    std::fill_n(disk.begin() + static_cast<ptrdiff_t>(mirror), 4 * record, 0);
}

void WipeRecord(std::vector<uint8_t>& disk, int64_t ofs, uint32_t size) {
    std::fill_n(disk.begin() + ofs, size, 0);
}

std::map<std::string, TNTFSVolume*> TLostScan::volumes() {
    std::map<std::string, TNTFSVolume*> out;
    for (uint32_t i = 0; i < rec.volumes.count(); ++i)
        if (auto* v = dynamic_cast<TNTFSVolume*>(rec.volumes.get(i))) out[v->name] = v;
    return out;
}

TLostWalk::TLostWalk(std::vector<uint8_t> bytes)
    : disk(std::make_unique<TMemoryDisk>(std::move(bytes), 512)) {
    rec.setDisk(disk.get());
    rec.setRootItem(new TDummyVolumeItem("Lost", true, nullptr));
    rec.scanType = scanLostFiles;
    rec.ScanEngineBlockSize = 512;
    search = std::make_unique<TNTFSLostSearch>(&analyser);
    search->FindLostFilesBegin();
}

TLostWalk::~TLostWalk() {
    // Undoes the constructor in reverse: the search goes before the root item and the disk it was
    // set up over.
    search.reset();
    rec.deleteRootItem();
    rec.setDisk(nullptr);
}

void TLostWalk::walk() {
    const int64_t total = disk->getSize();
    for (int64_t b = 0; b * 512 < total; ++b) {
        rec.ScanDiskBlock = b;
        rec.ScanDiskOfs = b * 512;
        const auto size = static_cast<uint32_t>(std::min<int64_t>(8192, total - rec.ScanDiskOfs));
        // Stops at the first step with less than 8192 bytes behind it, so the last disk blocks are
        // never a step's start.
        if (size < 8192) break;  // as the analyser: a short buffer is not examined
        if (!rec.disk->getOfsData(size, *rec.dataBlock, rec.ScanDiskOfs)) continue;
        search->FindLostFilesStep();
    }
}

bool AnyIndexBodyLoaded(const TRecordPools& pools) {
    // first and next move the table's own walk position, so the const is cast away.
    auto& table = const_cast<TRecordPools&>(pools).recordPoolPMFTNo;
    for (TFileRecord* r = table.first(); r != nullptr; r = table.next())
        for (auto& a : r->fAttributes)
            if (auto* alloc = dynamic_cast<TAttributeIndexAllocation*>(a.get());
                alloc != nullptr && alloc->bodyLoaded())
                return true;
    return false;
}
