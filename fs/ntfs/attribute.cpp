/*
 * Parses one attribute header of a FILE record into flags, a name and a resident or non-resident
 * descriptor. Bodies are kept as offsets until CopyResidentBody or CopyRunList takes a private
 * copy and sets afOwnsBody. getResidentBody and getRunList go through bodyReachable, which lets
 * the record reload its buffer and hand out copies. The run walk (FirstRun, NextRun, FindRun)
 * decodes mapping pairs from lowVCN on. MapClusters and getDataBound follow the VCN range from
 * extent to extent through extentFor. The derived classes read fixed fields of a resident value
 * after the base constructor has set up the descriptor.
 */
#include "fs/ntfs/attribute.h"

#include <algorithm>

#include "foundation/datetime.h"
#include "foundation/logger.h"
#include "fs/ntfs/file_record.h"
#include "fs/ntfs/ntfs_volume.h"

TAttribute::TAttribute(TFileRecord* record, int64_t headerOfs, uint32_t options, const char* className)
    : TBaseObject(className), fRecord(record) {
    // Returning here leaves hasDescriptor_ false and fFlags 0, so the attribute is neither valid
    // nor resident and every size getter gives 0; 16 bytes cover the type, resident byte, name
    // fields and flags read below.
    if (record == nullptr || headerOfs < 0 || record->BytesLeftInRecord(static_cast<uint64_t>(headerOfs)) < 16)
        return;
    headerOfs_ = headerOfs;
    const TByteView rec = record->recordView();
    const uint64_t h = static_cast<uint64_t>(headerOfs);
    hasDescriptor_ = true;
    // The mask keeps bit 0 (compressed) and the high byte (encrypted 0x4000, sparse 0x8000) of the
    // 16-bit header flags, and clears bits 1 to 7, which hold the reader's own state such as
    // afResident and afValid.
    fFlags = rec.le16(h + 0x0C) & 0xFFFFFF01u;
    fType = rec.le32(h);
    if (rec.u8(h + 0x08) == 0) fFlags |= afResident;
    // The type is compared as a signed 32-bit value; below FirstInvalidType the attribute starts
    // out valid.
    if (static_cast<int32_t>(fType) < static_cast<int32_t>(FirstInvalidType)) fFlags |= afValid;

    fName = ReadName(*record, h);

    if (resident()) {
        const uint64_t bodyOfs = h + rec.le16(h + 0x14);
        const uint32_t length = rec.le32(h + 0x10);
        // The offset must fit the 16 bits of valueOfs and the whole value must lie in the record;
        // otherwise there is no body and the attribute is not valid.
        if (bodyOfs <= UINT16_MAX && rec.has(bodyOfs, length)) {
            hasBody_ = true;
            valueOfs = static_cast<uint16_t>(bodyOfs);
            valueLength = length;
            if ((options & CopyBody) != 0) CopyResidentBody();
        } else {
            setValid(false);
        }
    } else {
        // Only the run list's first byte is checked here; CopyRunList checks the decoded runs.
        // Without it hasRunList_ stays false, but validity is unchanged.
        const uint64_t runsOfs = h + rec.le16(h + 0x20);
        if (runsOfs <= UINT16_MAX && rec.has(runsOfs, 1)) {
            hasRunList_ = true;
            runListOfs = static_cast<uint16_t>(runsOfs);
        }
        // The VCN range and sizes are read even when the run-list offset failed, so getDataSize
        // still reports the header's data size.
        lowVCN = static_cast<int64_t>(rec.le64(h + 0x10));
        highVCN = static_cast<int64_t>(rec.le64(h + 0x18));
        allocatedSize = static_cast<int64_t>(rec.le64(h + 0x28));
        dataSize = static_cast<int64_t>(rec.le64(h + 0x30));
        initializedSize = static_cast<int64_t>(rec.le64(h + 0x38));
        compressionUnit = rec.u8(h + 0x22);
        if ((options & CopyBody) != 0) CopyRunList();
    }
}

