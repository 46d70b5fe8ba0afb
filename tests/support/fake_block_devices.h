#pragma once
// FakeBlockDeviceTree: a machine's block devices as plain files under one temporary folder: a sysfs tree
// (sys/block), device nodes (dev/<name>: sparse files standing in for the devices, so reads and writes
// work), volume labels (dev/disk/by-label) and a mount table (proc/self/mountinfo). roots() points the
// device layer at it.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/block_devices.h"
#include "tests/support/test_env.h"

class FakeBlockDeviceTree {
  public:
    // A whole device, described with chained settings:
    //   Device("sda", 512 * MiB, "8:0").sectors(512, 4096).product("Samsung SSD", "ATA")
    class Device {
      public:
        Device(std::string name, int64_t size, std::string devNumber)
            : name_(std::move(name)), size_(size), devNumber_(std::move(devNumber)) {}
        // queue/logical_block_size and physical_block_size; 0 leaves a file out.
        Device& sectors(uint32_t logical, uint32_t physical) {
            return logical_ = logical, physical_ = physical, *this;
        }
        // The "removable" file; -1 leaves it out.
        Device& removable(int value) { return removable_ = value, *this; }
        // device/model and device/vendor, written as given (blanks and all).
        Device& product(std::string model, std::string vendor = "") {
            return model_ = std::move(model), vendor_ = std::move(vendor), *this;
        }
        // device/type: 0 disk, 5 CD/DVD.
        Device& scsiType(int type) { return scsiType_ = type, *this; }
        // No "device" folder (virtual devices).
        Device& noDeviceFolder() { return deviceFolder_ = false, *this; }
        Device& deviceMapper(std::string dmName) { return dmName_ = std::move(dmName), noDeviceFolder(); }
        Device& softRaid() { return md_ = true, noDeviceFolder(); }
        // A loop device, attached to backingFile unless it is empty (the name as sysfs gives it, " (deleted)"
        // and all), presenting its bytes from offset on.
        Device& loop(std::string backingFile, int64_t offset = 0) {
            return loop_ = true, backingFile_ = std::move(backingFile), loopOffset_ = offset,
                   noDeviceFolder();
        }
        // The devices it is built on (sysfs "slaves"); each gets this device among its holders.
        Device& builtOn(std::vector<std::string> members) { return members_ = std::move(members), *this; }
        Device& noNode() { return node_ = false, *this; }
        // The device node holds fewer bytes than the device says it has.
        Device& nodeSize(int64_t size) { return nodeSize_ = size, *this; }
        // The kernel's media sequence number ("diskseq"); 0 leaves the file out (a kernel that gives none).
        Device& diskSeq(uint64_t sequence) { return diskSeq_ = sequence, *this; }

      private:
        friend class FakeBlockDeviceTree;
        std::string name_;
        int64_t size_;
        std::string devNumber_;
        uint32_t logical_ = 512;
        uint32_t physical_ = 512;
        int removable_ = 0;
        bool deviceFolder_ = true;
        std::string model_;
        std::string vendor_;
        int scsiType_ = -1;
        std::string dmName_;
        bool md_ = false;
        bool loop_ = false;
        std::string backingFile_;
        int64_t loopOffset_ = 0;
        std::vector<std::string> members_;
        bool node_ = true;
        int64_t nodeSize_ = -1;
        uint64_t diskSeq_ = 0;
    };

    FakeBlockDeviceTree();

    void addDevice(const Device& device);
    // A partition of a device: start and size in bytes.
    void addPartition(const std::string& device, const std::string& name, uint32_t number, int64_t start,
                      int64_t size, const std::string& devNumber, bool node = true);
    // A loop device "loop<index>" (major 7) attached to "<backingFolder>/p<index>.img", with partitions of 1
    // MiB at 1 MiB, 2 MiB, ... (numbered 259:<index * partitions + n>): the kind a package manager mounts by
    // the tens.
    void addPartitionedLoop(int index, int partitions, const std::string& backingFolder = "/snaps");
    // The "ro" file of a device or partition: the system holds it read-only (a locked memory card). The
    // device node itself stays writable, so a write that gets through shows in its bytes.
    void setReadOnly(const std::string& name, bool readOnly);
    // The size sysfs gives of a device or partition (another medium in the reader); the node stays as it is.
    void setSize(const std::string& name, int64_t size);
    // The sysfs folder of a device or partition.
    std::string sysfsDir(const std::string& name) const { return sysfsDirs_.at(name); }
    void addLabel(const std::string& label, const std::string& device);
    // superOptions: the file system's own options ("rw,lowerdir=/a,upperdir=/u,workdir=/w" for an overlay).
    void addMount(const std::string& devNumber, const std::string& mountPoint, const std::string& fsType,
                  const std::string& source, const std::string& root = "/", const std::string& superOptions = "rw");
    // A btrfs made of the devices (sys/fs/btrfs/<uuid>/devices).
    void addBtrfs(const std::string& uuid, const std::vector<std::string>& members);
    void clearMounts();
    void removeNode(const std::string& name);
    // The device goes from the machine, with its partitions and their nodes (a card pulled out).
    void removeDevice(const std::string& name);

    std::string nodePath(const std::string& name) const { return dir_.path() + "/dev/" + name; }
    // The bytes of a device node.
    std::vector<uint8_t> nodeBytes(const std::string& name, int64_t offset, size_t size) const;
    void writeNode(const std::string& name, int64_t offset, const std::vector<uint8_t>& bytes);
    BlockDeviceRoots roots() const;

  private:
    void writeFile(const std::string& path, const std::string& text);
    void makeNode(const std::string& name, int64_t size);
    void writeMountInfo();

    TempDir dir_;
    std::map<std::string, std::string> sysfsDirs_;
    std::vector<std::string> mountLines_;
    // Far above the ids of the machine's own mounts, which the system gives a real path.
    int nextMountId_ = 1000000;
};
