#include "fs/ntfs/index_root.h"

#include "foundation/logger.h"
#include "fs/ntfs/file_record.h"
#include "fs/ntfs/ntfs_volume.h"

TAttributeIndexAllocation::TAttributeIndexAllocation(TFileRecord* record, int64_t headerOfs, uint32_t options)
    : TAttribute(record, headerOfs, options, "TAttributeIndexAllocation") {}

bool TAttributeIndexAllocation::LoadBody() {
    try {
        const int64_t mftNo = fRecord != nullptr ? fRecord->MFTNo : 0;
        if (isResident()) {
            setValid(false);
            logf(LL_ERROR, "AttributeIndexAllocation is Resident! (MFTNo: %d)", {mftNo});
            return false;
        }
        if (bodyLoaded()) return true;
        const uint32_t size = static_cast<uint32_t>(getAllocatedSize());
        if (size == 0 || size > MaxBodySize) {
            FreeBody();
            setValid(false);
            return false;
        }
        body.assign(size, 0);
        const int64_t clusters = getHighVCN() - getLowVCN() + 1;
        const uint32_t got = clusters > 0 && clusters <= UINT32_MAX
                                 ? ReadClusters(static_cast<uint32_t>(clusters), body.data(), getLowVCN(), size, false)
                                 : 0;
        if (got == size) {
            const bool indx = TByteView(body).matches(0, "INDX");
            if (indx) {
                uint32_t count;
                TRunCursor cursor;
                if (!FindRun(getLowVCN(), firstLCN, count, cursor)) firstLCN = -1;
            }
            return indx;
        }
        setValid(false);
        FreeBody();
        if (wouldLog(LL_DEBUG))
            logf(LL_DEBUG, "Bad indexAlloc signature (MFTNo: %d, LowVCN=%d, HighVCN=%d, AllocatedSize=%d)",
                 {mftNo, getLowVCN(), getHighVCN(), getAllocatedSize()});
        return false;
    } catch (Exception& e) {
        setValid(false);
        raiseException(e);
    }
}

void TAttributeIndexAllocation::FreeBody() {
    body.clear();
    body.shrink_to_fit();
}

TAttributeIndexRoot::TAttributeIndexRoot(TFileRecord* record, int64_t headerOfs, uint32_t options)
    : TAttribute(record, headerOfs, options, "TAttributeIndexRoot") {
    const TNTFSVolume* vol = volume();
    if (vol != nullptr && vol->ntfsparams->BytesPerClus > 0) {
        bytesPerIndexBlock = vol->ntfsparams->BytesPerIndexBlock;
        clustersPerIndexBlock = bytesPerIndexBlock / vol->ntfsparams->BytesPerClus;
    }
    if (!isResident() || !hasBody() || record->BytesLeftInRecord(getResidentBodyOfs()) < 0x20) return;
    const TByteView value = getResidentBody();
    indexedAttrType = value.le32(0x00);
    collationRule = value.le32(0x04);
    bytesPerIndexBlock = value.le32(0x08);
    clustersPerIndexBlock = value.le32(0x0C);
    nodeFlags = value.le32(0x1C);
}

void TAttributeIndexRoot::ReadIndex(uint32_t options) {
    IndexAllocAttr = nullptr;
    indexOptions = options;
}