TAttribute::~TAttribute() = default;

// The length at 0x09 counts UTF-16 units and the offset at 0x0A counts from the header. A name
// whose units x 2 bytes do not all lie in the view gives an empty string; otherwise at most the
// units the record's remaining bytes hold are read.
std::string TAttribute::ReadName(const TFileRecord& record, uint64_t headerOfs) {
    const TByteView rec = record.recordView();
    const uint32_t nameUnits = rec.u8(headerOfs + 0x09);
    if (nameUnits == 0) return std::string();
    const uint64_t nameOfs = headerOfs + rec.le16(headerOfs + 0x0A);
    const uint32_t left = record.BytesLeftInRecord(nameOfs);
    if (!rec.has(nameOfs, uint64_t{nameUnits} * 2) || left == 0) return std::string();
    return rec.utf16le(nameOfs, std::min<uint32_t>(nameUnits, left / 2));
}

TNTFSVolume* TAttribute::volume() const { return fRecord != nullptr ? fRecord->fVolume : nullptr; }

int64_t TAttribute::getDataSize() const {
    if (!hasDescriptor_) return 0;
    return resident() ? valueLength : dataSize;
}

int64_t TAttribute::getAllocatedSize() const {
    if (!hasDescriptor_) return 0;
    return resident() ? valueLength : allocatedSize;
}

int64_t TAttribute::getInitializedSize() const {
    if (!hasDescriptor_) return 0;
    return resident() ? valueLength : initializedSize;
}

bool TAttribute::bodyReachable() {
    if ((fFlags & afOwnsBody) != 0) return true;
    if (fRecord == nullptr) return false;
    // ReloadRecMem may call takeResidentBody or takeRunList, which set afOwnsBody, so the flag is
    // tested again after the reload.
    if (!fRecord->hasRecMem()) fRecord->ReloadRecMem();
    return (fFlags & afOwnsBody) != 0 || fRecord->hasRecMem();
}

TByteView TAttribute::getResidentBody() {
    if (!resident() || !hasBody_ || !bodyReachable()) return {};
    if ((fFlags & afOwnsBody) != 0) return TByteView(copy_);
    return fRecord->recordView().sub(valueOfs, static_cast<uint64_t>(valueLength));
}

TByteView TAttribute::getRunList() {
    if (!nonResident() || !hasRunList_ || !bodyReachable()) return {};
    if ((fFlags & afOwnsBody) != 0) return TByteView(copy_);
    // The view is not cut to the run list's length: it runs to the record's end, and a walk ends
    // where decoding ends.
    return fRecord->recordView().sub(runListOfs);
}

// CopyResidentBody does nothing once afOwnsBody is set, so a body copied earlier is kept even
// though valueOfs moves.
void TAttribute::takeResidentBody(uint16_t ofs) {
    if (!resident()) return;
    valueOfs = ofs;
    hasBody_ = true;
    CopyResidentBody();
}

void TAttribute::takeRunList(uint16_t ofs) {
    if (!nonResident()) return;
    runListOfs = ofs;
    hasRunList_ = true;
    CopyRunList();
}

void TAttribute::CopyResidentBody() {
    if (!resident() || !hasBody_ || (fFlags & afOwnsBody) != 0) return;
    // A value of non-zero length whose view comes back empty is not copied, nor is one as long as
    // the record's allocated bytes or longer.
    const TByteView value = fRecord->recordView().sub(valueOfs, static_cast<uint64_t>(valueLength));
    // An empty value (the data of an empty file) is a valid empty body.
    if (valueLength >= 0 && valueLength < fRecord->BytesAllocatedOnDisk() &&
        (valueLength == 0 || !value.empty())) {
        copy_.assign(value.data(), value.data() + value.size());
        fFlags |= afOwnsBody;
    } else {
        hasBody_ = false;
        setValid(false);
    }
}

