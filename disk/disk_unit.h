#pragma once
// State that all disks share: the translation buffer for raw optical sectors, the switches that make every
// disk simulate read errors or a corrupt medium, and the names of disk and partition types.

#include <cstdint>
#include <span>
#include <string>

// The one page-aligned translation buffer of 8 MiB that all disks share. It is allocated on first use and
// released when the program ends; size is 0 when the allocation failed.
struct TTranslationBuffer {
    uint8_t* memory = nullptr;
    uint32_t size = 0;
};
constexpr uint32_t kTranslationBufferSize = 8388608;
TTranslationBuffer SharedTranslationBuffer();

// Start-up of the disk unit, after the foundation has the command line: allocates the translation buffer and
// reads the test switches from the program's arguments.
void InitDiskUnit();
// Reads the test switches from arguments (the program path not included): an argument equal to
// "-SIMREADERRORS" or "-SIMCORRUPTDISK" without regard to ASCII case, at any position, sets that switch.
// The switches are never cleared by it.
void ReadDiskSimulationSwitches(std::span<const std::string> args);
// Sets both switches directly (tests).
void SetDiskSimulationSwitches(bool simReadErrors, bool simCorruptDisk);
bool SimReadErrorsEnabled();
bool SimCorruptDiskEnabled();

// The counter that both simulations share; it restarts whenever a disk reads block 0.
int64_t& SimulationCounter();

// Disk types: 0 "Unknown", 1 "Removable", 2 "CD_DVD", 3 "Fixed".
enum TDiskType : int32_t { dtUnknown = 0, dtRemovable = 1, dtCD_DVD = 2, dtFixed = 3 };
// The name of a disk type; "Unknown" for a value outside the table.
const char* DiskTypeName(int32_t diskType);

// Partition types, indices into the partition type names.
enum TPartitionType : int32_t {
    ptUnknown = 0,
    ptOther = 1,
    ptLinux_Data = 2,
    ptLinux_Swap = 3,
    ptLinux_RAID = 4,
    ptLinux_LVM = 5,
    ptFAT = 6,
    ptNTFS = 7,
    ptApple_HFS = 8,
    ptApple_RAID = 9,
    ptWin_Reserved = 10,
    ptWin_Basic_Data = 11,
    ptWin_LVM_Meta = 12,
    ptWin_LVM_Data = 13,
};
// The name of a partition type ("Linux_Swap", "NTFS/HPFS/exFAT"); "Unknown" for a value outside the table.
const char* PartitionTypeName(int32_t partitionType);
