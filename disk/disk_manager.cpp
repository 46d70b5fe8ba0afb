/*
 * Keeps the disks the user can choose from as a list of owned disks with unique IDs, plus a list
 * of helper objects (RAID simulators) that some of those disks need alive. addDisk is the gate for
 * every insertion and refuses a second disk with an ID already listed. addImageDisk opens an
 * image, refuses unreadable or blockless ones, then lists it, returns the already-listed twin, or
 * swaps in a reopened device node; prepareImage then classifies it and closes it. scanForDisks
 * rebuilds everything from the GVTESTROOT folder. The two listers return closures holding copies
 * of the settings, whose probes fill a throwaway TAsideLister rather than this list.
 */
#include "disk/disk_manager.h"

#include <algorithm>
#include <exception>
#include <map>

#include "disk/file_system_sim_disk.h"
#include "disk/image_disk.h"
#include "disk/raid_disk.h"
#include "disk/raid_simulator.h"
#include "disk/sparse_disk.h"
#include "disk/vmdk_disk.h"
#include "foundation/file_unc.h"
#include "foundation/logger.h"
#include "foundation/mem_ini_file.h"
#include "foundation/sysutils.h"
#include "platform/block_devices.h"
#include "platform/native_file.h"
#include "platform/os_env.h"

namespace {

// Each of these names found directly in the images folder is listed a second time as a sparse disk
// over the same file.
const char* const kSparseTestImages[] = {"fat_ok.img", "ntfs_2048_ok.img", "hfs_ok.img", "ext3_ok.img"};

// RAID5 test sets kept as three member images and an image of the whole array, in the test images' folder.
struct TImageRAIDSet {
    const char* foundText;
    const char* productID;
    // Passed as the first sector of the set's RAID parameters.
    int64_t firstSector;
    int32_t parityRotation;
    // Only the first name is checked for presence; a missing second or third member becomes a null
    // member disk.
    const char* memberFiles[3];  // the first one present makes the set
    // Looked up like the members; when it is not listed, the RAID disk gets a null reference disk.
    const char* refFile;
};

const TImageRAIDSet kImageRAIDSets[] = {
    {"ImageDisk_win_raid5_1.img - winraid5 image found", "winraid5", 63, TRAIDParameters::prBackwardDyn,
     {"win_raid5_1.img", "win_raid5_2.img", "win_raid5_3.img"}, "win_raid5_disk.img"},
    {"ImageDisk_sil_raid5_1.img - sil5 image found", "sil5", 0, TRAIDParameters::prForward,
     {"sil_raid5_1.img", "sil_raid5_2.img", "sil_raid5_3.img"}, "sil_raid5_disk.img"},
};

}  // namespace

TDiskManager::TDiskManager(const char* className) : TBaseObject(className) { disks.reserve(16); }

TDiskManager::~TDiskManager() {
    // The disks go before the simulators, so nothing a listed disk relies on is freed while the
    // disk still exists.
    clearDiskList();
    simulators.clear();
}

int32_t TDiskManager::getDiskCount() const {
    const int32_t count = static_cast<int32_t>(disks.size());
    logf(LL_DEBUG, "getDiskCount=%d", {count});
    return count;
}

TDisk* TDiskManager::getDisk(int32_t index) const {
    // A negative index and one at or past the end both give nullptr.
    if (index < 0 || static_cast<size_t>(index) >= disks.size()) return nullptr;
    return disks[static_cast<size_t>(index)].get();
}

TDisk* TDiskManager::findDiskByID(const std::string& id) const {
    // Linear scan by ID; the first match wins.
    for (const auto& disk : disks)
        if (disk->getID() == id) return disk.get();
    return nullptr;
}

bool TDiskManager::addDisk(std::unique_ptr<TDisk>& disk) {
    if (!disk) return false;
    const std::string id = disk->getID();
    logf(LL_INFO, "addDisk: ID=%s", {id});
    // The disk is not moved on refusal, so the caller still owns it and must free it.
    if (TDisk* listed = findDiskByID(id)) {
        logf(LL_WARNING, "addDisk - ID=%s already exists with name %s", {id, listed->getName()});
        return false;
    }
    disks.push_back(std::move(disk));
    return true;
}

void TDiskManager::clearDiskList() {
    while (!disks.empty()) disks.pop_back();
}

std::unique_ptr<TDisk> TDiskManager::removeDisk(const TDisk* disk) {
    for (auto it = disks.begin(); it != disks.end(); ++it)
        if (it->get() == disk) {
            std::unique_ptr<TDisk> removed = std::move(*it);
            disks.erase(it);
            return removed;
        }
    return nullptr;
}

