#include "disk/disk_storage.h"

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>

#include "disk/disk.h"
#include "platform/block_device_io.h"
#include "platform/native_file.h"

namespace {

namespace fs = std::filesystem;

// A chain of links longer than this is not followed further (the system gives up after as many).
constexpr int kMaxLinkHops = 40;
// Ranges of one device or file visited at most: more than any real stack gives one place (a range within one visited
// is not visited again), and the end of a cycle that a faked device tree may describe (each turn a new range of the
// same place). The walk has no bound of its own besides: however many loop devices present the medium's bytes, each
// is visited.
constexpr size_t kMaxRangesPerPlace = 1024;
// What the system appends to the name of an open file whose name was removed.
constexpr std::string_view kDeletedSuffix = " (deleted)";
constexpr int64_t kNoEnd = std::numeric_limits<int64_t>::max();
// Overlays whose upper layer lies on another overlay, followed at most.
constexpr int kMaxOverlayDepth = 8;
// A check that waits on the machine asks whether to stop after this, and then every kStopAskEvery: a person's
// cancel is answered within 2 s, and a check that waits on nothing asks nothing (most take milliseconds; a
// few hundred on a busy machine).
constexpr std::chrono::milliseconds kFirstStopAsk{1500};
constexpr std::chrono::milliseconds kStopAskEvery{250};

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

int64_t rangeEnd(int64_t start, int64_t length) {
    return length < 0 || length > kNoEnd - start ? kNoEnd : start + length;
}

bool overlaps(int64_t start, int64_t length, int64_t otherStart, int64_t otherLength) {
    return start < rangeEnd(otherStart, otherLength) && otherStart < rangeEnd(start, length);
}

// The part of [start, start + length) that lies in an object of size bytes (unknown when 0 or less); -1: to
// the object's end.
int64_t lengthWithin(int64_t start, int64_t length, int64_t size) {
    if (size <= 0) return length;
    const int64_t left = std::max<int64_t>(size - start, 0);
    return length < 0 ? left : std::min(length, left);
}

template <typename Part>
void narrowParts(std::vector<Part>& parts, int64_t start, int64_t length) {
    std::vector<Part> narrowed;
    for (Part part : parts) {
        if (!part.scattered) {
            if (part.length >= 0 && start >= part.length) continue;
            const int64_t left = part.length < 0 ? -1 : part.length - start;
            part.start += start;
            part.length = length < 0 ? left : left < 0 ? length : std::min(length, left);
        }
        narrowed.push_back(std::move(part));
    }
    parts = std::move(narrowed);
}

// A file the disk's bytes are read through: identified by device and inode, or, for a file whose name was
// removed and whose identity nothing else tells, only by the file system that held it.
struct FileRef {
    bool identified = false;
    FileId id;
    uint64_t deviceNode = 0;  // the file is the node of this device
    uint64_t heldOn = 0;      // not identified: the file system that held it (0 when not even that is known)
    // A name of it, by which its mount is found (empty when none is known).
    std::string path;
    auto operator<=>(const FileRef&) const = default;
};

// One place the disk's bytes lie in: a device or a file, its bytes [start, start + length). own: the disk's
// own bytes, reached without going through a file system, so that a file system kept there is made of them.
struct Part {
    std::string device;  // empty for a file
    FileRef file;
    int64_t start = 0;
    int64_t length = -1;
    bool own = true;
    auto operator<=>(const Part&) const = default;
};

Part devicePart(const std::string& name, int64_t start, int64_t length, bool own) {
    return Part{name, FileRef{}, start, length, own};
}

Part filePart(const FileRef& file, int64_t start, int64_t length, bool own) {
    return Part{std::string(), file, start, length, own};
}

// The file systems a file may lie on, by the numbers its files carry and those of the mounts that hold it;
// untold: a mount that holds it cannot be told, so that a file anywhere may be on the same one.
struct FileSystemSet {
    bool untold = false;
    std::set<uint64_t> numbers;
};

class StorageWalk {
  public:
    // path: the destination that judge tells about. Its file systems are looked at first: the loop devices
    // whose files lie there are among those that are asked.
    StorageWalk(const TDiskStorage& storage, const std::string& path)
        : roots_(storage.roots), target_(finalTarget(path)) {
        exists_ = NativeGetInfo(target_.string(), dest_, true);
        parent_ = target_.has_parent_path() ? target_.parent_path() : fs::path(".");
        haveFolder_ = NativeGetInfo(parent_.string(), folder_, true);
        if (exists_) addFileSystem(destination_, dest_.device, target_.string());
        if (haveFolder_) addFileSystem(destination_, folder_.device, parent_.string());
        list_ = ListBlockDevices(roots_);
        // A device that the machine no longer lists is judged by what was known of it.
        for (const BlockDeviceInfo& device : storage.known)
            if (FindBlockDevice(list_, device.name) == nullptr) list_.push_back(device);
        for (const TDiskStorage::File& file : storage.files)
            if (const std::optional<FileRef> ref = fileAt(file.path))
                pending_.push_back(filePart(*ref, file.start, file.length, true));
        for (const TDiskStorage::Device& device : storage.devices)
            pending_.push_back(devicePart(device.name, device.start, device.length, true));
        while (!pending_.empty()) {
            const Part part = std::move(pending_.back());
            pending_.pop_back();
            // What a range of a place leads to, a range within it leads to as well (the devices and files that
            // share its bytes are among those that share the larger one's): it is visited once.
            Part place = part;
            place.start = 0;
            place.length = -1;
            std::vector<std::pair<int64_t, int64_t>>& visited = visited_[place];
            const int64_t end = rangeEnd(part.start, part.length);
            if (std::any_of(visited.begin(), visited.end(), [&](const std::pair<int64_t, int64_t>& range) {
                    return range.first <= part.start && end <= range.second;
                }))
                continue;
            if (visited.size() >= kMaxRangesPerPlace) continue;
            visited.emplace_back(part.start, end);
            if (part.device.empty())
                visitFile(part);
            else
                visitDevice(part);
        }
    }

