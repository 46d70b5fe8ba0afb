#pragma once
// TRecordPools: the tables of FILE records that the lost-file search found on a medium, shared (by shared
// pointer) by the analyser and every volume it rebuilds, so that the records outlive every volume and item that
// borrows them. A record is kept under its parent's MFT number (recordPoolPMFTNo; the table owns it), under its
// own number (recordPoolSMFTNo; the same records, not owned again), and extension records under their base
// record's number (FoundExtRecordsByBaseMFTNo; owned). Several records may share a key; a search takes the
// matches into a list before it does anything that could search or grow a table.

#include <memory>
#include <vector>

#include "foundation/hash_table64.h"

class TFileRecord;
class TNTFSVolume;

class TRecordPools {
public:
    TRecordPools() = default;
    ~TRecordPools();
    TRecordPools(const TRecordPools&) = delete;
    TRecordPools& operator=(const TRecordPools&) = delete;

    THashTable64<TFileRecord> recordPoolPMFTNo{1024};
    THashTable64<TFileRecord> recordPoolSMFTNo{1024};
    THashTable64<TFileRecord> FoundExtRecordsByBaseMFTNo{256};
    // Records listed under their own number only (a root "." and the placeholder of the root folder): owned
    // here, as no entry under a parent's number holds them.
    std::vector<TFileRecord*> listedByOwnNumberOnly;
    // The volume the found records were parsed with; records that no rebuilt volume took still refer to it.
    std::unique_ptr<TNTFSVolume> parseVolume;
};
