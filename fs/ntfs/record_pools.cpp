#include "fs/ntfs/record_pools.h"

#include "fs/ntfs/file_record.h"
#include "fs/ntfs/ntfs_volume.h"

TRecordPools::~TRecordPools() {
    for (TFileRecord* r = recordPoolPMFTNo.first(); r != nullptr; r = recordPoolPMFTNo.next()) delete r;
    for (TFileRecord* r = FoundExtRecordsByBaseMFTNo.first(); r != nullptr; r = FoundExtRecordsByBaseMFTNo.next())
        delete r;
    for (TFileRecord* r : listedByOwnNumberOnly) delete r;
}