    TStorageClash judge() {
        if (exists_ && files_.contains({dest_.device, dest_.inode})) return TStorageClash::IsTheDisk;
        if (exists_ && dest_.isBlockDevice && nodes_.contains(dest_.specialDevice))
            return TStorageClash::IsTheDisk;
        auto onOwn = [this](const std::string& where, uint64_t number) {
            const BlockDeviceInfo* device = deviceOfFileSystem(number);
            return (device != nullptr && fileSystems_.contains(device->name)) || mountIsOwn(where, 0);
        };
        if ((exists_ && onOwn(target_.string(), dest_.device)) ||
            (haveFolder_ && onOwn(parent_.string(), folder_.device)))
            return TStorageClash::OnTheDisk;
        if ((exists_ && unidentifiedOn_.contains(dest_.device)) ||
            (haveFolder_ && unidentifiedOn_.contains(folder_.device)))
            return TStorageClash::MayBeTheDisk;
        return TStorageClash::None;
    }

  private:
    void visitDevice(const Part& part) {
        const BlockDeviceInfo* device = FindBlockDevice(list_, part.device);
        if (device == nullptr) return;
        // Up: the devices that share the bytes.
        if (part.start == 0 && part.length < 0) {
            markUsing(device->name, part.own);
        } else {
            // The device itself (a file system written over all of it reaches the range), the partitions that
            // share bytes with the range, and what is built on them or on the whole device.
            mark(*device, part.own);
            for (const BlockDeviceInfo& partition : device->partitions)
                if (overlaps(partition.start, partition.size, part.start, part.length))
                    markUsing(partition.name, part.own);
            for (const std::string& holder : device->holders) markUsing(holder, part.own);
        }
        // Up: the loop devices over the node of the device, of a partition of it, or of a device built on it.
        loopsOverNode(*device, part.start, part.length, part.own);
        for (const BlockDeviceInfo& partition : device->partitions)
            if (overlaps(partition.start, partition.size, part.start, part.length)) {
                const int64_t start = std::max<int64_t>(part.start - partition.start, 0);
                const int64_t end = rangeEnd(part.start, part.length);
                loopsOverNode(partition, start, end == kNoEnd ? -1 : end - partition.start - start, part.own);
            }
        for (const BlockDeviceInfo* user : DevicesUsingDevice(list_, device->name))
            if (user->kind != BlockDeviceKind::Partition && user->name != device->name)
                loopsOverNode(*user, 0, -1, part.own);
        // Down: where the device reads them from.
        const int64_t length = lengthWithin(part.start, part.length, device->size);
        if (!device->parent.empty())
            pending_.push_back(devicePart(device->parent, device->start + part.start, length, part.own));
        if (device->kind == BlockDeviceKind::Loop && !device->backingFile.empty())
            pending_.push_back(
                filePart(loopFile(*device), device->loopOffset + part.start, length, part.own));
        for (const std::string& member : device->members)
            pending_.push_back(devicePart(member, 0, -1, part.own));
    }