void TAttribute::CopyRunList() {
    if (!nonResident() || !hasRunList_ || (fFlags & afOwnsBody) != 0) return;
    const TByteView runs = fRecord->recordView().sub(runListOfs);
    TRunCursor cursor;
    int64_t lcn;
    uint32_t length;
    // The loop only advances the cursor; after it, cursor.position is where decoding stopped, and
    // it is taken below as the run list's length n.
    while (DecodeNextRun(runs, cursor, lcn, length)) {
    }
    const uint32_t n = cursor.position;
    // The runs and the byte that ended them must lie in the record; an attribute without runs keeps an empty
    // list when its list is a proper 0.
    if (runs.has(0, uint64_t{n} + 1) && (n > 0 || runs.u8(0) == 0)) {
        // The copy holds the n decoded bytes plus a 0 of its own, so a walk of the copy ends where
        // this decode ended. Example: runs of 4 and 3 bytes give n = 7, an 8-byte copy and a
        // runListLength of 8.
        copy_.assign(runs.data(), runs.data() + n);
        copy_.push_back(0);
        runListLength = n + 1;
        fFlags |= afOwnsBody;
    } else {
        // An n of 0 with a non-zero first byte means the first run did not decode; the run list is
        // dropped and the attribute is not valid.
        hasRunList_ = false;
        runListLength = 0;
        setValid(false);
    }
}

bool TAttribute::FirstRun(TRunCursor& cursor, int64_t& lcn, uint32_t& length) {
    cursor = TRunCursor{};
    return NextRun(cursor, lcn, length);
}

bool TAttribute::NextRun(TRunCursor& cursor, int64_t& lcn, uint32_t& length) {
    const TByteView runs = getRunList();
    if (runs.empty()) return false;
    return DecodeNextRun(runs, cursor, lcn, length);
}

bool TAttribute::FindRun(int64_t vcn, int64_t& lcn, uint32_t& count, TRunCursor& cursor) {
    // An extent's runs start at its lowVCN, so the walk counts VCNs from there.
    if (!nonResident() || vcn < lowVCN || vcn > highVCN) return false;
    const TByteView runs = getRunList();
    if (runs.empty()) return false;
    TRunCursor walk;
    int64_t runLcn;
    uint32_t length;
    int64_t cur = lowVCN;
    while (DecodeNextRun(runs, walk, runLcn, length)) {
        int64_t end;
        // A run that would carry the VCN past INT64_MAX ends the search as not found.
        if (__builtin_add_overflow(cur, int64_t{length}, &end)) return false;
        if (cur <= vcn && vcn < end) {
            // Example: lowVCN 0 with runs (LCN 100, 8 clusters) and (LCN 500, 4): VCN 10 lies in
            // the second run, which starts at VCN 8. So count = 12 - 10 = 2 and lcn = 500 + 2 =
            // 502.
            count = static_cast<uint32_t>(end - vcn);
            lcn = runLcn == -1 ? -1 : static_cast<int64_t>(static_cast<uint64_t>(runLcn) + static_cast<uint64_t>(vcn - cur));
            // The cursor is left behind the found run, so NextRun goes on with the run after it.
            cursor = walk;
            return true;
        }
        cur = end;
    }
    return false;
}

int64_t TAttribute::getFirstLCN() {
    int64_t vcn = 0, lcn;
    uint32_t count;
    TRunCursor cursor;
    // The walk starts at VCN 0 and uses only this attribute's runs, so an extent whose lowVCN is
    // above 0 gives -1.
    while (FindRun(vcn, lcn, count, cursor)) {
        if (lcn != -1) return lcn;
        vcn += count;  // count >= 1: the walk moves on
    }
    return -1;
}

