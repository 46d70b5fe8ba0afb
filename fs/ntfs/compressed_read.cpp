// Reading compressed attributes: the compression units of an attribute flagged compressed, gathered from their
// runs and expanded with LZNT1. A unit of 2^u clusters is stored either as data clusters followed by a sparse
// part (compressed), as data clusters only (stored as is) or not at all (sparse: zeros).
//
// Units are at most MaxUnitBytes: the two unit buffers are made per call and zeroed per unit, so a cluster that
// cannot be read, runs that end inside a unit or a unit that expands short leave zeros, never old bytes.
//
// A compressed unit is damaged when its data do not expand (a chunk header that is none, a back-reference before
// the start of its chunk, output that overruns its chunk or the unit), or when they end before the bytes the
// file holds in the unit: up to its initialised size, the rest of a last unit being no bytes of the file. That is
// what a deleted file whose clusters were used again leaves. The unit's bytes are delivered all the same (as
// stored when they do not expand, with zeros behind a short expansion); the attribute keeps the unit, so that a
// save names the file as not whole (hasDamagedUnits).

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/logger.h"
#include "fs/ntfs/attribute.h"
#include "fs/ntfs/file_record.h"
#include "fs/ntfs/lznt1.h"
#include "fs/ntfs/ntfs_volume.h"

namespace {

// NTFS compresses with 4 KiB clusters and units of 16 clusters.
constexpr uint64_t MaxUnitBytes = 65536;

}  // namespace

uint32_t TAttribute::ReadCompressedClusters(uint32_t count, void* buffer, int64_t vcn, uint32_t bufSize) {
    TNTFSVolume* vol = volume();
    if (vol == nullptr || buffer == nullptr || vcn < 0) return 0;
    const uint32_t bpc = vol->bytesPerClus();
    const uint32_t u = getCompressionUnit();
    if (u > 16 || (uint64_t{1} << u) * bpc > MaxUnitBytes) {
        logf(LL_ERROR, "ReadCompressedClusters: compression unit of %d clusters of %d bytes is not expanded",
             {uint64_t{1} << std::min<uint32_t>(u, 63), bpc});
        return 0;
    }
    const uint32_t unit = 1u << u;
    const uint32_t unitBytes = unit * bpc;
    std::vector<uint8_t> gathered(unitBytes);
    std::vector<uint8_t> expanded(unitBytes);
    int64_t unitVCN = vcn - vcn % unit;
    uint32_t skip = static_cast<uint32_t>(vcn - unitVCN);
    const int64_t mftNo = fRecord != nullptr ? fRecord->MFTNo : 0;
    const int64_t recOfs = fRecord != nullptr ? fRecord->Ofs : -1;

    TAttribute* extent = extentFor(unitVCN);
    if (extent == nullptr) {
        logf(LL_ERROR,
             "Find attributelist attribute error - attrType=%d, basefilerecord.mftno=%d, mftno=%d, recOfs=%d, "
             "unitvcn=%d",
             {fType, fRecord != nullptr && fRecord->fBaseRecordCont ? fRecord->fBaseRecordCont->MFTNo : 0, mftNo,
              recOfs, unitVCN});
        return 0;
    }
    int64_t lcn;
    uint32_t left;
    TRunCursor cursor;
    if (!extent->FindRun(unitVCN, lcn, left, cursor)) {
        logf(LL_ERROR, "Run not found (MFTNo=%d, recOfs=%d, attrType=%d, unitVCN=%d, runPos=%d)",
             {mftNo, recOfs, fType, unitVCN, cursor.position});
        return 0;
    }

    auto* out = static_cast<uint8_t*>(buffer);
    uint64_t room = bufSize;
    uint32_t delivered = 0;
    uint32_t result = 0;
    bool runsLeft = true;
    while (delivered < count && runsLeft) {
        std::memset(gathered.data(), 0, unitBytes);
        const int64_t firstVCN = unitVCN;
        uint32_t have = 0;        // clusters of the unit gathered
        uint32_t dataClusters = 0;  // set when a sparse part follows data: the unit is compressed
        while (runsLeft && have < unit) {
            const uint32_t n = std::min(unit - have, left);
            uint8_t* at = gathered.data() + size_t{have} * bpc;
            if (lcn == -1) {
                if (have == 0 && n != unit)
                    logf(LL_ERROR, "Invalid LCN count value for sparse compression unit: %d", {n});
                if (have > 0) dataClusters = unit - n;
            } else if (n > 0 && !vol->readVolumeClusters(lcn, n, at, (unit - have) * bpc)) {
                std::memset(at, 0, size_t{n} * bpc);  // an unreadable cluster reads as zeros
            }
            have += n;
            unitVCN += n;
            left -= n;
            if (lcn != -1) lcn += n;
            if (left == 0 && !extent->NextRun(cursor, lcn, left)) {
                // This extent's runs end: the next extent holds the VCN, or nothing does.
                extent = extentFor(unitVCN);
                runsLeft = extent != nullptr && extent->FindRun(unitVCN, lcn, left, cursor);
            }
        }
        uint32_t produced = 0;
        if (dataClusters > 0) {
            std::memset(expanded.data(), 0, unitBytes);
            const bool whole = DecompressBufLZ77(gathered.data(), expanded.data(), unitBytes, produced, unitBytes);
            if (!whole) std::memcpy(expanded.data(), gathered.data(), unitBytes);  // not LZNT1: the unit as stored
            judgeCompressionUnit(firstVCN, unitBytes, whole, produced);
        } else {
            std::memcpy(expanded.data(), gathered.data(), unitBytes);
        }
        const uint32_t take = std::min(unit - skip, count - delivered);
        if (uint64_t{take} * bpc > room) {
            logf(LL_ERROR, "Error filling buffer (moveclus: %d)", {take});
            break;
        }
        std::memcpy(out, expanded.data() + size_t{skip} * bpc, size_t{take} * bpc);
        out += size_t{take} * bpc;
        room -= uint64_t{take} * bpc;
        delivered += take;
        result += take * bpc;
        skip = 0;
    }
    return result;
}

void TAttribute::judgeCompressionUnit(int64_t unitVCN, uint32_t unitBytes, bool expanded, uint32_t produced) {
    const TNTFSVolume* vol = volume();
    int64_t start = 0;
    if (vol == nullptr || __builtin_mul_overflow(unitVCN, int64_t{vol->bytesPerClus()}, &start)) return;
    // The file's bytes in the unit: those before its initialised size (and its data size).
    const int64_t end = std::min(getInitializedSize(), getBoundedDataSize());
    const int64_t needed = std::clamp<int64_t>(end - start, 0, unitBytes);
    if (expanded && produced >= needed) return;
    if (!damagedUnits_.insert(unitVCN).second) return;
    const int64_t mftNo = fRecord != nullptr ? fRecord->MFTNo : 0;
    if (expanded)
        logf(LL_WARNING,
             "compressed unit at VCN %d of MFTNo=%d ends after %d of the %d bytes of the file it holds: its data are "
             "damaged",
             {unitVCN, mftNo, produced, needed});
    else
        logf(LL_WARNING, "compressed unit at VCN %d of MFTNo=%d does not expand: its data are damaged",
             {unitVCN, mftNo});
}
