/*
 * Builds a fake machine's block-device view inside one temporary folder, which roots() hands to
 * the device layer as its sysfs, dev and mountinfo roots. sysfsDirs_ maps every device and
 * partition name to its sysfs folder. addPartition, setReadOnly, setSize, sysfsDir and
 * removeDevice look names up there, so a device must be added before its partitions and before any
 * device built on it. Partition folders sit inside their device's folder, and removeDevice finds
 * them that way. The mount table is kept as lines in mountLines_, and the whole mountinfo file is
 * rewritten after each change.
 */
#include "tests/support/fake_block_devices.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

FakeBlockDeviceTree::FakeBlockDeviceTree() {
    fs::create_directories(dir_.path() + "/sys/block");
    fs::create_directories(dir_.path() + "/dev/disk/by-label");
    fs::create_directories(dir_.path() + "/proc/self");
    // Written at once so that the mount table exists, holding only the proc line, before any
    // addMount.
    writeMountInfo();
}

void FakeBlockDeviceTree::writeFile(const std::string& path, const std::string& text) {
    // Creating the parents lets callers write nested files such as queue/logical_block_size or
    // dm/name without making their folders first.
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

void FakeBlockDeviceTree::makeNode(const std::string& name, int64_t size) {
    const std::string path = nodePath(name);
    { std::ofstream create(path, std::ios::binary); }
    // The node is created empty, then truncate extends it to the full size without writing data,
    // so a 512 MiB device costs almost no disk space. A failure throws std::runtime_error.
    if (::truncate(path.c_str(), size) != 0) throw std::runtime_error("truncate " + path);
}

void FakeBlockDeviceTree::addDevice(const Device& d) {
    const std::string dir = dir_.path() + "/sys/block/" + d.name_;
    sysfsDirs_[d.name_] = dir;
    fs::create_directories(dir + "/holders");
    fs::create_directories(dir + "/slaves");
    // sysfs gives sizes in 512-byte sectors whatever the logical block size, so 512 MiB becomes
    // 1048576. A remainder below 512 bytes is dropped.
    writeFile(dir + "/size", std::to_string(d.size_ / 512) + "\n");
    writeFile(dir + "/ro", "0\n");
    if (!d.devNumber_.empty()) writeFile(dir + "/dev", d.devNumber_ + "\n");
    if (d.diskSeq_ != 0) writeFile(dir + "/diskseq", std::to_string(d.diskSeq_) + "\n");
    if (d.logical_) writeFile(dir + "/queue/logical_block_size", std::to_string(d.logical_) + "\n");
    if (d.physical_) writeFile(dir + "/queue/physical_block_size", std::to_string(d.physical_) + "\n");
    // removable_ defaults to 0, so this file is written unless removable(-1) asked to leave it
    // out.
    if (d.removable_ >= 0) writeFile(dir + "/removable", std::to_string(d.removable_) + "\n");
    if (d.deviceFolder_) {
        fs::create_directories(dir + "/device");
        if (!d.model_.empty()) writeFile(dir + "/device/model", d.model_ + "\n");
        if (!d.vendor_.empty()) writeFile(dir + "/device/vendor", d.vendor_ + "\n");
        if (d.scsiType_ >= 0) writeFile(dir + "/device/type", std::to_string(d.scsiType_) + "\n");
    }
    if (!d.dmName_.empty()) writeFile(dir + "/dm/name", d.dmName_ + "\n");
    if (d.md_) fs::create_directories(dir + "/md");
    if (d.loop_) {
        fs::create_directories(dir + "/loop");
        if (!d.backingFile_.empty()) {
            writeFile(dir + "/loop/backing_file", d.backingFile_ + "\n");
            // The offset file is written only together with a backing file; a loop with an empty
            // backing file gets just an empty loop folder.
            writeFile(dir + "/loop/offset", std::to_string(d.loopOffset_) + "\n");
        }
    }
    // Each member gets a slaves entry here and this device in its own holders folder. Members may
    // be partitions as well as devices, but they must already be in sysfsDirs_, or
    // std::runtime_error is thrown.
    for (const std::string& member : d.members_) {
        writeFile(dir + "/slaves/" + member, "");
        auto it = sysfsDirs_.find(member);
        if (it == sysfsDirs_.end()) throw std::runtime_error("unknown member " + member);
        writeFile(it->second + "/holders/" + d.name_, "");
    }
    // A nodeSize_ of -1 makes the node match the device size; a smaller nodeSize gives a node
    // shorter than sysfs reports.
    if (d.node_) makeNode(d.name_, d.nodeSize_ >= 0 ? d.nodeSize_ : d.size_);
}

void FakeBlockDeviceTree::addPartition(const std::string& device, const std::string& name, uint32_t number,
                                       int64_t start, int64_t size, const std::string& devNumber, bool node) {
    // at() throws std::out_of_range for a device not yet added.
    const std::string dir = sysfsDirs_.at(device) + "/" + name;
    sysfsDirs_[name] = dir;
    fs::create_directories(dir + "/holders");
    writeFile(dir + "/partition", std::to_string(number) + "\n");
    // Both start and size go in as 512-byte sectors, so a start of 1 MiB becomes 2048.
    writeFile(dir + "/start", std::to_string(start / 512) + "\n");
    writeFile(dir + "/size", std::to_string(size / 512) + "\n");
    writeFile(dir + "/dev", devNumber + "\n");
    writeFile(dir + "/ro", "0\n");
    if (node) makeNode(name, size);
}

void FakeBlockDeviceTree::addPartitionedLoop(int index, int partitions, const std::string& backingFolder) {
    const std::string loop = "loop" + std::to_string(index);
    constexpr int64_t kMiB = 1 << 20;
    // Example: index 2 with 3 partitions gives loop2 of 4 MiB, number 7:2, backing
    // "/snaps/p2.img". It also gives loop2p1 to loop2p3 at 1, 2 and 3 MiB, each 1 MiB long,
    // numbered 259:7, 259:8 and 259:9.
    addDevice(Device(loop, (partitions + 1) * kMiB, "7:" + std::to_string(index))
                  .loop(backingFolder + "/p" + std::to_string(index) + ".img"));
    for (int n = 1; n <= partitions; ++n)
        addPartition(loop, loop + "p" + std::to_string(n), static_cast<uint32_t>(n), n * kMiB, kMiB,
                     "259:" + std::to_string(index * partitions + n));
}

void FakeBlockDeviceTree::setReadOnly(const std::string& name, bool readOnly) {
    // Only the sysfs file changes; the node keeps taking writes.
    writeFile(sysfsDirs_.at(name) + "/ro", readOnly ? "1\n" : "0\n");
}

void FakeBlockDeviceTree::setSize(const std::string& name, int64_t size) {
    writeFile(sysfsDirs_.at(name) + "/size", std::to_string(size / 512) + "\n");
}

void FakeBlockDeviceTree::addLabel(const std::string& label, const std::string& device) {
    // The relative target climbs from dev/disk/by-label to dev, so the link resolves inside the
    // temporary tree. std::filesystem throws if the label already exists.
    fs::create_symlink("../../" + device, dir_.path() + "/dev/disk/by-label/" + label);
}

void FakeBlockDeviceTree::addMount(const std::string& devNumber, const std::string& mountPoint,
                                   const std::string& fsType, const std::string& source,
                                   const std::string& root, const std::string& superOptions) {
    // Example: the first addMount("8:1", "/mnt", "ext4", "/dev/sda1") adds "1000000 1 8:1 / /mnt
    // rw,relatime shared:1000000 - ext4 /dev/sda1 rw". The id also serves as the shared peer-group
    // number and grows by one per mount.
    const int id = nextMountId_++;
    mountLines_.push_back(std::to_string(id) + " 1 " + devNumber + " " + root + " " + mountPoint +
                          " rw,relatime shared:" + std::to_string(id) + " - " + fsType + " " + source + " " +
                          superOptions);
    writeMountInfo();
}

void FakeBlockDeviceTree::addBtrfs(const std::string& uuid, const std::vector<std::string>& members) {
    for (const std::string& member : members)
        std::filesystem::create_directories(dir_.path() + "/sys/fs/btrfs/" + uuid + "/devices/" + member);
}

void FakeBlockDeviceTree::clearMounts() {
    mountLines_.clear();
    writeMountInfo();
}

void FakeBlockDeviceTree::writeMountInfo() {
    // The proc line always comes first and survives clearMounts.
    std::string text = "22 1 0:21 / /proc rw,relatime - proc proc rw\n";
    for (const std::string& line : mountLines_) text += line + "\n";
    writeFile(dir_.path() + "/proc/self/mountinfo", text);
}

void FakeBlockDeviceTree::removeNode(const std::string& name) {
    fs::remove(nodePath(name));
}

void FakeBlockDeviceTree::removeDevice(const std::string& name) {
    // Taken as a copy because the loop below erases the map entry it came from.
    const std::string dir = sysfsDirs_.at(name);
    for (auto it = sysfsDirs_.begin(); it != sysfsDirs_.end();) {
        // The device's folder and those inside it ("loop2" and "loop2/loop2p1", not "loop24").
        if (it->second == dir || it->second.rfind(dir + "/", 0) == 0) {
            // Removing a node that was never made (noNode) just returns false.
            fs::remove(nodePath(it->first));
            it = sysfsDirs_.erase(it);
        } else {
            ++it;
        }
    }
    // Removes the device folder together with the partition folders nested in it.
    fs::remove_all(dir);
}

std::vector<uint8_t> FakeBlockDeviceTree::nodeBytes(const std::string& name, int64_t offset,
                                                    size_t size) const {
    // The buffer is cut to what was actually read, so a read running past the node's end returns
    // only the bytes up to it. A missing node gives an empty vector.
    std::vector<uint8_t> bytes(size);
    std::ifstream in(nodePath(name), std::ios::binary);
    in.seekg(offset);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
}

void FakeBlockDeviceTree::writeNode(const std::string& name, int64_t offset,
                                    const std::vector<uint8_t>& bytes) {
    // Opening with both in and out keeps the existing bytes, which out alone would discard. A
    // missing node is not created, so nothing is written; a write past the end lengthens the file.
    std::fstream out(nodePath(name), std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(offset);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

BlockDeviceRoots FakeBlockDeviceTree::roots() const {
    BlockDeviceRoots roots;
    roots.sysfs = dir_.path() + "/sys";
    roots.dev = dir_.path() + "/dev";
    roots.mountInfo = dir_.path() + "/proc/self/mountinfo";
    return roots;
}
