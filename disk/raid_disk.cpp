/*
 * Presents a read-only logical disk assembled from up to 14 member disks according to a
 * TRAIDParameters layout: striping, striping with one parity stripe per row, or concatenation.
 * Every change of parameters or members runs validateAndUpdate, which recomputes the per-member
 * data length and the validation flags. Reads enter readBlocksImpl and go to readConcatenated or
 * readStriped. readStriped cuts the request into pieces that stay inside one stripe, readPiece
 * maps each piece to a member block, and rebuildPiece XORs the other members to recreate a missing
 * or failed piece, or checks the parity in probe mode. Probe reads take member data from the
 * in-memory probe buffers instead of the members.
 */
#include "disk/raid_disk.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "disk/bad_block_man.h"
#include "disk/disk_storage.h"
#include "disk/read_cancel.h"
#include "foundation/logger.h"
#include "foundation/sysutils.h"

namespace {

// Shared by all instances; fetch_add hands each constructor a distinct number even when disks are
// created on several threads.
std::atomic<int32_t> raidCounter{0};

}  // namespace

// Starts empty: the block count is 0 and blocks are 512 bytes until setMemberDisk takes the block
// size of a member.
TRAIDDisk::TRAIDDisk(const std::string& productID)
    : TDisk("TRAIDDisk"), productID(productID), params(std::make_unique<TRAIDParameters>()) {
    blockCount = 0;
    setBlockSize(512);
    // %.2d pads to at least two digits: the first disk is RAID00, the twelfth RAID11, and counter
    // value 100 gives RAID100.
    raidID = Format("RAID%.2d", {raidCounter.fetch_add(1)});
    name = raidID;
    physical = true;
    // No parameters yet: type RAID0, no members, no stripe size, forward rotation.
    params->type = TRAIDParameters::rtRAID0;
    params->stripeSectors = 0;
    params->parityRotation = TRAIDParameters::prForward;
    // One slot per possible member index, so getMemberDisk and the loops over members can index
    // any value 0..13 without a size check.
    members.assign(TRAIDParameters::kMaxDisks, nullptr);
}

TRAIDDisk::~TRAIDDisk() {
    log(LL_DEBUG, "TRAIDDisk.destroy");
    // Frees the probe combinations left from the last probeParameters run.
    clearCombinations();
}

// ---- Parameters and members

void TRAIDDisk::setRAIDParameters(const TRAIDParameters& p) {
    // The parameters are copied field by field, so the caller keeps ownership of p; the block
    // count is recomputed right after.
    params->assign(p);
    validateAndUpdate();
}

// With useOrder the index is a position, and diskOrder turns it into a member index: order {2,0,1}
// makes position 0 read member 2. The second check rejects an order entry outside 0..13. An empty
// slot gives null.
TDisk* TRAIDDisk::getMemberDisk(int32_t index, bool useOrder) const {
    if (index < 0 || index >= TRAIDParameters::kMaxDisks) return nullptr;
    if (useOrder) index = params->diskOrder[static_cast<size_t>(index)];
    if (index < 0 || index >= TRAIDParameters::kMaxDisks) return nullptr;
    return members[static_cast<size_t>(index)];
}

void TRAIDDisk::getStorage(TDiskStorage& storage) const {
    // A block of the set lies on one member or another: no part of the set narrows to a part of a member.
    for (const TDisk* member : members) {
        // Every non-null slot counts, including slots beyond the disk count.
        if (member == nullptr) continue;
        TDiskStorage memberStorage;
        member->getStorage(memberStorage);
        memberStorage.scatter();
        storage.append(memberStorage);
    }
}

void TRAIDDisk::setMemberDisk(int32_t index, TDisk* disk) {
    // An index outside 0..13 raises EBadIndex before anything changes.
    if (index < 0 || index >= TRAIDParameters::kMaxDisks) raiseException(EBadIndex("Bad index passed to vector set!"));
    const size_t i = static_cast<size_t>(index);
    // The set's block size follows the last non-null member assigned; a member with another size
    // is flagged by validateAndUpdate and refused by readSingleDiskBlocks.
    if (disk != nullptr) setBlockSize(static_cast<uint32_t>(disk->getBlockSize()));
    // This runs only while the RAID disk is open and the slot really changes. The old member is
    // closed if it was opened here, and the new one is opened for reading, so closeImpl later
    // closes exactly what was opened.
    if (FLockCount > 0 && members[i] != disk) {
        // Keep "one open per present member while the RAID disk is open".
        if (memberOpened[i]) members[i]->close();
        memberOpened[i] = disk != nullptr && disk->open(false);
    }
    members[i] = disk;
    validateAndUpdate();
}

