/*
 * Builds the names and identity strings of media as the windows show them. A file-backed medium is
 * named by its kind and file name, with its folder added only when another listed file medium
 * would otherwise read the same. A partition gets the name of the disk holding it in front of its
 * own name. MediumIdentity adds the size and the top disk's place on the machine.
 */
#include "frontend/medium_name.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "disk/disk_manager.h"
#include "disk/image_disk.h"
#include "disk/partition.h"
#include "disk/sparse_disk.h"
#include "disk/vmdk_disk.h"
#include "foundation/file_unc.h"
#include "foundation/format.h"
#include "foundation/language.h"
#include "foundation/sysutils.h"
#include "platform/native_file.h"

namespace {

// A medium read from a file of the machine (an image, a VMDK disk): the file, and which kind names it.
struct TFileMedium {
    std::string fileName;
    bool vmdk = false;
};

// The test disks (sparse images) keep their own names: they are no file the user chose.
std::optional<TFileMedium> fileMediumOf(const TDisk* disk) {
    // A sparse disk yields no file medium, so ownName falls back to the disk's own name.
    if (dynamic_cast<const TSparseDisk*>(disk) != nullptr) return std::nullopt;
    if (const auto* image = dynamic_cast<const TImageDisk*>(disk)) return TFileMedium{image->getFileName(), false};
    if (const auto* vmdk = dynamic_cast<const TVmdkDisk*>(disk)) return TFileMedium{vmdk->getFileName(), true};
    return std::nullopt;
}

std::string fileMediumName(const TFileMedium& medium, bool withFolder) {
    const std::string name = ExtractFileName(medium.fileName);
    if (!withFolder) return translatef(medium.vmdk ? "drv_VmdkFileName" : "drv_ImageFileName", {name});
    std::string folder = ExtractFilePath(medium.fileName);
    if (folder.size() > 1) folder = ExcludeTrailingPathDelimiter(folder);  // the root keeps its "/"
    return translatef(medium.vmdk ? "drv_VmdkFileNameIn" : "drv_ImageFileNameIn", {name, NativePath(folder)});
}

// The listed disk whose partition the disk is; else the disk a partition listed nowhere reads; else none.
const TDisk* diskHolding(const TDisk* partition, const TDiskManager* list) {
    // A null list skips this search, and the first listed disk holding the partition wins.
    for (int32_t i = 0; list != nullptr && i < list->getDiskCount(); ++i)
        if (const TDisk* disk = list->getDisk(i))
            for (int32_t p = 0; p < disk->getPartitionCount(); ++p)
                if (disk->getPartition(p) == partition) return disk;
    if (const auto* own = dynamic_cast<const TPartition*>(partition))
        if (own->getParentDisk() != own) return own->getParentDisk();
    return nullptr;
}

// The disk's own part of the whole name.
std::string ownName(const TDisk* disk, const TDiskManager* list) {
    const std::optional<TFileMedium> medium = fileMediumOf(disk);
    if (!medium) return disk->getName();
    const std::string plain = fileMediumName(*medium, false);
    bool shared = false;
    // The loop stops at the first other listed file medium with the same plain name, and that
    // switches this disk to the form with its folder.
    for (int32_t i = 0; list != nullptr && i < list->getDiskCount() && !shared; ++i) {
        const TDisk* other = list->getDisk(i);
        if (other == nullptr || other == disk) continue;
        const std::optional<TFileMedium> otherMedium = fileMediumOf(other);
        shared = otherMedium && fileMediumName(*otherMedium, false) == plain;
    }
    return fileMediumName(*medium, shared);
}

}  // namespace

std::string WholeMediumName(const TDisk* disk, const TDiskManager* list) {
    if (disk == nullptr) return std::string();
    const TDisk* holder = diskHolding(disk, list);
    // For a partition of a listed card, the result is the holder's name, a space, then the
    // partition's own name.
    return holder ? ownName(holder, list) + " " + ownName(disk, list) : ownName(disk, list);
}

std::string MediumIdentity(const TDisk* disk, const TDiskManager* list) {
    if (disk == nullptr) return std::string();
    const TDisk* holder = diskHolding(disk, list);
    const TDisk* top = holder ? holder : disk;
    std::string where = top->getDevicePath();
    // For an image or VMDK top disk, its file's native path replaces the device path; an empty
    // location drops that part from the text.
    if (const auto* image = dynamic_cast<const TImageDisk*>(top)) where = NativePath(image->getFileName());
    if (const auto* vmdk = dynamic_cast<const TVmdkDisk*>(top)) where = NativePath(vmdk->getFileName());
    // A negative size is clamped to zero before it is formatted.
    const std::string size = FormatByteSize(static_cast<uint64_t>(std::max<int64_t>(disk->getSize(), 0)));
    const std::string name = WholeMediumName(disk, list);
    return where.empty() ? Format("%s (%s)", {name, size}) : Format("%s (%s, %s)", {name, size, where});
}

// Named as a plain image, with no folder and no list lookup, since there is no disk to compare.
std::string ImageFileMediumName(const std::string& fileName) { return fileMediumName({fileName, false}, false); }
