/*
 * Presents one source disk as the member disks of a simulated RAID set, with parity computed on
 * the fly. The constructor sizes the members and hands each to the manager or keeps it. Every
 * member read goes to readMemberBlocks, which maps member blocks to source blocks through the
 * parameters, or XORs the other members' stripes where the member holds parity. Members are
 * read-only, and opening or closing one opens or closes the source disk.
 */
#include "disk/raid_simulator.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "disk/disk_manager.h"
#include "foundation/logger.h"
#include "foundation/sysutils.h"

// ---- TRAIDSimulator

TRAIDSimulator::TRAIDSimulator(TDiskManager* diskManager, std::unique_ptr<TRAIDParameters> params,
                               TDisk* sourceDisk)
    : diskManager(diskManager), sourceDisk(sourceDisk), params(std::move(params)) {
    // A null parameter object becomes a default one, so params is never null for getParams and
    // readMemberBlocks, which dereference it unconditionally.
    if (!this->params) this->params = std::make_unique<TRAIDParameters>();
    // Numbered by the manager's own list, which is emptied on every refresh: the sets of a second scan get the
    // same names as those of the first.
    name = Format("RAIDSIM%.2d", {diskManager != nullptr ? diskManager->getSimulatorCount() : 0});

    const TRAIDParameters& p = *this->params;
    // On failure the simulator keeps no members and memberBlocks stays 0.
    if (!p.isUsable() || sourceDisk == nullptr) {
        GlobalLogf(LL_ERROR, "TRAIDSimulator.Create: invalid parameters (disk count %d, stripe size %d)!",
                   {static_cast<int32_t>(p.diskCount), p.stripeSectors});
        return;
    }
    const int64_t stripe = p.stripeSectors;
    // Divides before multiplying to round down to whole stripes. For example, 1000 source blocks,
    // 3 data disks and stripe 16 give 1000/3 = 333, then 333/16 = 20, then 20*16 = 320 blocks per
    // member.
    memberBlocks = sourceDisk->getBlockCount() / p.dataDiskCount() / stripe * stripe;
    for (int32_t i = 0; i < p.diskCount; ++i) {
        auto member = std::make_unique<TRAIDSimulatorDisk>(this, memberBlocks, p.getFirstSector(i),
                                                           static_cast<uint8_t>(i));
        member->setPhysicalBlockSize(static_cast<uint32_t>(sourceDisk->getBlockSize()));
        TDisk* raw = member.get();
        std::unique_ptr<TDisk> disk = std::move(member);
        // members holds non-owning pointers in position order; ownership lies with ownedMembers or
        // with the manager.
        if (diskManager == nullptr) {
            ownedMembers.push_back(std::move(disk));
        } else if (!diskManager->addDisk(disk)) {
            raw = nullptr;  // refused as a duplicate; freed here
        }
        members.push_back(raw);
    }
}

TRAIDSimulator::~TRAIDSimulator() = default;

bool TRAIDSimulator::readMemberBlocks(uint8_t memberIndex, uint32_t count, void* buffer, int64_t startBlock) {
    const TRAIDParameters& p = *params;
    // Rejects positions at or beyond diskCount, so callers get false rather than an out-of-range
    // mapping.
    if (!p.isUsable() || sourceDisk == nullptr || memberIndex >= p.diskCount) return false;
    const int64_t first = p.getFirstSector(memberIndex);
    const int64_t stripe = p.stripeSectors;
    const size_t blockSize = static_cast<size_t>(sourceDisk->getBlockSize());
    uint8_t* out = static_cast<uint8_t*>(buffer);
    bool ok = true;
    while (count > 0) {
        uint32_t n;
        if (startBlock < first) {
            n = static_cast<uint32_t>(std::min<int64_t>(count, first - startBlock));
            std::memset(out, 0, n * blockSize);  // before the data area
        } else {
            // Each piece stays inside one stripe of one row. For example, with first 8 and stripe
            // 16, startBlock 45 gives row 2 and offset 5, so at most 11 blocks are read here.
            const int64_t row = (startBlock - first) / stripe;
            const int64_t off = (startBlock - first) % stripe;
            n = static_cast<uint32_t>(std::min<int64_t>(count, stripe - off));
            const size_t bytes = n * blockSize;
            int64_t s = 0;
            // Yields the source stripe index s for this member and row; the source block is
            // s*stripe+off. A false result marks the member as the row's parity holder.
            if (p.computeStripeBlock(memberIndex, row, s)) {
                if (!sourceDisk->readBlocks(n, out, s * stripe + off)) ok = false;
            } else {
                // This member holds the row's parity: the XOR of the other members' stripes.
                std::memset(out, 0, bytes);
                // parityBuffer is reused across calls and only grows. If allocation fails, temp
                // stays null, the loop is skipped, and the piece stays zeros with false returned.
                uint8_t* temp = nullptr;
                try {
                    if (parityBuffer.size() < bytes) parityBuffer.resize(bytes);
                    temp = parityBuffer.data();
                } catch (const std::bad_alloc&) {
                    GlobalLogf(LL_ERROR, "Error allocating temporary parity buffer", {});
                    ok = false;
                }
                for (uint32_t u = 0; temp != nullptr && u < p.diskCount; ++u) {
                    if (u == memberIndex || !p.computeStripeBlock(u, row, s)) continue;
                    if (!sourceDisk->readBlocks(n, temp, s * stripe + off)) ok = false;
                    XorBuffer(out, temp, bytes);
                }
            }
        }
        out += n * blockSize;
        startBlock += n;
        count -= n;
    }
    return ok;
}

// ---- TRAIDSimulatorDisk

TRAIDSimulatorDisk::TRAIDSimulatorDisk(TRAIDSimulator* simulator, int64_t memberBlocks, int64_t firstSector,
                                       uint8_t memberIndex)
    : TDisk("TRAIDSimulatorDisk"), simulator(simulator), memberIndex(memberIndex) {
    // The area before firstSector counts in the block count and reads as zeros.
    blockCount = memberBlocks + firstSector;
    const TDisk* source = simulator->getSourceDisk();
    name = Format("%s_%.2d_%s", {simulator->getName(), static_cast<int32_t>(memberIndex),
                                 source != nullptr ? source->getName() : std::string()});
}

// Unlike the display name, the ID leaves out the source name.
std::string TRAIDSimulatorDisk::getID() const {
    return Format("%s_%.2d", {simulator->getName(), static_cast<int32_t>(memberIndex)});
}

bool TRAIDSimulatorDisk::openImpl(bool forWrite) {
    TDisk* source = simulator->getSourceDisk();
    // Write access is always refused because the member's content is derived from the source disk.
    if (forWrite || source == nullptr) return false;
    if (!source->open(false)) return false;
    openedForWrite = false;
    return true;
}

void TRAIDSimulatorDisk::closeImpl() {
    if (TDisk* source = simulator->getSourceDisk()) source->close();
}

bool TRAIDSimulatorDisk::readBlocksImpl(uint32_t count, void* buffer, int64_t startBlock) {
    if (simulator->readMemberBlocks(memberIndex, count, buffer, startBlock)) return true;
    // A failed request counts as one read error, however many blocks it asked for.
    addReadErrors(1);
    return false;
}

bool TRAIDSimulatorDisk::writeBlocksImpl(uint32_t, const void*, int64_t) { return false; }
