/*
 * Registers the item factory that wraps a path as a TOSVolumeItem, carrying the entry's last write
 * time over as its modification time, and the creator of OS volumes.
 */
#include "fs/os/register.h"

#include "fs/os/os_volume.h"

TFileSystemClasses RegisterOSClasses() {
    RegisterOSVolumeItemClass([](const std::string& name, int64_t size, bool isContainer, TVolume* volume,
                                 const std::string& path, uint32_t lastWriteTime) -> TVolumeItem* {
        auto* item = new TOSVolumeItem(name, size, isContainer, volume, path);
        item->modificationTime = static_cast<int32_t>(lastWriteTime);
        return item;
    });
    return RegisterFileSystemClasses(
        {fsOS, [](TDisk* disk, TGeneralParams* params) { return std::make_unique<TOSVolume>(disk, params); }, {}});
}