    void visitFile(const Part& part) {
        const FileRef& file = part.file;
        if (!file.identified) {
            // Any file of the file system that held it may be another name of it.
            if (file.heldOn != 0) unidentifiedOn_.insert(file.heldOn);
            holdingDevice(file.heldOn);
            return;
        }
        files_.insert(file.id);
        if (part.own) ownFiles_.insert(file.id);
        // A file reached through an overlay is the file of the layer that holds it.
        if (const std::optional<FileRef> layer = overlayLayerFile(file))
            pending_.push_back(filePart(*layer, part.start, part.length, part.own));
        if (file.deviceNode != 0)
            if (const BlockDeviceInfo* device = deviceNumbered(file.deviceNode))
                pending_.push_back(devicePart(device->name, part.start, part.length, part.own));
        // The loop devices that present a part of the range: those whose file may lie on the file system that
        // holds this one.
        const MountEntry* mount = file.path.empty() ? nullptr : MountOfPath(mounts(), file.path);
        FileSystemSet holding;
        addFileSystem(holding, file.id.first, file.path, mount);
        for (const BlockDeviceInfo& loop : list_) {
            if (loop.kind != BlockDeviceKind::Loop || loop.backingFile.empty() || !mayLieOn(loop, holding))
                continue;
            const FileRef& over = loopFile(loop);
            if (!over.identified || over.id != file.id) continue;
            const int64_t loopLength = loop.size > 0 ? loop.size : -1;
            if (!overlaps(part.start, part.length, loop.loopOffset, loopLength)) continue;
            const int64_t start = std::max(part.start, loop.loopOffset);
            const int64_t end =
                std::min(rangeEnd(part.start, part.length), rangeEnd(loop.loopOffset, loopLength));
            pending_.push_back(
                devicePart(loop.name, start - loop.loopOffset, end == kNoEnd ? -1 : end - start, part.own));
        }
        holdingDevice(file.id.first);
        if (mount != nullptr) holdingMount(*mount);
    }

    // The device whose file system holds a file: all of it is read through, none of it is the disk's own.
    void holdingDevice(uint64_t fileSystem) {
        if (const BlockDeviceInfo* device = deviceOfFileSystem(fileSystem))
            pending_.push_back(devicePart(device->name, 0, -1, false));
    }

    // The same for the mount that holds a file: what its file system is kept on.
    void holdingMount(const MountEntry& mount) {
        const MountStorage storage = storageOf(mount);
        for (const std::string& device : storage.devices) pending_.push_back(devicePart(device, 0, -1, false));
        for (const FileRef& file : storage.files) pending_.push_back(filePart(file, 0, -1, false));
    }