std::unique_ptr<TDisk> TDiskManager::replaceDisk(const TDisk* listed, std::unique_ptr<TDisk>& by) {
    for (auto& disk : disks)
        if (disk.get() == listed && by) {
            std::unique_ptr<TDisk> replaced = std::move(disk);
            disk = std::move(by);
            return replaced;
        }
    return nullptr;
}

std::vector<std::unique_ptr<TDisk>> TDiskManager::takeDisks() {
    std::vector<std::unique_ptr<TDisk>> taken = std::move(disks);
    // A moved-from vector is only valid, not guaranteed empty; clear makes it so.
    disks.clear();
    return taken;
}

// Moved-from slots become null, and the null check skips them, so a disk named twice in order is
// placed once and unknown pointers are ignored. For example, [A,B,C] with order [C,A] gives
// [C,A,B].
void TDiskManager::arrangeDisks(const std::vector<TDisk*>& order) {
    std::vector<std::unique_ptr<TDisk>> arranged;
    arranged.reserve(disks.size());
    for (TDisk* wanted : order)
        for (auto& disk : disks)
            if (disk && disk.get() == wanted) arranged.push_back(std::move(disk));
    for (auto& disk : disks)
        if (disk) arranged.push_back(std::move(disk));
    disks = std::move(arranged);
}

void TDiskManager::keepSimulators(std::vector<std::shared_ptr<void>> more) {
    for (auto& simulator : more) simulators.push_back(std::move(simulator));
}

namespace {

// A manager that lists the test disks or an image alone, for a look at them away from the listed disks.
class TAsideLister : public TDiskManager {
public:
    TAsideLister() : TDiskManager("TDiskManager") {}
    // Empty so that the lister is concrete; it never lists drive letters.
    void scanForPartitions() override {}
    TProbedMedia probe() {
        addTestDisks();
        return handOver();
    }
    TProbedMedia probeImage(const std::string& fileName) {
        std::string failure;
        const TDisk* image = addImageDisk(fileName, scanPartitions, true, &failure);
        // Answered only when the image opened and no read of it failed.
        const bool answered = image != nullptr && image->getReadErrorCount() == 0;
        TProbedMedia media = handOver();
        media.answered = answered;
        media.failure = failure;
        return media;
    }

private:
    TProbedMedia handOver() {
        TProbedMedia media;
        media.disks = takeDisks();
        // The simulators go with the disks because those disks need them alive; clear then leaves
        // this lister's list empty.
        media.simulators = std::move(simulators);
        simulators.clear();
        return media;
    }
};

}  // namespace

std::function<std::vector<TMediaGroup>()> TDiskManager::mediaGroupLister() const {
    // Settings are copied, not `this`, so the returned function may outlive the manager and run on
    // another thread.
    const bool partitions = scanPartitions;
    const std::function<bool(TDisk&)> mounts = mountProbe;
    return [partitions, mounts] {
        std::vector<TMediaGroup> groups;
        const std::string root = EnvironmentVariable("GVTESTROOT");
        // Without GVTESTROOT there is no group at all.
        if (root.empty()) return groups;
        TMediaGroup group;
        group.key = "test disks in " + root;
        group.device = group.key;
        group.name = root;
        group.probe = [partitions, mounts] {
            // Each probe builds a fresh lister, so repeated probes never share disks.
            TAsideLister lister;
            lister.scanPartitions = partitions;
            lister.mountProbe = mounts;
            return lister.probe();
        };
        groups.push_back(std::move(group));
        return groups;
    };
}

std::function<std::vector<TMediaGroup>()> TDiskManager::nodeImageLister(const std::vector<std::string>& nodes) const {
    const bool partitions = scanPartitions;
    const std::function<bool(TDisk&)> mounts = mountProbe;
    return [nodes, partitions, mounts] {
        std::vector<TMediaGroup> groups;
        for (const std::string& node : nodes) {
            const BlockDeviceMedium medium = BlockDeviceMediumOfNode(NativePath(node));
            TMediaGroup group;
            group.imageFile = node;
            group.identity = medium.identity;
            group.key = "image " + node + "\n" + medium.identity;
            // The key stands in as the device when the node names no device.
            group.device = medium.device.empty() ? group.key : medium.device;
            group.name = "Image file (" + ExtractFileName(node) + ")";
            group.size = medium.size;
            group.diskType = dtUnknown;
            group.probe = [node, partitions, mounts] {
                TAsideLister lister;
                lister.scanPartitions = partitions;
                lister.mountProbe = mounts;
                return lister.probeImage(node);
            };
            groups.push_back(std::move(group));
        }
        return groups;
    };
}