// Counts the blocks from firstSector to the member's end, and gives 0 when firstSector is negative
// or past the end. Example: a 1000-block member with first sector 64 gives 936.
int64_t TRAIDDisk::dataLength(const TDisk* member, int64_t firstSector) {
    const int64_t count = member->getBlockCount();
    if (firstSector < 0 || firstSector >= count) return 0;
    return count - firstSector;
}

// blockCount ends up as the per-member data length. It is the smallest data length among the
// present members at positions 0..diskCount-1, cut to whole stripes for striped types, and 0 when
// the parameters cannot be mapped.
void TRAIDDisk::validateAndUpdate() {
    validationFlags = 0;
    int64_t memberBlocks = 0;
    const bool usable = params->isUsable();
    // The reset state (count 0, stripe 0) is not an error; only a partly or wrongly set layout is
    // flagged.
    if (!usable && (params->diskCount != 0 || params->stripeSectors != 0)) {
        validationFlags |= vfBadParameters;
        logf(LL_ERROR, "TRAIDDisk.validateAndUpdate: invalid parameters (disk count %d, stripe size %d)!",
             {static_cast<int32_t>(params->diskCount), params->stripeSectors});
    }
    bool first = true;
    const int32_t n = std::min<int32_t>(params->diskCount, TRAIDParameters::kMaxDisks);
    for (int32_t i = 0; i < n; ++i) {
        // The member at position i has its data area at the first sector of position i.
        const TDisk* member = getMemberDisk(i, true);
        // Missing positions are skipped, so a set with an absent member still gets a size that
        // readPiece can rebuild from parity.
        if (member == nullptr) continue;
        const int64_t d = dataLength(member, params->getFirstSector(i));
        memberBlocks = first ? d : std::min(memberBlocks, d);
        first = false;
        if (member->getBlockSize() != static_cast<int32_t>(blockSize)) validationFlags |= vfBlockSizeMismatch;
    }
    // JBOD keeps the unrounded minimum, which getBlockCount does not use for that type. For
    // striped types, a smallest length of 936 with 128-block stripes gives 7 * 128 = 896.
    if (!usable) {
        memberBlocks = 0;
    } else if (params->type != TRAIDParameters::rtJBOD) {
        // Whole stripes only: a partial last row would map logical blocks past the members' ends.
        memberBlocks = memberBlocks / params->stripeSectors * params->stripeSectors;
    }
    blockCount = memberBlocks;
    if (validationFlags != 0) log(LL_ERROR, "TRAIDDisk.validateAndUpdate: validation failed!");
}

// ---- Properties

std::string TRAIDDisk::getID() const { return raidID; }

int32_t TRAIDDisk::getBlockSize() const { return static_cast<int32_t>(blockSize); }

// Gives the total logical size. JBOD adds the data lengths of the positions up to the first
// missing member. Striped types multiply the per-member length by the members that hold data: 896
// blocks on 4 members with parity give 896 * 3 = 2688.
int64_t TRAIDDisk::getBlockCount() const {
    if (!params->isUsable()) return 0;
    if (params->type == TRAIDParameters::rtJBOD) {
        int64_t total = 0;
        for (int32_t i = 0; i < params->diskCount; ++i) {
            const TDisk* member = getMemberDisk(i, true);
            if (member == nullptr) break;  // the concatenation ends at its first gap
            total += dataLength(member, params->getFirstSector(i));
        }
        return total;
    }
    return blockCount * params->dataDiskCount();
}

// ---- Open and close