bool TAttribute::MapClusters(int64_t vcn, uint64_t maxClusters, bool& sparse, uint64_t& clusters) {
    clusters = 0;
    sparse = false;
    if (!nonResident() || maxClusters == 0 || vcn < 0) return false;
    TAttribute* extent = nullptr;
    TRunCursor cursor;
    int64_t lcn = 0;
    uint32_t count = 0;
    bool haveRun = false;
    // The first run comes from extentFor and FindRun, later ones from NextRun in the same extent;
    // extentFor is asked again whenever the VCN leaves that extent or its runs end.
    for (int32_t runs = 0; runs < MaxMergedRuns && clusters < maxClusters; ++runs) {
        if (!haveRun) {
            extent = extentFor(vcn, true);
            if (extent == nullptr || !extent->nonResident() || !extent->FindRun(vcn, lcn, count, cursor)) break;
        }
        // Runs are joined by sparseness alone, not by adjacent LCNs. The first run sets sparse,
        // and a run of the other kind ends the merge without being counted.
        const bool runSparse = lcn == -1;
        if (clusters == 0)
            sparse = runSparse;
        else if (runSparse != sparse)
            break;
        // A count from FindRun starts at the VCN; one from NextRun is the whole run, which starts
        // at the VCN reached.
        clusters += count;
        if (__builtin_add_overflow(vcn, int64_t{count}, &vcn)) break;
        // The next run of the same extent while the extent's VCN range goes on; else the extent that holds the
        // VCN.
        haveRun = vcn <= extent->highVCN && extent->NextRun(cursor, lcn, count) && count > 0;
    }
    // The last run may pass maxClusters: with maxClusters 10, runs of 8 and 6 clusters give 14,
    // cut to 10.
    clusters = std::min(clusters, maxClusters);
    return clusters > 0;
}

int64_t TAttribute::getDataBound() {
    // dataBound_ is -1 until the first call; after that the cached answer is returned.
    if (dataBound_ >= 0) return dataBound_;
    if (!hasDescriptor_) return dataBound_ = 0;
    if (resident()) return dataBound_ = std::max<int64_t>(valueLength, 0);
    TNTFSVolume* vol = volume();
    const uint64_t bpc = vol != nullptr ? vol->bytesPerClus() : 0;
    // The runs of every extent, from this one on through the VCNs that each extent ends before.
    uint64_t clusters = 0;
    std::vector<TAttribute*> visited;
    TAttribute* extent = this;
    // visited and MaxListRecords end a walk whose extents lead back to one already counted or go
    // on without end.
    for (int32_t i = 0; extent != nullptr && i < TFileRecord::MaxListRecords; ++i) {
        if (std::find(visited.begin(), visited.end(), extent) != visited.end()) break;
        visited.push_back(extent);
        TRunCursor cursor;
        int64_t lcn;
        uint32_t length;
        for (bool more = extent->FirstRun(cursor, lcn, length); more; more = extent->NextRun(cursor, lcn, length))
            clusters += length;  // at most 2^32 per run, and runs end inside the record
        const int64_t high = extent->highVCN;
        // A reversed range, or one ending at INT64_MAX, has no following VCN to look up.
        if (high < extent->lowVCN || high == INT64_MAX) break;
        extent = extentFor(high + 1, true);
        // The next extent counts only if it is non-resident and starts right after this one's high
        // VCN; a null extent ends the loop through its condition.
        if (extent != nullptr && (!extent->nonResident() || extent->lowVCN != high + 1)) break;
    }
    // runBytes saturates at INT64_MAX instead of overflowing, and is 0 without a volume. Example:
    // 3 clusters of 4096 bytes give 12288, and an allocated size of 16384 then gives a bound of
    // 12288; a negative allocated size counts as 0.
    const uint64_t runBytes = bpc == 0 ? 0 : clusters > uint64_t{INT64_MAX} / bpc ? uint64_t{INT64_MAX} : clusters * bpc;
    dataBound_ = static_cast<int64_t>(std::min<uint64_t>(std::max<int64_t>(allocatedSize, 0), runBytes));
    return dataBound_;
}

