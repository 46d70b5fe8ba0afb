/*
 * Helpers for the HFS+ tests: seeded random bytes, a memory disk kept open while it lives, and a
 * volume mounted at a byte offset. Two oracles run The Sleuth Kit, one for the file list and one,
 * through blkls, for block allocation. HandMadeTree builds a B-tree file from a header node and
 * given nodes and attaches it, as catalog or extents overflow file, to an unmounted volume, so
 * node reads go through that volume's fork. Members are built in declaration order, so the disk
 * exists before the volume that reads it.
 */
#include "tests/fs/hfs/hfs_test_support.h"

#include <random>

#include "fs/hfs/hfs_format.h"
#include "tests/support/byte_writer.h"
#include "tests/support/test_env.h"

std::vector<uint8_t> HfsTestBytes(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(size);
    // mt19937 is deterministic, so the same seed always yields the same bytes; only the low byte
    // of each draw is kept.
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    return bytes;
}

OpenedDisk::OpenedDisk(std::vector<uint8_t> bytes, uint32_t blockSize)
    : disk_(std::make_unique<TMemoryDisk>(std::move(bytes), blockSize)) {
    disk_->open(false);
}

OpenedDisk::~OpenedDisk() { disk_->close(); }

std::unique_ptr<THFSVolume> MountHfs(TDisk* disk, int64_t offset, bool addRootItem) {
    auto volume = std::make_unique<THFSVolume>(disk, nullptr);
    volume->setDiskOffset(offset);
    volume->mount(addRootItem);
    return volume;
}

bool HfsTskFileSet(const std::string& image, OracleSet& files, int64_t sectorOffset) {
    if (!TskFileSet(image, files, {.fsType = "hfs", .sectorOffset = sectorOffset, .deleted = false})) return false;
    // The volume's own files are no items of its tree.
    for (auto it = files.begin(); it != files.end();) {
        // rfind at position 0 tests for a leading '$'; erase returns the next element, so no entry
        // is skipped.
        if (it->path.rfind('$', 0) == 0) it = files.erase(it);
        else ++it;
    }
    return true;
}

bool HfsTskFileSet(const std::vector<uint8_t>& bytes, OracleSet& files) {
    TempDir dir;
    WriteFileBytes(dir.file("volume.img"), bytes);
    return HfsTskFileSet(dir.file("volume.img"), files);
}

std::vector<bool> BlklsAllocation(const std::string& image) {
    std::string output;
    // A nonzero exit returns an empty vector, which the header documents as failure.
    if (RunProgram({"blkls", "-f", "hfs", "-l", "-a", image}, &output, false) != 0) return {};
    std::vector<bool> used;
    size_t at = 0;
    while (at < output.size()) {
        size_t end = output.find('\n', at);
        if (end == std::string::npos) end = output.size();
        const std::string line = output.substr(at, end - at);
        at = end + 1;
        const size_t bar = line.find('|');
        // Only lines with a non-empty, all-digit text before the first '|' count, so headers are
        // skipped; "17|a" marks block 17 used and "17|f" unused.
        if (bar == std::string::npos || bar == 0 || line.find_first_not_of("0123456789") != bar) continue;
        const size_t block = std::stoul(line.substr(0, bar));
        // The vector grows on demand, so blocks may come in any order and unlisted ones stay
        // false.
        if (used.size() <= block) used.resize(block + 1, false);
        used[block] = line.substr(bar + 1) == "a";
    }
    return used;
}

namespace {

std::vector<uint8_t> TreeBytes(HfsTreeHeader header, const std::vector<std::vector<uint8_t>>& nodes) {
    // The header node counts itself: three given nodes give totalNodes 4.
    header.totalNodes = static_cast<uint32_t>(nodes.size() + 1);
    header.freeNodes = 0;
    std::vector<uint8_t> bytes = HfsHeaderNode(header);
    for (const auto& n : nodes) bytes.insert(bytes.end(), n.begin(), n.end());
    return bytes;
}

}  // namespace

HandMadeTree::HandMadeTree(HfsTreeHeader header, const std::vector<std::vector<uint8_t>>& nodes, int64_t fileID)
    : disk_(TreeBytes(header, nodes)) {
    volume_ = std::make_unique<THFSVolume>(disk_.get(), nullptr);
    volume_->setAllocBlockSize(512);
    const uint32_t blocks = static_cast<uint32_t>(disk_->bytes().size() / 512);
    // One extent from block 0 over all blocks maps tree byte i to disk byte i.
    const std::vector<uint8_t> forkRecord = HfsForkRecord(disk_->bytes().size(), {{0, blocks}});
    auto fork = std::make_unique<THFSForkData>(volume_.get(), TByteView(forkRecord));
    auto tree = std::make_unique<THFSBTree>(std::move(fork), fileID == hfs::kCatalogFileID ? "CatalogFile" : "ExtentsOverflowFile",
                                            fileID);
    // The raw pointer stays valid because volume_ owns the tree afterwards.
    tree_ = tree.get();
    (fileID == hfs::kCatalogFileID ? volume_->catalogFile : volume_->extentsFile) = std::move(tree);
}

HandMadeTree::~HandMadeTree() = default;

std::unique_ptr<THFSBTreeNode> HandMadeTree::node(int64_t n) { return std::make_unique<THFSBTreeNode>(tree_, n); }

std::string HandMadeTree::keyText(const THFSBTreeNode& node, int32_t record, bool catalog) {
    // A negative or past-the-end record index, such as a failed search, gives "none".
    if (record < 0 || static_cast<size_t>(record) >= node.records.size()) return "none";
    const TKeyedRecord& r = node.records[static_cast<size_t>(record)];
    const TByteView key = node.keyOf(r);
    if (catalog) return std::to_string(key.be32(0)) + ":" + hfsUniStrToUTF8(key.sub(4), r.keyLength);
    // Extents keys hold forkType at byte 0, fileID at 2 and startBlock at 6, giving text such as
    // "18:0:16".
    return std::to_string(key.be32(2)) + ":" + std::to_string(key.u8(0)) + ":" + std::to_string(key.be32(6));
}
