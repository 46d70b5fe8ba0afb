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
#include "tests/fs/ntfs/ntfs_image.h"
#include "tests/support/sha256.h"

std::vector<uint8_t> PlacedImage(const std::vector<uint8_t>& image, size_t before, size_t after) {
    std::vector<uint8_t> disk(before, 0);
    disk.insert(disk.end(), image.begin(), image.end());
    disk.resize(disk.size() + after, 0);
    return disk;
}

void WipeBootSectors(std::vector<uint8_t>& disk, size_t volumeOfs) {
    const TByteView boot(disk.data() + volumeOfs, 512);
    const uint64_t backup = volumeOfs + boot.le64(0x28) * 512;
    std::fill_n(disk.begin() + static_cast<ptrdiff_t>(volumeOfs), 512, 0);
    if (backup + 512 <= disk.size()) std::fill_n(disk.begin() + static_cast<ptrdiff_t>(backup), 512, 0);
}

void WipeMftHead(std::vector<uint8_t>& disk, size_t volumeOfs, int count) {
    const TByteView boot(disk.data() + volumeOfs, 512);
    const uint64_t cluster = uint64_t{boot.le16(0x0B)} * boot.u8(0x0D);
    const uint64_t mft = volumeOfs + boot.le64(0x30) * cluster;
    const uint64_t mirror = volumeOfs + boot.le64(0x38) * cluster;
    std::fill_n(disk.begin() + static_cast<ptrdiff_t>(mft), count * 1024, 0);
    std::fill_n(disk.begin() + static_cast<ptrdiff_t>(mirror), 4 * 1024, 0);
}

void WipeRecord(std::vector<uint8_t>& disk, int64_t ofs) { std::fill_n(disk.begin() + ofs, 1024, 0); }

void TLostSearchAnalyser::scanBegin() {
    if (recovery->scanType != scanLostFiles) return;
    search = std::make_unique<TNTFSLostSearch>(this);
    finished = !search->FindLostFilesBegin();
}

void TLostSearchAnalyser::scan() {
    if (recovery->dataBlock->getSize() < getPreferredAnalyseSize()) return;
    if (recovery->scanType == scanLostVolumes)
        TNTFSLostSearch(this).FindLostVolumesScan();
    else if (search)
        search->FindLostFilesStep();
}

void TLostSearchAnalyser::scanEnd() {
    if (!search) return;
    search->FindLostFilesEnd();
    search.reset();
}

TLostWalk::TLostWalk(std::vector<uint8_t> bytes) : disk(std::make_unique<TMemoryDisk>(std::move(bytes), 512)) {
    rec.setDisk(disk.get());
    rec.setRootItem(new TDummyVolumeItem("Lost", true, nullptr));
    rec.scanType = scanLostFiles;
    rec.ScanEngineBlockSize = 512;
    search = std::make_unique<TNTFSLostSearch>(&analyser);
    search->FindLostFilesBegin();
}

TLostWalk::~TLostWalk() {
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
        if (size < 8192) break;  // as the analyser: a short buffer is not examined
        if (!rec.disk->getOfsData(size, *rec.dataBlock, rec.ScanDiskOfs)) continue;
        search->FindLostFilesStep();
    }
}

namespace {

TFileRecord* FoundFolder(TRecordPools& pools, TNTFSVolume* volume, int64_t mftNo) {
    for (TFileRecord* r = pools.recordPoolSMFTNo.findFirst(mftNo); r != nullptr; r = pools.recordPoolSMFTNo.findNext(mftNo))
        if (r->fVolume == volume && !r->hasFlag(TFileRecord::rfPlaceholder)) return r;
    return nullptr;
}

}  // namespace

std::map<std::string, TFoundFile> PoolFiles(TNTFSVolume* volume, const std::vector<uint8_t>& disk) {
    std::map<std::string, TFoundFile> files;
    TRecordPools& pools = *volume->pools;
    std::vector<TFileRecord*> records;
    for (TFileRecord* r = pools.recordPoolPMFTNo.first(); r != nullptr; r = pools.recordPoolPMFTNo.next())
        records.push_back(r);
    for (TFileRecord* r : records) {
        if (r->fVolume != volume || r->hasFlag(TFileRecord::rfPlaceholder) || r->isDirectory() || !r->isValid())
            continue;
        std::string path = r->getFileName();
        int64_t parent = r->getParentMFTNo();
        for (int depth = 0; parent != 5 && depth < 64; ++depth) {
            TFileRecord* folder = FoundFolder(pools, volume, parent);
            if (folder == nullptr) {
                path = "MFT " + std::to_string(parent) + "/" + path;
                break;
            }
            path = folder->getFileName() + "/" + path;
            parent = folder->getParentMFTNo();
        }
        TFoundFile f;
        f.path = path;
        std::vector<uint8_t> data;
        if (r->dataObj != nullptr && ReadAllData(*r, data)) {
            f.size = static_cast<int64_t>(data.size());
            f.sha256 = Sha256Hex(data);
        }
        f.inUse = r->Ofs >= 0 && static_cast<size_t>(r->Ofs) + 0x18 <= disk.size() &&
                  (TByteView(disk.data() + r->Ofs, 0x18).le16(0x16) & 1) != 0;
        files[path] = f;
    }
    return files;
}

bool AnyIndexBodyLoaded(const TRecordPools& pools) {
    auto& table = const_cast<TRecordPools&>(pools).recordPoolPMFTNo;
    for (TFileRecord* r = table.first(); r != nullptr; r = table.next())
        for (auto& a : r->fAttributes)
            if (auto* alloc = dynamic_cast<TAttributeIndexAllocation*>(a.get()); alloc != nullptr && alloc->bodyLoaded())
                return true;
    return false;
}