TDisk* TDiskManager::addImageDisk(const std::string& fileName, bool scanPartitions, bool detectVmdk,
                                  std::string* failure, const std::function<void(TDisk*)>& beforeReplace) {
    logf(LL_INFO, "addImageDisk: %s", {fileName});
    // Logs, fills `failure` when given, and yields nullptr, which is every refusal's result.
    auto refuse = [&](const std::string& why) -> TDisk* {
        logf(LL_ERROR, "addImageDisk: %s is not listed: %s", {fileName, why});
        if (failure) *failure = why;
        return nullptr;
    };
    std::unique_ptr<TDisk> image;
    // Only the extension is compared, lowercased, so "a.VMDK" opens as VMDK too.
    if (detectVmdk && LowerCaseAscii(ExtractFileExt(fileName)) == ".vmdk") {
        // A descriptor is outside input: a number in it that does not parse ends here, with nothing listed.
        try {
            image = std::make_unique<TVmdkDisk>(fileName);
        } catch (const std::exception& e) {
            logf(LL_ERROR, "addImageDisk: EXCEPTION occured: %s", {e.what()});
            return refuse(e.what());
        }
    } else {
        image = std::make_unique<TImageDisk>(fileName);
    }
    // A new image disk is open once; one that could not be opened would be listed with nothing to read.
    if (image->getLockCount() == 0) {
        std::string why;
        if (auto* file = dynamic_cast<TImageDisk*>(image.get())) why = file->getOpenError();
        if (auto* vmdk = dynamic_cast<TVmdkDisk*>(image.get())) why = vmdk->getOpenError();
        return refuse(!why.empty() ? why : std::string("it cannot be read"));
    }
    // An image that holds no block holds nothing to search: listed, it would show as "(0.00B)" and a scan of it
    // would find nothing. The opened disk tells, not the path's size: a device node opened as an image has the
    // size 0 for the file system and reads its blocks all the same.
    if (image->getBlockCount() == 0) {
        // Only a plain image file has its size asked; a VMDK disk with no blocks is reported as
        // empty. With 512-byte blocks, a 300-byte file gives "shorter than one block of 512 bytes
        // (300 bytes)".
        const int64_t bytes = dynamic_cast<TImageDisk*>(image.get()) != nullptr ? GetFileSizeUNC(fileName) : 0;
        if (bytes > 0)
            return refuse(
                Format("it is shorter than one block of %d bytes (%d bytes)", {image->getBlockSize(), bytes}));
        return refuse("it is empty (0 bytes)");
    }
    TDisk* disk = image.get();
    // A device node opened again is the medium in it now, which may be another than the listed disk's.
    const auto* file = dynamic_cast<const TImageDisk*>(disk);
    // Only a device node opened again is replaced; any other duplicate ID falls through to addDisk
    // below.
    if (TDisk* listed = findDiskByID(disk->getID()); listed && file && file->isDeviceNode()) {
        if (listed->getLockCount() > 0) {
            logf(LL_WARNING, "addImageDisk: %s is in use; the listed disk stays", {fileName});
            // The new disk is freed when `image` leaves scope.
            return listed;
        }
        // Prepared before the swap, so the disk that enters the list is already closed.
        prepareImage(*disk, scanPartitions);
        if (beforeReplace) beforeReplace(listed);
        logf(LL_INFO, "addImageDisk: %s replaces the listed disk of the node", {fileName});
        // The old disk comes back from replaceDisk and is freed at once; `disk` stays valid
        // because the list now owns it.
        replaceDisk(listed, image);
        return disk;
    }
    if (!addDisk(image)) {
        // The image is listed already: that disk is the medium; the new one is not kept.
        return findDiskByID(disk->getID());
    }
    // Prepared only after it is listed, so a refused duplicate is never scanned.
    prepareImage(*disk, scanPartitions);
    return disk;
}

void TDiskManager::prepareImage(TDisk& disk, bool scanPartitions) {
    if (scanPartitions) disk.scanPartitionTable();
    // Partitions make it physical; otherwise only a true answer from mountProbe makes it a file
    // system, and a false or absent probe leaves the flag as it was.
    if (disk.getPartitionCount() > 0) {
        log(LL_INFO, "image has partitions");
        disk.setPhysical(true);
    } else if (mountProbe) {
        try {
            if (mountProbe(disk)) disk.setPhysical(false);
        } catch (const std::exception& e) {
            // A throwing probe is logged and ignored, and the image stays listed.
            logf(LL_ERROR, "addImageDisk: EXCEPTION occured: %s", {e.what()});
        }
    }
    // The open the new disk was made with goes: the file is not held while the image is only listed.
    disk.close();
}

