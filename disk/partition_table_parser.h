#pragma once
// TPartitionTableParser: finds the partitions of a disk. Three table kinds are tried in this order, and the
// first one recognised is the only one used: a GUID partition table, an Apple partition map, a classic MBR
// with its chain of extended boot records. A GPT counts only where sector 0 leaves the disk to it: an MBR there
// with an 0xEE entry (protective or hybrid), or no MBR at all and the GPT's checksums holding; an MBR without an
// 0xEE entry is the table, and a GPT behind it an older one's. Each partition becomes a TPartition on the
// innermost disk, named "Part%.2d" with a running number (GPT, MBR) or by the name in the Apple map, followed by
// its type name in parentheses when the type is known ("Unknown" types get no name). Every used GPT entry and
// every MBR entry is a partition, except the 0xEE entry, which stands for the GPT. All reads go through a small
// read cache over the disk; every sector read is decoded through TByteView.
//
// Every table is hostile input: entry counts are capped (128 GPT entries, 256 Apple map blocks), GPT entries
// that do not describe a block range of the disk are skipped, and the chain of extended boot records ends
// where it loops back or after ten records; records that link to several others are read up to ten in all.
// MBR and Apple map entries are taken as they are, also where they reach past the end of the disk (an image
// of the first part of a disk still lists the partitions that begin in it); reads outside the disk fail. An MBR whose
// entries overlap (a tool's rounding: one runs into the next, the volumes inside do not) is taken, with a warning,
// where each of its entries lies inside the disk and sector 0 is not itself a boot sector that mounts (the boot code
// of a volume that fills the disk can read as entries); its boot flags are checked as any MBR's. Whether sector 0
// mounts is the engine's to tell (SetBootSectorProbe): without a probe such an MBR is refused. An extended boot record
// whose entries overlap is refused.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "disk/partition.h"
#include "foundation/base_object.h"
#include "foundation/byte_view.h"
#include "foundation/range_collection.h"

// Whether a volume of a kind the program reads mounts on the disk from its first block on. The disk layer knows no
// file systems: the engine installs its automatic mounting here, once at start-up before any disk is parsed (tests
// install their own for a scope). Returns the probe it replaces.
using TBootSectorProbe = std::function<bool(TDisk&)>;
TBootSectorProbe SetBootSectorProbe(TBootSectorProbe probe);

class TPartitionTableParser : public TBaseObject {
public:
    TPartitionTableParser();

    // False only when the disk cannot be opened. The disk's open count is the same afterwards.
    bool parsePartitionTable(TDisk* disk);
    // True when a table of that kind was recognised.
    bool parseGUIDPartitionMap(TDisk& disk);
    bool parseApplePartitionMap(TDisk& disk);
    bool parseMBRPartitionTable(TDisk& disk, int32_t level, int64_t block, int64_t firstExtended);
    // The validity test of an MBR or extended boot record (one 512-byte sector) read at block of the disk.
    bool checkMBR(TDisk& disk, TByteView sector, int64_t block);

    // The partitions found, in the order found; the caller takes them over.
    std::vector<std::unique_ptr<TPartition>> takePartitions() { return std::move(Partitions); }
    int32_t getPartitionCount() const { return static_cast<int32_t>(Partitions.size()); }
    const TPartition* getPartition(int32_t index) const { return Partitions.at(static_cast<size_t>(index)).get(); }

    // The blocks that hold partition tables, each recorded with the parsed disk as owner.
    TRangeCollection ranges;

private:
    bool parseGUID(TDisk& disk);
    bool parseApple(TDisk& disk);
    bool parseMBR(TDisk& disk, int32_t level, int64_t block, int64_t firstExtended);
    // What sector 0 holds: no MBR (no 55 AA, entries that fail checkMBR, or none used), an MBR with an 0xEE
    // entry (protective or hybrid), or an MBR without one.
    enum class SectorZero { noMbr, protectiveMbr, mbr };
    SectorZero sectorZero(TDisk& disk);
    // Whether the CRC-32s of the GPT header (the first bytes of block 1) and of its entry array hold.
    bool checksumsHold(TDisk& disk, TByteView header);
    // Why an MBR or extended boot record fails checkMBR, as its warning; empty when it passes. overlapTaken, when
    // given, is set where it passes although its entries overlap.
    std::string mbrFault(TDisk& disk, TByteView sector, int64_t block, bool* overlapTaken = nullptr);
    // Whether sector 0 of the parsed disk is a boot sector that mounts: the probe's answer, asked once a parse; none
    // without a probe (or where it failed).
    std::optional<bool> sectorZeroMounts();
    void addRange(int64_t first, int64_t last) { ranges.addRange(owner_, first, last); }
    TPartition* newPartition(const std::string& name, TDisk& disk, int64_t first, int64_t last, int32_t type);

    std::vector<std::unique_ptr<TPartition>> Partitions;
    int32_t partitionCount = 0;
    TDisk* owner_ = nullptr;
    std::set<int64_t> visitedRecords_;  // MBR and extended boot records read so far
    std::optional<bool> sectorZeroMounts_;  // the probe's answer, once asked
};