bool TRAIDDisk::openImpl(bool forWrite) {
    log(LL_INFO, "TRAIDDisk.openImpl");
    if (forWrite) return false;  // nothing is ever written to a RAID set
    // Each present member is opened read-only and the outcome is remembered, so closeImpl closes
    // only members opened here. A member that fails to open does not fail the RAID open.
    for (size_t i = 0; i < members.size(); ++i) memberOpened[i] = members[i] != nullptr && members[i]->open(false);
    openedForWrite = false;
    return true;
}

void TRAIDDisk::closeImpl() {
    log(LL_INFO, "TRAIDDisk.closeImpl");
    // Every flag is cleared, including those of slots that became empty.
    for (size_t i = 0; i < members.size(); ++i) {
        if (memberOpened[i] && members[i] != nullptr) members[i]->close();
        memberOpened[i] = false;
    }
}

bool TRAIDDisk::writeBlocksImpl(uint32_t, const void*, int64_t) { return false; }

// ---- Reading

bool TRAIDDisk::readBlocksImpl(uint32_t count, void* buffer, int64_t startBlock) {
    // Unusable parameters fail the read without touching the buffer. Every non-JBOD type goes
    // through the striped path, with parity or without.
    if (!params->isUsable()) return false;
    if (params->type == TRAIDParameters::rtJBOD) return readConcatenated(count, buffer, startBlock);
    return readStriped(count, buffer, false, startBlock);
}

// probeParameters fills the probe buffers by member index, so a position is translated through
// diskOrder exactly as in getMemberDisk. The result is null outside 0..13 or when no buffer exists
// for that member, as outside a probe run.
const uint8_t* TRAIDDisk::probeBufferOf(int32_t position) const {
    if (position < 0 || position >= TRAIDParameters::kMaxDisks) return nullptr;
    const int32_t index = params->diskOrder[static_cast<size_t>(position)];
    if (index < 0 || static_cast<size_t>(index) >= probeBuffers.size()) return nullptr;
    return probeBuffers[static_cast<size_t>(index)].get();
}

// Returns true only when every requested block was really delivered. In probe mode the member is
// ignored and the blocks come from the position's probe buffer; otherwise they are read from the
// member.
bool TRAIDDisk::readSingleDiskBlocks(TDisk* member, int32_t position, bool probe, void* buffer, uint32_t count,
                                     int64_t memberBlock) {
    const size_t bytes = static_cast<size_t>(count) * blockSize;
    if (probe) {
        const uint8_t* source = probeBufferOf(position);
        // The whole range must lie inside the probe buffer. With 3000 probe blocks per member, 16
        // blocks from block 2990 would reach 3006, so they are zero-filled and reported as failed.
        if (source != nullptr && memberBlock >= 0 && memberBlock + count <= perDiskProbeBlockCount) {
            std::memcpy(buffer, source + static_cast<size_t>(memberBlock) * blockSize, bytes);
            return true;
        }
        log(LL_ERROR, "readSingleDiskBlocks (probe): block out of range!");
        std::memset(buffer, 0, bytes);
        return false;
    }
    if (member == nullptr || memberBlock < 0) return false;
    // A member whose block size differs from the set's would misplace the data, so it is not read.
    if (member->getBlockSize() != static_cast<int32_t>(blockSize)) return false;
    const int64_t last = memberBlock + count - 1;
    if (member->autoSkipBadBlocks && !member->badBlockTable().empty()) {
        // The member would hand out zeros for a known bad area without reading it (a careful read or a copy still
        // reads the blocks a passing read left untried).
        int64_t from = memberBlock;
        int64_t to = last;
        // A false result, or a range cut short before last, counts as a failed read, so the caller
        // rebuilds the blocks from parity or zeroes them.
        if (!member->badBlockTable().checkRange(from, to, last, ReadsOnlyPass()) || to < last) return false;
    }
    // The member's error counter is sampled before the read, so errors raised during this call can
    // be told apart from earlier ones.
    const int64_t errorsBefore = member->getReadErrorCount();
    if (!member->readBlocks(count, buffer, memberBlock)) return false;
    // A read that zero-filled blocks it could not read still reports success; its errors tell.
    return member->getReadErrorCount() == errorsBefore;
}

