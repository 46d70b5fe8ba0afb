// Reading attribute bodies: ReadNonResidentBody (bytes at any offset, resident or not) and ReadClusters (whole
// clusters from a VCN, with the extent that holds each VCN looked up through the attribute list).

#include <algorithm>
#include <cstring>

#include "foundation/logger.h"
#include "fs/ntfs/attribute.h"
#include "fs/ntfs/file_record.h"
#include "fs/ntfs/ntfs_volume.h"

// Returns the number of bytes placed in buffer, or 0 when the input is refused. A resident body is
// copied straight from the record. A non-resident one is read in three steps: a partial head
// cluster through a staging cluster, whole clusters directly into the buffer, and a partial tail
// cluster through staging. Example with 4096-byte clusters, offset 5000 and count 10000: head =
// 904, so 3192 bytes come from VCN 1. One whole cluster (4096 bytes) comes from VCN 2, and the
// last 2712 bytes from VCN 3. The total is 10000.
int64_t TAttribute::ReadNonResidentBody(void* buffer, uint32_t bufSize, int64_t offset, uint32_t count,
                                        bool upToAllocated, bool decompress) {
    try {
        // Refusing a count larger than the buffer up front means every later copy, clipped to
        // count, fits in the buffer.
        if (count > bufSize) {
            logf(LL_ERROR, "Error: bufsize < dataCount (%d<%d)", {bufSize, count});
            return 0;
        }
        if (buffer == nullptr || offset < 0) return 0;
        auto* out = static_cast<uint8_t*>(buffer);

        if (isResident()) {
            if (!hasBody()) return 0;
            const int64_t size = getDataSize();
            if (offset >= size) return 0;
            // Clipped to the bytes between offset and the data size: with size 100, offset 90 and
            // count 50, only 10 bytes are copied.
            const uint64_t n = std::min<uint64_t>(count, static_cast<uint64_t>(size - offset));
            const TByteView body = getResidentBody();
            if (!body.copy(static_cast<uint64_t>(offset), out, n)) {
                log(LL_ERROR, "AttrDataPointer is out of resident data pointer area");
                return 0;
            }
            return static_cast<int64_t>(n);
        }

        TNTFSVolume* vol = volume();
        if (vol == nullptr) return 0;
        const uint32_t bpc = vol->bytesPerClus();
        int64_t vcn = offset / bpc;
        // With upToAllocated the slack between data size and allocated size can be read too (the
        // EFS save reads its blocks this way).
        const int64_t limit = upToAllocated ? getAllocatedSize() : getDataSize();
        if (offset >= limit) {
            logf(LL_ERROR, "Error: dataoffset>=newDatasize (%d>=%d)", {offset, limit});
            return 0;
        }
        // rest counts the bytes still to deliver and room the caller's buffer left; both shrink
        // together in each step.
        uint64_t rest = std::min<uint64_t>(count, static_cast<uint64_t>(limit - offset));
        uint64_t room = bufSize;
        int64_t result = 0;
        const int64_t mftNo = fRecord != nullptr ? fRecord->MFTNo : 0;

        // A first cluster that the offset enters in its middle.
        const uint32_t head = static_cast<uint32_t>(offset % bpc);
        if (head != 0) {
            // The head cluster is staged because the caller's buffer holds only the bytes after
            // the offset, not the whole cluster.
            TNTFSVolume::TClusterStage stage(*vol);
            std::memset(stage.data(), 0, bpc);
            const uint32_t got = ReadClusters(1, stage.data(), vcn, stage.size(), decompress);
            if (got != bpc) {
                logf(LL_ERROR,
                     "ReadNonResidentBody read error 1, bytesRead=%d, MFTNo=%d, vcn=%d, toRead=1 clus, "
                     "BytesPerClus=%d, decompress=%d",
                     {got, mftNo, vcn, bpc, decompress ? 1 : 0});
                // A failed head read gives 0, since result has not been advanced yet.
                return result;
            }
            const uint32_t m = static_cast<uint32_t>(std::min<uint64_t>(rest, bpc - head));
            std::memcpy(out, stage.data() + head, m);
            out += m;
            result += m;
            ++vcn;
            rest -= m;
            room -= m;
        }

        // Whole clusters straight into the caller's buffer.
        const uint64_t whole = rest / bpc;
        if (whole > 0) {
            const uint64_t bytes = whole * bpc;  // at most rest, at most count: fits 32 bits
            const uint32_t got =
                ReadClusters(static_cast<uint32_t>(whole), out, vcn, static_cast<uint32_t>(room), decompress);
            // A short whole-cluster read still counts the full byte span: the missing part is
            // zero-filled below, so the caller gets a full-length result.
            if (got != bytes) {
                logf(LL_ERROR, "ReadNonResidentBody read error 2, MFTNo=%d, vcn=%d, toRead=%d clus",
                     {mftNo, vcn, whole});
                logf(LL_ERROR,
                     "ReadNonResidentBody error info: bytesRead=%d, restBytes=%d, clusCount=%d, newdatasize=%d, "
                     "allocatedSize=%d, dataSize=%d",
                     {got, rest, whole, limit, getAllocatedSize(), getDataSize()});
                // What was not placed reads as zeros, never as what the buffer held before.
                if (got < bytes) std::memset(out + got, 0, bytes - got);
            }
            out += bytes;
            result += static_cast<int64_t>(bytes);
            vcn += static_cast<int64_t>(whole);
            rest -= bytes;
            room -= bytes;
        }

        // A last cluster that the read leaves in its middle.
        if (rest > 0) {
            // The tail is copied from a single staged cluster into what remains of the caller's
            // buffer, so both limits are checked first.
            if (rest > room || rest > bpc) {
                logf(LL_ERROR, "Error in move to buffer 3 (restbytes=%d, bufsizeRemaining=%d, BytesPerClus=%d)",
                     {rest, room, bpc});
                return result;
            }
            TNTFSVolume::TClusterStage stage(*vol);
            std::memset(stage.data(), 0, bpc);
            const uint32_t got = ReadClusters(1, stage.data(), vcn, stage.size(), decompress);
            if (got != bpc) {
                logf(LL_ERROR,
                     "ReadNonResidentBody read error 3, MFTNo=%d, vcn=%d, toRead=1, BytesPerClus=%d, decompress=%d",
                     {mftNo, vcn, bpc, decompress ? 1 : 0});
                logf(LL_ERROR,
                     "ReadNonResidentBody error info: bytesRead=%d, restBytes=%d, newdatasize=%d, allocatedSize=%d, "
                     "dataSize=%d",
                     {got, rest, limit, getAllocatedSize(), getDataSize()});
            }
            // The tail starts on a cluster boundary, so it is copied from the start of the staging
            // cluster.
            std::memcpy(out, stage.data(), rest);
            result += static_cast<int64_t>(rest);
        }
        return result;
    } catch (Exception& e) {
        raiseException(e);
    }
}

