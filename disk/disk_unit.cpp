/*
 * Holds process-wide disk state. A function-local static owns the page buffer, and InitDiskUnit
 * forces that allocation early before scanning the arguments that follow the program path. Two
 * atomic switches can be set from those arguments or directly. A plain counter is handed out by
 * reference, and bounds-checked tables turn type numbers into names.
 */
#include "disk/disk_unit.h"

#include <atomic>
#include <vector>

#include "foundation/command_line.h"
#include "platform/page_memory.h"

namespace {

class TranslationBufferOwner {
public:
    // On a failed allocation the size stays 0, which is how users of the buffer detect the
    // failure.
    TranslationBufferOwner() {
        buffer_.memory = static_cast<uint8_t*>(AllocPages(kTranslationBufferSize));
        buffer_.size = buffer_.memory != nullptr ? kTranslationBufferSize : 0;
    }
    ~TranslationBufferOwner() { FreePages(buffer_.memory, kTranslationBufferSize); }
    TTranslationBuffer get() const { return buffer_; }

private:
    TTranslationBuffer buffer_;
};

std::atomic<bool> simReadErrors{false};
std::atomic<bool> simCorruptDisk{false};
// Returned by reference from SimulationCounter, so callers reset and advance it directly.
int64_t simCounter = 0;

// Only the bytes a–z change, so "-simReadErrors" matches while other characters pass unchanged.
std::string upperAscii(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// The indices follow TDiskType; order must stay in step with the enum.
const char* const kDiskTypeNames[] = {"Unknown", "Removable", "CD_DVD", "Fixed"};
// The indices follow TPartitionType (0 to 13); an entry added here needs its enum value too.
const char* const kPartitionTypeNames[] = {
    "Unknown",       "Other",          "Linux_Data",   "Linux_Swap",   "Linux_RAID",
    "Linux_LVM",     "FAT",            "NTFS/HPFS/exFAT", "Apple_HFS", "Apple_RAID",
    "Win_Reserved",  "Win_Basic_Data", "Win_LVM_Meta", "Win_LVM_Data",
};

}  // namespace

TTranslationBuffer SharedTranslationBuffer() {
    // Built on the first call only and destroyed at program exit; every caller gets the same
    // memory and size.
    static TranslationBufferOwner owner;
    return owner.get();
}

void InitDiskUnit() {
    SharedTranslationBuffer();
    const std::vector<std::string>& args = CommandLineArgs();
    // Skips args[0], the program path; with no further arguments no switch is read.
    if (args.size() > 1) ReadDiskSimulationSwitches(std::span<const std::string>(args).subspan(1));
}

void ReadDiskSimulationSwitches(std::span<const std::string> args) {
    for (const std::string& arg : args) {
        std::string upper = upperAscii(arg);
        // Both tests run for each argument, and a repeated switch just sets true again.
        if (upper == "-SIMREADERRORS") simReadErrors = true;
        if (upper == "-SIMCORRUPTDISK") simCorruptDisk = true;
    }
}

void SetDiskSimulationSwitches(bool readErrors, bool corruptDisk) {
    simReadErrors = readErrors;
    simCorruptDisk = corruptDisk;
}

bool SimReadErrorsEnabled() { return simReadErrors.load(std::memory_order_relaxed); }
bool SimCorruptDiskEnabled() { return simCorruptDisk.load(std::memory_order_relaxed); }
int64_t& SimulationCounter() { return simCounter; }

const char* DiskTypeName(int32_t diskType) {
    // Out-of-range values such as -1 or 4 fall back to entry 0, "Unknown".
    if (diskType < 0 || diskType >= static_cast<int32_t>(std::size(kDiskTypeNames))) return kDiskTypeNames[0];
    return kDiskTypeNames[diskType];
}

const char* PartitionTypeName(int32_t partitionType) {
    if (partitionType < 0 || partitionType >= static_cast<int32_t>(std::size(kPartitionTypeNames)))
        return kPartitionTypeNames[0];
    return kPartitionTypeNames[partitionType];
}