// Always returns true: blocks that neither their member nor parity can deliver are left as zeros
// and counted as read errors instead.
bool TRAIDDisk::readStriped(uint32_t count, void* buffer, bool probe, int64_t start) {
    const TRAIDParameters& p = *params;
    if (p.diskCount < 2 || p.diskCount > TRAIDParameters::kMaxDisks || p.stripeSectors < 1 || start < 0)
        return false;
    const int64_t stripe = p.stripeSectors;
    const size_t bsize = blockSize;
    // readPiece checks parity only when every position has a member.
    bool allPresent = true;
    for (int32_t i = 0; i < p.diskCount; ++i)
        if (getMemberDisk(i, true) == nullptr) allPresent = false;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    while (count > 0) {
        // Each piece ends at the next stripe boundary. Example: stripe 128, start 100 and count
        // 200 give pieces of 28 blocks (100..127), 128 blocks (128..255) and 44 blocks.
        const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(count, stripe - start % stripe));
        // A piece that is lost as a whole is taken again block by block, so that only the blocks that no
        // member can deliver end up as zeros.
        if (!readPiece(out, n, start, probe, allPresent, n == 1 || probe) && n > 1 && !probe) {
            // Errors are counted per block here, while the multi-block first attempt counted none,
            // so no block is counted twice.
            for (uint32_t k = 0; k < n; ++k) readPiece(out + k * bsize, 1, start + k, probe, allPresent, true);
        }
        out += n * bsize;
        start += n;
        count -= n;
    }
    return true;
}

// The piece's stripe s and offset off give, through computeRowCol, the row and the column (a
// position). The member block is row * stripe + first sector + off. Example: 3 members, forward
// rotation, stripe 128 and start 300 give s = 2, off = 44, row 1, parity column 1 and data column
// 0, so the member block is 172 plus its first sector.
bool TRAIDDisk::readPiece(uint8_t* out, uint32_t n, int64_t start, bool probe, bool allPresent,
                          bool countErrors) {
    const TRAIDParameters& p = *params;
    const int64_t stripe = p.stripeSectors;
    // Parity is checked only in probe runs, for parity layouts, up to kVerifyLimit and with every
    // member present. The results feed prate in scoreCombination.
    bool verify = probe && p.hasParity() && start <= kVerifyLimit && allPresent;
    const int64_t s = start / stripe;
    const int64_t off = start % stripe;
    int64_t row = 0;
    uint32_t col = 0;
    uint32_t parity = 0;
    p.computeRowCol(s, row, col, parity);
    TDisk* member = getMemberDisk(static_cast<int32_t>(col), true);
    const int64_t first = p.getFirstSector(static_cast<int32_t>(col));
    bool own = false;
    if (member != nullptr)
        own = readSingleDiskBlocks(member, static_cast<int32_t>(col), probe, out, n, row * stripe + first + off);
    if (own && !verify) return true;
    if (!own) verify = false;  // nothing to check; the piece has to be rebuilt
    // ownFailed separates a member that exists but failed, which is an error, from an absent
    // member, whose data is expected to come from parity.
    if (p.hasParity()) return rebuildPiece(out, n, col, row, off, probe, verify, member != nullptr && !own, countErrors);
    // Without parity a missing member reads as zeros; a failing one is a read error.
    std::memset(out, 0, static_cast<size_t>(n) * blockSize);
    // An absent member without parity yields zeros and success, with no error counted.
    if (member == nullptr) return true;
    if (countErrors) addReadErrors(1);
    return false;
}