// Returns the attribute instance whose runs cover the VCN. That is this one if it covers it;
// otherwise, for an attribute in an extension record, the base record's FindAttribute, which
// searches through the attribute list; otherwise this record's own FindAttribute. quiet suppresses
// the error log when the extension is not found.
TAttribute* TAttribute::extentFor(int64_t vcn, bool quiet) {
    // This attribute holds the VCN itself (resident attributes have no VCNs to look up).
    if (nonResident() && lowVCN <= vcn && vcn <= highVCN) return this;
    if (fRecord == nullptr) return nullptr;
    if (fRecord->fBaseRecordCont) {
        TFileRecord* base = fRecord->fBaseRecordCont->GetRecord();
        TAttribute* extent = base != nullptr ? base->FindAttribute(fType, 0, 0, false, fName, vcn) : nullptr;
        if (extent == nullptr && !quiet)
            logf(LL_ERROR,
                 "Find attributelist attribute error - attrType=%d, basefilerecord.mftno=%d, mftno=%d, recOfs=%d, "
                 "vcn=%d",
                 {fType, fRecord->fBaseRecordCont->MFTNo, fRecord->MFTNo, fRecord->Ofs, vcn});
        return extent;
    }
    // A base record's attribute whose runs end before the VCN: the attribute list names the extension record
    // that continues them. The list's own body is never looked up this way (it would read itself).
    if (fType == TFileRecord::atAttributeList) return nullptr;
    return fRecord->FindAttribute(fType, 0, 0, false, fName, vcn);
}