    // The loop devices whose file is the node of the device (their status names it), with the part of them that
    // presents the device's bytes [start, start + length).
    void loopsOverNode(const BlockDeviceInfo& device, int64_t start, int64_t length, bool own) {
        const uint64_t number = BlockDeviceNumber(device);
        // The node as a file too (a stand-in that is no device special file is told by its inode).
        NativeFileInfo node;
        const bool haveNode = NativeGetInfo(device.devPath, node, true);
        // Another node of the device lies beside this one or among the machine's nodes (a loop device over a
        // node is always asked).
        FileSystemSet holding;
        holding.untold = !haveNode;
        if (haveNode) addFileSystem(holding, node.device, device.devPath);
        for (const BlockDeviceInfo& loop : list_) {
            if (loop.kind != BlockDeviceKind::Loop || loop.backingFile.empty() || !mayLieOn(loop, holding))
                continue;
            const FileRef& over = loopFile(loop);
            if (!over.identified) continue;
            const bool overNode = (number != 0 && over.deviceNode == number) ||
                                  (haveNode && over.id == FileId{node.device, node.inode});
            if (!overNode) continue;
            const int64_t loopLength = loop.size > 0 ? loop.size : -1;
            if (!overlaps(start, length, loop.loopOffset, loopLength)) continue;
            const int64_t from = std::max(start, loop.loopOffset);
            const int64_t end = std::min(rangeEnd(start, length), rangeEnd(loop.loopOffset, loopLength));
            pending_.push_back(
                devicePart(loop.name, from - loop.loopOffset, end == kNoEnd ? -1 : end - from, own));
        }
    }

    // What a mounted file system is kept on: the device its number names, the device or the file its source
    // names (a FUSE program given an image file or a node), and every member of a btrfs.
    struct MountStorage {
        std::vector<std::string> devices;
        std::vector<FileRef> files;
    };
    MountStorage storageOf(const MountEntry& mount) {
        MountStorage storage;
        if (const BlockDeviceInfo* device = deviceNumbered(numberOf(mount)))
            storage.devices.push_back(device->name);
        const BlockDeviceInfo* source = nullptr;
        for (const BlockDeviceInfo& device : list_) {
            if (MountIsOnDevice(mount, device)) source = &device;
            for (const BlockDeviceInfo& partition : device.partitions)
                if (MountIsOnDevice(mount, partition)) source = &partition;
        }
        NativeFileInfo info;
        if (source == nullptr && mount.source.starts_with('/') && NativeGetInfo(mount.source, info, true)) {
            if (info.isBlockDevice)
                source = deviceNumbered(info.specialDevice);
            else if (S_ISREG(info.mode))
                storage.files.push_back(FileRef{.identified = true, .id = {info.device, info.inode}, .path = mount.source});
        }
        if (source != nullptr) {
            storage.devices.push_back(source->name);
            if (mount.fsType == "btrfs")
                for (const std::string& member : BtrfsMemberDevices(roots_, source->name))
                    if (member != source->name) storage.devices.push_back(member);
        }
        return storage;
    }

    // Whether the mount that holds a path keeps its file system on the disk's own bytes; an overlay writes into
    // its upper layer. depth: overlays followed so far.
    bool mountIsOwn(const std::string& path, int depth) {
        const MountEntry* mount = MountOfPath(mounts(), path);
        if (mount == nullptr) return false;
        if (mount->fsType == "overlay") {
            const std::string upper = MountOption(*mount, "upperdir");
            return depth < kMaxOverlayDepth && !upper.empty() && mountIsOwn(upper, depth + 1);
        }
        const MountStorage storage = storageOf(*mount);
        for (const std::string& device : storage.devices)
            if (fileSystems_.contains(device)) return true;
        for (const FileRef& file : storage.files)
            if (ownFiles_.contains(file.id)) return true;
        return false;
    }

