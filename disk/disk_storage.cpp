#include "disk/disk_storage.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>
#include <utility>

#include "disk/disk.h"
#include "platform/native_file.h"

namespace {

namespace fs = std::filesystem;

// A chain of links longer than this is not followed further (the system gives up after as many).
constexpr int kMaxLinkHops = 40;

using FileId = std::pair<uint64_t, uint64_t>;  // device, inode

// The path a file created at path ends up at: a link as the last part is followed, also when what it names
// does not exist yet (creating the file then creates the link's target).
fs::path finalTarget(const std::string& path) {
    fs::path p(NativePath(path));
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(p, ec))) break;
        const fs::path target = fs::read_symlink(p, ec);
        if (ec) break;
        p = target.is_absolute() ? target : p.parent_path() / target;
    }
    return p;
}

bool overlaps(int64_t start, int64_t length, int64_t otherStart, int64_t otherLength) {
    return start < otherStart + otherLength && otherStart < start + length;
}

}  // namespace

TStorageClash FindStorageClash(const TDisk& disk, const std::string& path) {
    TDiskStorage storage;
    disk.getStorage(storage);
    if (storage.files.empty() && storage.devices.empty()) return TStorageClash::None;

    const fs::path target = finalTarget(path);
    NativeFileInfo dest;
    const bool exists = NativeGetInfo(target.string(), dest, true);
    const fs::path parent = target.has_parent_path() ? target.parent_path() : fs::path(".");
    NativeFileInfo folder;
    const bool haveFolder = NativeGetInfo(parent.string(), folder, true);

    std::set<FileId> files;
    for (const std::string& file : storage.files) {
        NativeFileInfo info;
        if (NativeGetInfo(file, info, true)) files.insert({info.device, info.inode});
    }
    if (exists && files.contains({dest.device, dest.inode})) return TStorageClash::IsTheDisk;

    // The devices that hold some of the disk's bytes: a file system on one of them is kept on the disk, and
    // writing to one's node writes over it.
    const std::vector<BlockDeviceInfo> list = ListBlockDevices(storage.roots);
    std::set<uint64_t> onDisk;
    auto addUsing = [&](const std::string& name) {
        for (const BlockDeviceInfo* device : DevicesUsingDevice(list, name))
            if (const uint64_t number = BlockDeviceNumber(*device); number != 0) onDisk.insert(number);
    };
    for (const TDiskStorage::Device& d : storage.devices) {
        const BlockDeviceInfo* device = FindBlockDevice(list, d.name);
        if (device == nullptr) continue;
        if (d.length < 0) {
            addUsing(d.name);
            continue;
        }
        // A range of the device: the device itself (a file system written over all of it reaches the range),
        // the partitions that share bytes with the range and what is built on them or on the whole device.
        if (const uint64_t number = BlockDeviceNumber(*device); number != 0) onDisk.insert(number);
        for (const BlockDeviceInfo& part : device->partitions)
            if (overlaps(part.start, part.size, d.start, d.length)) addUsing(part.name);
        for (const std::string& holder : device->holders) addUsing(holder);
    }
    // Loop devices over one of the files (an image mounted from its file). One that the storage names is
    // judged above by what it names: a partition of a loop device holds only its range of the loop device's
    // file.
    auto named = [&](const std::string& name) {
        return std::any_of(storage.devices.begin(), storage.devices.end(),
                           [&](const TDiskStorage::Device& d) { return d.name == name; });
    };
    for (const BlockDeviceInfo& device : list) {
        if (device.kind != BlockDeviceKind::Loop || device.backingFile.empty() || named(device.name))
            continue;
        NativeFileInfo info;
        if (NativeGetInfo(device.backingFile, info, true) && files.contains({info.device, info.inode}))
            addUsing(device.name);
    }

    if (exists && dest.isBlockDevice && onDisk.contains(dest.specialDevice)) return TStorageClash::IsTheDisk;
    if (exists && onDisk.contains(dest.device)) return TStorageClash::OnTheDisk;
    if (haveFolder && onDisk.contains(folder.device)) return TStorageClash::OnTheDisk;
    return TStorageClash::None;
}
