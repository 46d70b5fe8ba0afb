#include "fs/ext2/ext2_volume.h"

// What an ext2/3 volume tells of itself when it is judged against a volume of another kind over its bytes
// (engine/volume_age.h): the blocks its entries give to files and folders, its own structures that still read as
// its own, and its demotion when it is found the older.

#include <algorithm>
#include <array>
#include <vector>

#include "foundation/byte_view.h"
#include "foundation/logger.h"
#include "fs/ext2/ext2_block_group.h"
#include "fs/ext2/ext2_inode.h"
#include "fs/ext2/ext2_volume_item.h"

namespace {

// The inode of an ext3 volume's journal.
constexpr uint32_t kJournalInode = 8;

}  // namespace

bool TEXT2Volume::entriesGiveAnyOf(int64_t from, int64_t to) { return given(from, to, false); }

bool TEXT2Volume::entriesGiveToAFile(int64_t from, int64_t to) { return given(from, to, true); }

bool TEXT2Volume::given(int64_t from, int64_t to, bool toFiles) {
    // A volume read without a tree (a partition's, mounted alone) knows its entries by their blocks alone.
    if (rootItem == nullptr) return TVolume::entriesGiveAnyOf(from, to);
    const int64_t bs = blockSize();
    if (bs <= 0 || to <= diskOffset || to <= from) return false;
    if (!givenBuilt_) indexGiven();
    return (toFiles ? givenToFiles_ : given_)
        .holdsAnyOf(std::max<int64_t>(0, from - diskOffset) / bs, (to - 1 - diskOffset) / bs);
}

std::shared_ptr<const TPresentVolumes> TEXT2Volume::volumesInUse() {
    return presentVolumes ? presentVolumes : TVolume::volumesInUse();
}

bool TEXT2Volume::rivalGivesToAFileAt(int64_t offset, int64_t count) {
    return rivalGivesToAFile(diskOffset, diskOffset + int64_t{blockCount} * blockSize(), diskOffset + offset,
                             diskOffset + offset + count);
}

void TEXT2Volume::indexGiven() {
    givenBuilt_ = true;
    // The inodes the entries of the tree name (the root folder's among them), each once; folders are loaded as needed.
    std::vector<uint32_t> inodes{ext2::RootInode};
    auto visit = [&](TVolumeItem* item, bool& /*stop*/, bool& /*hit*/) {
        if (const auto* e = dynamic_cast<const TEXT2VolumeItem*>(item); e != nullptr && e->inodeNo != 0)
            inodes.push_back(e->inodeNo);
    };
    bool hit = false;
    rootItem->forEachChild(visit, false, hit, 0, true);
    std::sort(inodes.begin(), inodes.end());
    inodes.erase(std::unique(inodes.begin(), inodes.end()), inodes.end());
    // An ext3 journal is a file of the volume's own, which no entry names: its blocks are given to a file as well.
    if (!std::binary_search(inodes.begin(), inodes.end(), kJournalInode)) inodes.push_back(kJournalInode);
    const int64_t bs = blockSize();
    for (const uint32_t n : inodes) {
        std::unique_ptr<TEXT2Inode> inode = getInode(n);
        if (!inode || inode->raw.holdsNoBlockNumbers(blockSize())) continue;
        const bool journal = n == kJournalInode;
        if (journal && (inode->raw.fileType() != ext2::ModeRegular || inode->raw.linksCount == 0)) continue;
        const bool file = !inode->raw.isDirectory();
        const auto add = [&](int64_t first, int64_t last) {
            if (!journal) given_.add(first, last);
            if (file) givenToFiles_.add(first, last);
        };
        const uint64_t blocks = (std::min(inode->dataSize(), inode->addressableBytes()) + bs - 1) / bs;
        // One run while the blocks follow each other; holes pass over the blocks their zero pointer leaves out.
        int64_t first = -1, last = -1;
        for (uint64_t index = 0; index < blocks;) {
            uint32_t block = 0;
            uint64_t hole = 1;
            const TEXT2Inode::Mapping m = inode->mapBlock(index, block, &hole);
            if (m == TEXT2Inode::Mapping::Unmapped) break;
            if (m == TEXT2Inode::Mapping::Hole) {
                index += std::max<uint64_t>(hole, 1);
                continue;
            }
            if (block != last + 1) {
                add(first, last);
                first = block;
            }
            last = block;
            ++index;
        }
        add(first, last);
    }
    given_.finish();
    givenToFiles_.finish();
}

std::vector<TVolumeStructure> TEXT2Volume::ownStructures() {
    std::vector<TVolumeStructure> out;
    const int64_t bs = blockSize();
    if (!hasFlag(flag_mountSuccess) || bs <= 0) return out;
    TEXT2BlockGroup* first = getBlockGroup(0);
    const TEXT2GroupDescriptor own = first != nullptr ? first->descriptor : TEXT2GroupDescriptor{};
    std::array<uint8_t, ext2::SuperblockSize> sb{};
    std::array<uint8_t, ext2::GroupDescriptorSize> desc{};
    for (uint32_t g = 0; g < groupCount; ++g) {
        if (!hasSuperblockCopy(g)) continue;
        // The superblock copy of the group: its magic, its own group's number and the volume's block count.
        const int64_t at = static_cast<int64_t>(groupSuperblockOffset(g));
        TEXT2SuperblockFields fields;
        if (readData(sb.data(), sb.size(), at) && TEXT2SuperblockFields::decode(TByteView(sb), fields) &&
            fields.magic == ext2::SuperMagic && fields.blockGroupNr == g && fields.blocksCount == blockCount)
            out.push_back({diskOffset + at, "superblock of group " + std::to_string(g)});
        // The descriptor table behind it, whose first descriptor is the volume's.
        const int64_t table = (at / bs + 1) * bs;
        if (first != nullptr && readData(desc.data(), desc.size(), table)) {
            const TEXT2GroupDescriptor d = TEXT2GroupDescriptor::decode(TByteView(desc), 0);
            if (d.blockBitmap == own.blockBitmap && d.inodeBitmap == own.inodeBitmap && d.inodeTable == own.inodeTable)
                out.push_back({diskOffset + table, "descriptor table of group " + std::to_string(g)});
        }
    }
    // The root folder's first block: "." and ".." name the root inode.
    std::unique_ptr<TEXT2Inode> root = getInode(ext2::RootInode);
    uint32_t block = 0;
    std::vector<uint8_t> data(static_cast<size_t>(bs));
    if (root && root->mapBlock(0, block) == TEXT2Inode::Mapping::Block &&
        readData(data.data(), bs, int64_t{block} * bs)) {
        const TByteView view(data);
        const TEXT2DirEntryHeader dot = TEXT2DirEntryHeader::decode(view.sub(0, ext2::DirEntryHeaderSize));
        const TEXT2DirEntryHeader dotdot = TEXT2DirEntryHeader::decode(view.sub(dot.recLen, ext2::DirEntryHeaderSize));
        if (dot.inode == ext2::RootInode && dot.nameLen == 1 && view.matches(8, ".") &&
            dotdot.inode == ext2::RootInode && dotdot.nameLen == 2 && view.matches(dot.recLen + 8, ".."))
            out.push_back({diskOffset + int64_t{block} * bs, "root folder"});
    }
    return out;
}

void TEXT2Volume::demoteUnder(const std::shared_ptr<const TPresentVolumes>& present) {
    presentVolumes = present;
    TVolume::demoteUnder(present);
}