// A fresh cursor makes FindRun search the extent from its first run; the lookup is quiet, so a VCN
// held by no extent just yields false.
bool TAttribute::FindRunOfExtents(int64_t vcn, int64_t& lcn, uint32_t& count) {
    TAttribute* extent = extentFor(vcn, true);
    TRunCursor cursor;
    return extent != nullptr && extent->FindRun(vcn, lcn, count, cursor);
}

// Returns the bytes placed, which is count * bytes-per-cluster unless the input is refused or the
// VCN would overflow. Clusters without a run or whose disk read fails become zeros instead of
// ending the read. Example: count 3 with a run holding 2 clusters at the VCN reads 2 clusters. The
// next loop pass looks up the extent for VCN+2 afresh.
uint32_t TAttribute::ReadClusters(uint32_t count, void* buffer, int64_t vcn, uint32_t bufSize, bool decompress) {
    try {
        if (!isValid() || !nonResident()) return 0;
        if (decompress && (fFlags & afCompressed) != 0) return ReadCompressedClusters(count, buffer, vcn, bufSize);
        TNTFSVolume* vol = volume();
        if (vol == nullptr || buffer == nullptr) return 0;
        const uint32_t bpc = vol->bytesPerClus();
        // Computed in 64 bits so that a large count times the cluster size cannot wrap before the
        // comparison with bufSize.
        const uint64_t wanted = uint64_t{count} * bpc;
        if (wanted > bufSize) {
            if (wouldLog(LL_DEBUG))
                logf(LL_DEBUG, "Buffer to small cluscnt*BytesPerClus > bufsize: %d>%d; cluscnt=%d, bytesPerClus=%d",
                     {wanted, bufSize, count, bpc});
            return 0;
        }
        auto* out = static_cast<uint8_t*>(buffer);
        uint32_t placed = 0;
        uint32_t remaining = count;
        while (remaining > 0) {
            uint32_t n = 0;
            // The extent is looked up on every pass because the next run may live in another
            // extension record's copy of the attribute.
            TAttribute* extent = extentFor(vcn);
            int64_t lcn;
            uint32_t runCount;
            TRunCursor cursor;
            if (extent != nullptr && extent->FindRun(vcn, lcn, runCount, cursor)) {
                // Capped so that a run longer than the request is not read past it.
                n = std::min(runCount, remaining);
                // An LCN of -1 is a sparse run: its clusters read as zeros without touching the
                // disk.
                if (lcn == -1) {
                    std::memset(out, 0, size_t{n} * bpc);
                } else if (!vol->readVolumeClusters(lcn, n, out, n * bpc)) {
                    n = 0;
                }
            } else if (wouldLog(LL_DEBUG)) {
                logf(LL_DEBUG, "Run not found (VCN=%d, MFTNo=%d, recOfs=%d, attrType=%d). Trying next VCN.",
                     {vcn, fRecord != nullptr ? fRecord->MFTNo : 0, fRecord != nullptr ? fRecord->Ofs : -1, fType});
            }
            if (n == 0) {
                // The cluster cannot be had: it reads as zeros, and the read goes on with the next one.
                std::memset(out, 0, bpc);
                n = 1;
            }
            const uint32_t bytes = n * bpc;
            out += bytes;
            placed += bytes;
            remaining -= n;
            // Stops instead of wrapping when the VCN would exceed the int64 range.
            if (__builtin_add_overflow(vcn, int64_t{n}, &vcn)) break;
        }
        return placed;
    } catch (Exception& e) {
        raiseException(e);
    }
}