    // For a file on an overlay: the file of the layer that holds it (the upper layer first, then the lower ones
    // in order), when it is found there as the same path.
    std::optional<FileRef> overlayLayerFile(const FileRef& file) {
        if (file.path.empty()) return std::nullopt;
        const MountEntry* mount = MountOfPath(mounts(), file.path);
        if (mount == nullptr || mount->fsType != "overlay") return std::nullopt;
        std::error_code ec;
        const fs::path resolved = fs::canonical(NativePath(file.path), ec);
        if (ec) return std::nullopt;
        const fs::path inside = resolved.lexically_relative(mount->mountPoint);
        if (inside.empty() || *inside.begin() == "..") return std::nullopt;
        std::vector<std::string> layers = OverlayLowerDirs(*mount);
        if (const std::string upper = MountOption(*mount, "upperdir"); !upper.empty())
            layers.insert(layers.begin(), upper);
        for (const std::string& layer : layers) {
            const std::string candidate = (fs::path(layer) / inside).string();
            NativeFileInfo info;
            if (!NativeGetInfo(candidate, info, false) || info.isDirectory) continue;
            if (std::optional<FileRef> found = fileAt(candidate)) return found;
        }
        return std::nullopt;
    }

    const std::vector<MountEntry>& mounts() {
        if (!mountsRead_) {
            mounts_ = ReadMountInfo(roots_.mountInfo);
            mountsRead_ = true;
        }
        return mounts_;
    }

    // A device that holds some of the disk's bytes: writing its node writes over them; a file system on it is
    // made of them when they are the disk's own.
    void mark(const BlockDeviceInfo& device, bool own) {
        if (const uint64_t number = BlockDeviceNumber(device); number != 0) nodes_.insert(number);
        // The node as a file too: a node that is not a device special file (a stand-in) is told by its inode.
        NativeFileInfo node;
        if (NativeGetInfo(device.devPath, node, true)) files_.insert({node.device, node.inode});
        if (own) fileSystems_.insert(device.name);
    }

    void markUsing(const std::string& name, bool own) {
        for (const BlockDeviceInfo* device : DevicesUsingDevice(list_, name)) mark(*device, own);
    }

    // The file at a path as it is now.
    static std::optional<FileRef> fileAt(const std::string& path) {
        NativeFileInfo info;
        if (!NativeGetInfo(path, info, true)) return std::nullopt;
        return FileRef{.identified = true,
                       .id = {info.device, info.inode},
                       .deviceNode = info.isBlockDevice ? info.specialDevice : 0,
                       .path = path};
    }

    // A file system a file lies on: the number its files carry and that of the mount that holds the path
    // (nullptr: it is found here). Where no mount holds the path (the table of a changed root lists only the
    // mounts under that root), the number its files carry tells it as it tells the mounts' file systems, which
    // needs no table; untold only where the numbers cannot be compared: no mount carries the number and the file
    // system numbers its files apart from its mounts (a btrfs subvolume's files), or cannot be asked. For a file
    // known by no name: untold where no mount carries its number.
    void addFileSystem(FileSystemSet& systems, uint64_t number, const std::string& path,
                       const MountEntry* mount = nullptr) {
        systems.numbers.insert(number);
        const bool carried = std::any_of(mounts().begin(), mounts().end(),
                                         [&](const MountEntry& m) { return numberOf(m) == number; });
        if (path.empty()) {
            systems.untold |= !carried;
            return;
        }
        if (mount == nullptr) mount = MountOfPath(mounts(), path);
        if (mount != nullptr)
            systems.numbers.insert(numberOf(*mount));
        else
            systems.untold |= !carried && !NumbersFilesAsItsMounts(path);
    }

    // Whether the file system that holds a path (which answered a look) numbers its files as the mount table
    // numbers it: not so btrfs and bcachefs, whose subvolumes' files carry numbers of their own.
    static bool NumbersFilesAsItsMounts(const std::string& path) {
        constexpr decltype(statfs::f_type) kBtrfs = 0x9123683E;
        constexpr decltype(statfs::f_type) kBcachefs = 0xca451a4e;
        struct statfs info {};
        if (::statfs(NativePath(path).c_str(), &info) != 0) return false;
        return info.f_type != kBtrfs && info.f_type != kBcachefs;
    }

