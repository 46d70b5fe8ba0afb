#include "fs/ntfs/ntfs_volume.h"

// What an NTFS volume tells of itself when it is judged against a volume of another kind over its bytes
// (engine/volume_age.h): the clusters its files and folders hold by their records, its own structures that still
// read as its own, and its demotion when it is found the older.

#include <algorithm>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "foundation/logger.h"
#include "fs/ntfs/attribute.h"

namespace {

// The records below this number are the system files'; the root folder's is among them.
constexpr int64_t kFirstUserRecord = 16;
// The first records of $MFT (and of its mirror) that are looked at as structures: $MFT, $MFTMirr, $LogFile, $Volume.
constexpr int64_t kStructureRecords = 4;

// The clusters that the runs of the attribute's data cover, added to runs.
void addRuns(TAttribute* attribute, int64_t bpc, TBlockRuns& runs) {
    if (attribute == nullptr || !attribute->isValid() || attribute->isResident()) return;
    const int64_t clusters = (attribute->getDataBound() + bpc - 1) / bpc;
    for (int64_t vcn = 0; vcn < clusters;) {
        int64_t lcn = -1;
        uint32_t count = 0;
        if (!attribute->FindRunOfExtents(vcn, lcn, count) || count == 0) break;
        if (lcn >= 0) runs.add(lcn, lcn + std::min<int64_t>(count, clusters - vcn) - 1);
        vcn += count;
    }
}

}  // namespace

bool TNTFSVolume::entriesGiveAnyOf(int64_t from, int64_t to) { return given(from, to, false); }

bool TNTFSVolume::entriesGiveToAFile(int64_t from, int64_t to) { return given(from, to, true); }

bool TNTFSVolume::given(int64_t from, int64_t to, bool toFiles) {
    const int64_t bpc = hasFlag(flag_mountSuccess) && ntfsparams ? bytesPerClus() : 0;
    if (bpc <= 0 || to <= diskOffset || to <= from) return false;
    if (!givenBuilt_) indexGiven();
    // Without its $MFT's bitmap it knows its records' clusters by its cluster bitmap alone.
    if (!givenByRecords_) return TVolume::entriesGiveAnyOf(from, to);
    return (toFiles ? givenToFiles_ : given_)
        .holdsAnyOf(std::max<int64_t>(0, from - diskOffset) / bpc, (to - 1 - diskOffset) / bpc);
}

std::shared_ptr<const TPresentVolumes> TNTFSVolume::volumesInUse() {
    return presentVolumes ? presentVolumes : TVolume::volumesInUse();
}

bool TNTFSVolume::rivalGivesToAFileAt(int64_t lcn, int64_t bytes) {
    const int64_t bpc = bytesPerClus();
    const int64_t end = std::min(endOffset(), diskOffset + ntfsparams->TotalBytes);
    return rivalGivesToAFile(diskOffset, end, diskOffset + lcn * bpc, diskOffset + lcn * bpc + bytes);
}

void TNTFSVolume::indexGiven() {
    givenBuilt_ = true;
    const int64_t bpc = bytesPerClus();
    givenByRecords_ = LoadMFTBitmap();
    if (!givenByRecords_) return;
    // The records in use: the root folder's and the user files' and folders', their data and their index blocks; and
    // the data of the files among them and of the system files (written by the volume as the others) alone.
    for (int64_t m = 0; m < MFTEntriesCount; ++m) {
        try {
            if (!MFTBitmapBit(m)) continue;
            std::unique_ptr<TFileRecord> record =
                TFileRecord::CreateFromMFTNo(this, m, TFileRecord::roParse | TFileRecord::roCopyBodies);
            if (!record->isValid() || record->fBaseRecordCont != nullptr) continue;
            if (!record->isDirectory()) addRuns(record->dataObj, bpc, givenToFiles_);
            for (const auto& [stream, attribute] : record->fStreams) addRuns(attribute, bpc, givenToFiles_);
            if (m < kFirstUserRecord && m != RootMFTNo) continue;
            addRuns(record->dataObj, bpc, given_);
            addRuns(record->FindAttribute(TFileRecord::atIndexAllocation, 0, 0, true, "", 0), bpc, given_);
        } catch (const std::exception& e) {
            logf(LL_WARNING, "entriesGiveAnyOf: record %d: EXCEPTION occured: %s", {m, e.what()});
        }
    }
    given_.finish();
    givenToFiles_.finish();
}

std::vector<TVolumeStructure> TNTFSVolume::ownStructures() {
    std::vector<TVolumeStructure> out;
    if (!hasFlag(flag_mountSuccess) || !ntfsparams || disk == nullptr) return out;
    const TNTFSParams& p = *ntfsparams;
    // Its boot sector, read as its own: the volume was mounted from it.
    if (hasFlag(flag_bsondisk)) out.push_back({diskOffset, "boot sector"});
    // The first records of $MFT and of its mirror, where each still begins as a FILE record.
    const int64_t bpc = bytesPerClus();
    const int64_t record = p.BytesPerFileRecord;
    char magic[4];
    for (const auto& [lcn, what] :
         {std::pair{p.MetaMftStartLcn, "MFT record "}, std::pair{p.MetaMftMirrorStartLcn, "MFT mirror record "}}) {
        if (lcn <= 0 || record <= 0) continue;
        for (int64_t n = 0; n < kStructureRecords; ++n) {
            const int64_t at = lcn * bpc + n * record;
            if (readRange(magic, 4, at) && std::equal(magic, magic + 4, "FILE"))
                out.push_back({diskOffset + at, std::string(what) + std::to_string(n)});
        }
    }
    return out;
}

void TNTFSVolume::demoteUnder(const std::shared_ptr<const TPresentVolumes>& present) {
    presentVolumes = present;
    TVolume::demoteUnder(present);
}