int64_t TAttribute::getBoundedDataSize() {
    const int64_t size = getDataSize();
    const int64_t bound = getDataBound();
    // Example: a data size of 20000 against a bound of 12288 is logged once and read as 12288.
    if (size <= bound) return size;
    if (!dataSizeCut_) {
        dataSizeCut_ = true;
        logf(LL_ERROR,
             "MFTNo=%d: the data size %d of attribute type %x \"%s\" passes the %d bytes that its allocation and its "
             "runs hold (allocated size %d); it is read as %d bytes",
             {fRecord != nullptr ? fRecord->MFTNo : 0, size, fType, fName, bound, getAllocatedSize(), bound});
    }
    return bound;
}

// ---------------------------------------------------------------------------------------------------------
// The interpreted attributes

TAttributeFilename::TAttributeFilename(TFileRecord* record, int64_t headerOfs, uint32_t options)
    : TAttribute(record, headerOfs, options, "TAttributeFilename") {
    // 0x44 bytes cover the fixed fields up to the name at 0x42 plus one name unit; a shorter value
    // leaves every field at its default.
    if (!isResident() || !hasBody() || record->BytesLeftInRecord(getResidentBodyOfs()) < 0x44) return;
    const TByteView rec = record->recordView();
    const uint64_t v = getResidentBodyOfs();
    parentReference = static_cast<int64_t>(rec.le64(v + 0x00));
    creationTime = FileTimeToLocalUnixTime(rec.le64(v + 0x08));
    modificationTime = FileTimeToLocalUnixTime(rec.le64(v + 0x10));
    mftChangeTime = FileTimeToLocalUnixTime(rec.le64(v + 0x18));
    accessTime = FileTimeToLocalUnixTime(rec.le64(v + 0x20));
    allocatedFileSize = static_cast<int64_t>(rec.le64(v + 0x28));
    realSize = static_cast<int64_t>(rec.le64(v + 0x30));
    fileFlags = rec.le32(v + 0x38);
    nameSpace = rec.u8(v + 0x41);
    // The name length at 0x40 counts UTF-16 units; the name is read only when all of it lies in
    // the view.
    const uint32_t units = rec.u8(v + 0x40);
    const uint64_t nameOfs = v + 0x42;
    if (units > 0 && rec.has(nameOfs, uint64_t{units} * 2))
        name = rec.utf16le(nameOfs, std::min<uint32_t>(units, record->BytesLeftInRecord(nameOfs) / 2));
}

TAttributeVOLUMEINFORMATION::TAttributeVOLUMEINFORMATION(TFileRecord* record, int64_t headerOfs, uint32_t options)
    : TAttribute(record, headerOfs, options, "TAttributeVOLUMEINFORMATION") {
    // 12 bytes reach the end of the flags at 0x0A; the first 8 bytes of the value are not read.
    if (!isResident() || !hasBody() || record->BytesLeftInRecord(getResidentBodyOfs()) < 12) return;
    const TByteView rec = record->recordView();
    const uint64_t v = getResidentBodyOfs();
    majorVersion = rec.u8(v + 0x08);
    minorVersion = rec.u8(v + 0x09);
    volumeFlags = rec.le16(v + 0x0A);
}

TAttributeVolumeName::TAttributeVolumeName(TFileRecord* record, int64_t headerOfs, uint32_t options)
    : TAttribute(record, headerOfs, options, "TAttributeVolumeName") {
    if (!isResident() || !hasBody()) return;
    const int64_t length = getDataSize();
    // A longer value makes the attribute not valid and leaves label empty.
    if (length > MaxValueLength) {
        setValid(false);
        return;
    }
    // The byte length is halved into UTF-16 units, so an odd last byte is dropped: 22 bytes give
    // 11 units.
    label = record->recordView().utf16le(getResidentBodyOfs(), static_cast<uint64_t>(length) / 2);
    if (wouldLog(LL_DEBUG)) logf(LL_DEBUG, "volname=%s", {label});
}