    // Whether the file of a loop device may lie on one of the file systems, or on the destination's, told
    // from the name sysfs gives it and the mount table alone: its status and a look at its file wait for ever
    // on a file system that does not answer (a card served by a program that hangs). A file among the
    // machine's device nodes (a look at a node does not reach a device), and one whose mount cannot be told,
    // may lie anywhere; so may every file where the file systems cannot be told.
    bool mayLieOn(const BlockDeviceInfo& loop, const FileSystemSet& systems) {
        if (systems.untold || destination_.untold || loops_.contains(loop.name)) return true;
        std::string_view name = loop.backingFile;
        if (name.ends_with(kDeletedSuffix)) name.remove_suffix(kDeletedSuffix.size());
        const fs::path inDev =
            fs::path(name).lexically_normal().lexically_relative(fs::path(roots_.dev).lexically_normal());
        if (!inDev.empty() && *inDev.begin() != "..") return true;
        const MountEntry* mount = MountHoldingPathText(mounts(), name);
        if (mount == nullptr || mount->fsType == "devtmpfs") return true;
        const uint64_t number = numberOf(*mount);
        return systems.numbers.contains(number) || destination_.numbers.contains(number);
    }

    static uint64_t numberOf(const MountEntry& mount) { return makedev(mount.major, mount.minor); }

    // The file a loop device reads: as its status tells it, which holds also once the name was removed; else
    // by the name sysfs gives; else (a removed name) only the file system that held it: the nearest folder
    // that is still there.
    const FileRef& loopFile(const BlockDeviceInfo& loop) {
        const auto found = loops_.find(loop.name);
        if (found != loops_.end()) return found->second;
        FileRef& file = loops_[loop.name];
        int error = 0;
        const NativeHandle handle = BlockDeviceOpen(loop.devPath, BlockDeviceAccess::Query, false, error);
        if (handle != kInvalidNativeHandle) {
            LoopDeviceStatus status;
            const bool known = LoopDeviceGetStatus(handle, status, error);
            BlockDeviceClose(handle);
            if (known) {
                file.identified = true;
                file.id = {status.fileDevice, status.fileInode};
                file.deviceNode = status.fileSpecialDevice;
                // The name sysfs gives, while it still names that file, finds its mount.
                NativeFileInfo named;
                if (!loop.backingFile.ends_with(kDeletedSuffix) && NativeGetInfo(loop.backingFile, named, true) &&
                    named.device == status.fileDevice && named.inode == status.fileInode)
                    file.path = loop.backingFile;
                return file;
            }
        }
        std::string_view name = loop.backingFile;
        const bool removed = name.ends_with(kDeletedSuffix);
        if (!removed)
            if (const std::optional<FileRef> now = fileAt(loop.backingFile)) return file = *now;
        if (removed) name.remove_suffix(kDeletedSuffix.size());
        for (fs::path folder = fs::path(name).parent_path(); !folder.empty(); folder = folder.parent_path()) {
            NativeFileInfo info;
            if (NativeGetInfo(folder.string(), info, true)) {
                file.heldOn = info.device;
                break;
            }
            if (folder == folder.root_path()) break;
        }
        return file;
    }

    const BlockDeviceInfo* deviceNumbered(uint64_t number) const {
        if (number == 0) return nullptr;
        for (const BlockDeviceInfo& device : list_) {
            if (BlockDeviceNumber(device) == number) return &device;
            for (const BlockDeviceInfo& partition : device.partitions)
                if (BlockDeviceNumber(partition) == number) return &partition;
        }
        return nullptr;
    }

