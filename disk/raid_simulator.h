#pragma once
// TRAIDSimulator: turns one disk that holds a whole array's logical content into the member disks of a RAID
// set with the given parameters, parity included, so that RAID assembly can be exercised without real member
// disks. TRAIDSimulatorDisk is one such member: its blocks are computed from the source disk on every read.
//
// The disk manager's test set-up creates the simulators: the members go into the manager's disk list and the
// simulator into its list of kept objects. A simulator is named "RAIDSIM" with the number of simulators the
// manager keeps at its creation, so the names start afresh with every refresh of the list; its members have
// the ids name + "_" + the two-digit position.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "disk/disk.h"
#include "disk/raid_parameters.h"

class TDiskManager;

class TRAIDSimulator {
public:
    // Creates one member disk per position, each holding (source blocks div data disks) rounded down to whole
    // stripes behind its first sector. With a manager the members are added to its list (the manager owns
    // them); without one the simulator keeps them. Parameters that cannot be mapped (fewer than two members,
    // no stripe size) are logged and give no members.
    TRAIDSimulator(TDiskManager* diskManager, std::unique_ptr<TRAIDParameters> params, TDisk* sourceDisk);
    ~TRAIDSimulator();
    TRAIDSimulator(const TRAIDSimulator&) = delete;
    TRAIDSimulator& operator=(const TRAIDSimulator&) = delete;

    // Fills the buffer with count blocks of the member at position memberIndex from startBlock: zeros before
    // its first sector, then its data stripes read from the source, or the XOR of the row's data stripes where
    // it holds parity. False when a source read failed (the member then fails like a real device would).
    bool readMemberBlocks(uint8_t memberIndex, uint32_t count, void* buffer, int64_t startBlock);

    const std::string& getName() const { return name; }
    const TRAIDParameters& getParams() const { return *params; }
    TDisk* getSourceDisk() const { return sourceDisk; }
    // The member disks in position order (nullptr where the manager refused one).
    const std::vector<TDisk*>& getMembers() const { return members; }
    int64_t getMemberBlocks() const { return memberBlocks; }

private:
    TDiskManager* diskManager;
    TDisk* sourceDisk;
    std::vector<TDisk*> members;
    std::unique_ptr<TRAIDParameters> params;
    std::string name;
    int64_t memberBlocks = 0;
    std::vector<std::unique_ptr<TDisk>> ownedMembers;
    std::vector<uint8_t> parityBuffer;
};

class TRAIDSimulatorDisk : public TDisk {
public:
    // Block count memberBlocks + firstSector; display name "<simulator>_<position>_<source name>".
    TRAIDSimulatorDisk(TRAIDSimulator* simulator, int64_t memberBlocks, int64_t firstSector, uint8_t memberIndex);

    std::string getID() const override;
    // Read-only: opening for writing fails; opening for reading opens the source disk.
    bool isReadOnly() const override { return true; }
    bool openImpl(bool forWrite) override;
    void closeImpl() override;
    bool readBlocksImpl(uint32_t count, void* buffer, int64_t startBlock) override;
    bool writeBlocksImpl(uint32_t count, const void* buffer, int64_t startBlock) override;

    uint8_t getMemberIndex() const { return memberIndex; }

private:
    TRAIDSimulator* simulator;
    uint8_t memberIndex;
};