void TDiskManager::addRAIDDisk(std::unique_ptr<TDisk> raidDisk, bool scanPartitions) {
    TDisk* disk = raidDisk.get();
    logf(LL_INFO, "addRAIDDisk: %s", {disk->getName()});
    // A refused RAID disk is freed on return, and `disk` is not used after.
    if (!addDisk(raidDisk)) return;
    if (scanPartitions) disk->scanPartitionTable();
    if (disk->getPartitionCount() > 0) {
        log(LL_INFO, "RAID has partitions");
        disk->setPhysical(true);
    } else {
        // Unlike prepareImage, no mount probe is asked: no partitions always means not physical.
        disk->setPhysical(false);
    }
}

void TDiskManager::scanForDisks() {
    log(LL_INFO, "TDiskManager.scanForDisks - entered");
    // Disks first, then simulators, as in the destructor.
    clearDiskList();
    simulators.clear();
    addTestDisks();
    log(LL_INFO, "TDiskManager.scanForDisks - done");
}

void TDiskManager::addTestDisks() {
    log(LL_INFO, "scanForDisks: looking for test images (in folder specified by GVTESTROOT env var)");
    const std::string root = EnvironmentVariable("GVTESTROOT");
    if (root.empty()) return;
    const std::string imagesPath = IncludeTrailingPathDelimiter(root) + "images";
    logf(LL_INFO, "GVTESTROOT=%s, imagesPath=%s", {root, imagesPath});
    if (!DirectoryExistsUNC(imagesPath)) {
        logf(LL_ERROR, "imagesPath=%s does not exist", {imagesPath});
        return;
    }

    std::vector<std::string> images;
    // "*.?mg" matches ".img" and ".dmg" alike, in subfolders too.
    ListFilesRecursive(images, imagesPath, "*.?mg", false, false);
    std::sort(images.begin(), images.end());  // the same order on every refresh
    logf(LL_INFO, "imagesPath exists. Adding %d test images and internal simDisks.", {images.size()});
    // The test images by their file names, for the sets made of them.
    std::map<std::string, TDisk*> byName;
    for (const std::string& image : images)
        if (TDisk* disk = addImageDisk(image, scanPartitions, true)) byName[ExtractFileName(image)] = disk;
    const auto imageNamed = [&](const char* name) -> TDisk* {
        const auto found = byName.find(name);
        return found == byName.end() ? nullptr : found->second;
    };

    for (const char* name : kSparseTestImages) {
        const std::string path = IncludeTrailingPathDelimiter(imagesPath) + name;
        // Only files directly in the images folder get a sparse disk.
        if (!FileExistsUNC(path)) continue;
        std::unique_ptr<TDisk> sparse = std::make_unique<TSparseDisk>(path);
        logf(LL_INFO, "Adding sparse disk \"%s\", path=%s", {sparse->getName(), path});
        addDisk(sparse);
    }

    // The simulated sets exist only when this image was listed.
    if (TDisk* source = imageNamed("hfs_2partitions.dmg")) {
        addSimulatedRAID(source, "winraid0", TRAIDParameters::rtRAID0, 2, TRAIDParameters::prNone);
        addSimulatedRAID(source, "winraid5", TRAIDParameters::rtRAID5, 3, TRAIDParameters::prBackwardDyn);
    }

    std::unique_ptr<TDisk> simDisk = std::make_unique<TFileSystemSimDisk>();
    addDisk(simDisk);

    for (const TImageRAIDSet& set : kImageRAIDSets) {
        if (imageNamed(set.memberFiles[0]) == nullptr) continue;
        log(LL_INFO, set.foundText);
        auto raid = std::make_unique<TRAIDDisk>(set.productID);
        // Three members, with stripes of 128, and the set's own first sector and rotation.
        TRAIDParameters params(TRAIDParameters::rtRAID5, 3, set.firstSector, 128, set.parityRotation);
        for (int32_t i = 0; i < 3; ++i) raid->setMemberDisk(i, imageNamed(set.memberFiles[i]));
        raid->setRAIDParameters(params);
        raid->setRefDisk(imageNamed(set.refFile));
        raid->determineRefDiskLayout();
        // Partitions are scanned whatever the scanPartitions setting.
        addRAIDDisk(std::move(raid), true);
    }
}

void TDiskManager::addSimulatedRAID(TDisk* source, const char* productID, int32_t type, uint8_t diskCount,
                                    int32_t parityRotation) {
    // First sector 63 and stripes of 128 are fixed for every simulated set.
    auto params = std::make_unique<TRAIDParameters>(type, diskCount, 63, 128, parityRotation);
    TRAIDSimulator* simulator =
        addSimulator(std::make_unique<TRAIDSimulator>(this, std::move(params), source));
    auto raid = std::make_unique<TRAIDDisk>(productID);
    for (int32_t i = 0; i < diskCount; ++i)
        raid->setMemberDisk(i, findDiskByID(Format("%s_%.2d", {simulator->getName(), i})));
    raid->setRAIDParameters(simulator->getParams());
    addRAIDDisk(std::move(raid), true);
}