    // The device of the file system that has the number (st_dev of its files): by the device's number, or by
    // the mount table for file systems that number themselves (btrfs, FUSE over a device).
    const BlockDeviceInfo* deviceOfFileSystem(uint64_t number) {
        if (number == 0) return nullptr;
        if (const BlockDeviceInfo* device = deviceNumbered(number)) return device;
        for (const MountEntry& mount : mounts()) {
            if (numberOf(mount) != number) continue;
            for (const BlockDeviceInfo& device : list_) {
                if (MountIsOnDevice(mount, device)) return &device;
                for (const BlockDeviceInfo& partition : device.partitions)
                    if (MountIsOnDevice(mount, partition)) return &partition;
            }
        }
        return nullptr;
    }

    BlockDeviceRoots roots_;
    // The destination: the file a link at its path leads to, and its folder, as they are now.
    fs::path target_;
    fs::path parent_;
    NativeFileInfo dest_;
    NativeFileInfo folder_;
    bool exists_ = false;
    bool haveFolder_ = false;
    FileSystemSet destination_;
    std::vector<BlockDeviceInfo> list_;
    std::vector<MountEntry> mounts_;
    bool mountsRead_ = false;
    std::map<std::string, FileRef> loops_;
    std::vector<Part> pending_;
    // The ranges visited of each device or file, as [start, end) (the part of all of it, with its own, stands for
    // the place).
    std::map<Part, std::vector<std::pair<int64_t, int64_t>>> visited_;
    // What the walk found: the files and device nodes the bytes are read through, the devices whose file
    // systems are made of the disk's own bytes, and the file systems that held an unidentified file.
    std::set<FileId> files_;
    std::set<uint64_t> nodes_;
    std::set<std::string> fileSystems_;
    std::set<uint64_t> unidentifiedOn_;
    // The files of the disk's own bytes (reached without going through a file system): a file system that a
    // FUSE program keeps in one of them is made of them.
    std::set<FileId> ownFiles_;
};

}  // namespace

void TDiskStorage::narrow(int64_t start, int64_t length) {
    narrowParts(files, start, length);
    narrowParts(devices, start, length);
}

void TDiskStorage::scatter() {
    for (File& file : files) file.scattered = true;
    for (Device& device : devices) device.scattered = true;
}

void TDiskStorage::append(const TDiskStorage& other) {
    files.insert(files.end(), other.files.begin(), other.files.end());
    devices.insert(devices.end(), other.devices.begin(), other.devices.end());
    known.insert(known.end(), other.known.begin(), other.known.end());
    roots = other.roots;
}

TStorageClash FindStorageClash(const TDisk& disk, const std::string& path) {
    TDiskStorage storage;
    disk.getStorage(storage);
    if (storage.files.empty() && storage.devices.empty()) return TStorageClash::None;
    return StorageWalk(storage, path).judge();
}

std::optional<TStorageClash> FindStorageClash(const TDisk& disk, const std::string& path,
                                              const std::function<bool()>& stop) {
    TDiskStorage storage;
    disk.getStorage(storage);
    if (storage.files.empty() && storage.devices.empty()) return TStorageClash::None;
    // Shared with the walk's thread, which may outlive the call.
    struct Answer {
        std::mutex mutex;
        std::condition_variable told;
        std::optional<TStorageClash> clash;
        std::exception_ptr error;
        bool done = false;
    };
    const auto answer = std::make_shared<Answer>();
    std::thread([answer, storage = std::move(storage), path] {
        std::optional<TStorageClash> clash;
        std::exception_ptr error;
        try {
            clash = StorageWalk(storage, path).judge();
        } catch (...) {
            error = std::current_exception();
        }
        {
            const std::lock_guard<std::mutex> lock(answer->mutex);
            answer->clash = clash;
            answer->error = error;
            answer->done = true;
        }
        answer->told.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lock(answer->mutex);
    for (std::chrono::milliseconds wait = kFirstStopAsk;; wait = kStopAskEvery) {
        if (answer->told.wait_for(lock, wait, [&] { return answer->done; })) break;
        lock.unlock();
        const bool stopped = stop();
        lock.lock();
        if (stopped && !answer->done) return std::nullopt;
    }
    if (answer->error) std::rethrow_exception(answer->error);
    return answer->clash;
}