// A row's parity stripe is the XOR of its data stripes, so the XOR of the same blocks on every
// other position recreates this column's blocks. In verify mode the XOR goes to compareBuffer and
// is compared with the member's own data in out. Returns false when another member's read fails
// outside verify mode, or when the piece cannot be produced and its own member had failed.
bool TRAIDDisk::rebuildPiece(uint8_t* out, uint32_t n, uint32_t col, int64_t row, int64_t off, bool probe,
                             bool verify, bool ownFailed, bool countErrors) {
    const TRAIDParameters& p = *params;
    const size_t bytes = static_cast<size_t>(n) * blockSize;
    try {
        // The temporary buffers only grow and are reused across pieces.
        if (parityBuffer.size() < bytes) parityBuffer.resize(bytes);
        if (verify && compareBuffer.size() < bytes) compareBuffer.resize(bytes);
    } catch (const std::bad_alloc&) {
        log(LL_ERROR, "Error allocating temporary parity buffer");
        // Without memory the verification is skipped, and out keeps the member's own data.
        if (verify) return true;
        std::memset(out, 0, bytes);
        if (ownFailed && countErrors) addReadErrors(1);
        return !ownFailed;
    }
    uint8_t* const temp = parityBuffer.data();
    uint8_t* const target = verify ? compareBuffer.data() : out;
    // Zeroed first because the loop accumulates by XOR.
    std::memset(target, 0, bytes);
    for (uint32_t i = 0; i < p.diskCount; ++i) {
        if (i == col) continue;
        TDisk* other = getMemberDisk(static_cast<int32_t>(i), true);
        if (other == nullptr) {
            // A second member is missing: the data of this piece is gone.
            if (wouldLog(LL_DEBUG)) log(LL_DEBUG, "Error: not enough disks to compute data by parity");
            std::memset(out, 0, bytes);
            if (ownFailed && countErrors) addReadErrors(1);
            return !ownFailed;
        }
        const int64_t block = row * p.stripeSectors + p.getFirstSector(static_cast<int32_t>(i)) + off;
        if (!readSingleDiskBlocks(other, static_cast<int32_t>(i), probe, temp, n, block)) {
            if (countErrors) addReadErrors(1);
            if (verify) return true;  // the member's own data stays; nothing is checked
            std::memset(out, 0, bytes);
            return false;
        }
        XorBuffer(target, temp, bytes);
    }
    if (verify) {
        ++verifyCount;
        // out holds the member's own data here, since verification follows only a successful own
        // read.
        if (std::memcmp(out, compareBuffer.data(), bytes) != 0) ++mismatchCount;
    }
    return true;
}

// Members are laid end to end in position order, and base is the logical block where the current
// position's data area starts. Example: with data lengths 1000 and 500, start 990 and count 20
// read 10 blocks from position 0 at its first sector + 990, then 10 from position 1 at its first
// sector. Returns false when the request runs past the end or into a missing member.
bool TRAIDDisk::readConcatenated(uint32_t count, void* buffer, int64_t start) {
    const TRAIDParameters& p = *params;
    const size_t bsize = blockSize;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    int64_t base = 0;
    for (int32_t i = 0; i < p.diskCount && count > 0; ++i) {
        TDisk* member = getMemberDisk(i, true);
        if (member == nullptr) break;  // nothing behind a gap belongs to the disk
        const int64_t first = p.getFirstSector(i);
        const int64_t length = dataLength(member, first);
        if (start >= base && base + length > start) {
            const uint32_t k = static_cast<uint32_t>(std::min<int64_t>(count, length - (start - base)));
            if (!readSingleDiskBlocks(member, i, false, out, k, start - base + first)) {
                // Only the blocks that cannot be read become zeros.
                for (uint32_t j = 0; j < k; ++j) {
                    uint8_t* at = out + j * bsize;
                    // A single-block piece has just failed, so it is not read again.
                    if (k > 1 && readSingleDiskBlocks(member, i, false, at, 1, start - base + first + j)) continue;
                    std::memset(at, 0, bsize);
                    addReadErrors(1);
                }
            }
            out += k * bsize;
            start += k;
            count -= k;
        }
        base += length;
    }
    return count == 0;
}

// ---- Diagnostics

void TRAIDDisk::dump() {
    TDisk::dump();
    if (!wouldLog(LL_INFO)) return;
    log(LL_INFO, "-------------RAIDDisk dump-----------");
    logf(LL_INFO, "productID: %s", {productID});
    logf(LL_INFO, "blockCount: %d (%d)", {getBlockCount(), getSize()});
    logf(LL_INFO, "blockSize:  %d", {getBlockSize()});
    // Positions are listed through diskOrder, showing which member sits at each one.
    for (int32_t i = 0; i < params->diskCount && i < TRAIDParameters::kMaxDisks; ++i) {
        if (const TDisk* member = getMemberDisk(i, true))
            logf(LL_INFO, "  idx%02d: %s (%s)", {i, member->getName(), member->addressText()});
        else
            logf(LL_INFO, "  idx%02d - missing", {i});
    }
    params->dump();
}
