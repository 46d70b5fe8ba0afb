/*
 * Implements the ext2/3 file and folder items. Each method casts the item's volume to a
 * TEXT2Volume, reads a fresh inode by its number and asks it for blocks, holes, data or directory
 * entries, so no inode is kept between calls. The constructor copies the owner, mode, size and
 * times once. Reads update the shortfall and sharing flags that getDataShortfall reports. Each
 * method logs the exceptions it catches and falls back to a zero, empty or false result.
 */
#include "fs/ext2/ext2_volume_item.h"

#include <exception>
#include <memory>
#include <vector>

#include "foundation/file_unc.h"
#include "foundation/logger.h"
#include "fs/ext2/ext2_inode.h"
#include "fs/ext2/ext2_volume.h"

TEXT2VolumeItem::TEXT2VolumeItem(const std::string& name, uint32_t inodeNo, bool isDir, TVolume* volume,
                                 const char* className)
    : TVolumeItem(name, isDir, volume, className), inodeNo(inodeNo) {
    kind = ItemKindEXT2;
    try {
        TEXT2Volume* v = ext2Volume();
        // Without a volume of this kind or a readable inode, the item keeps its zero defaults.
        std::unique_ptr<TEXT2Inode> inode = v != nullptr ? v->getInode(inodeNo) : nullptr;
        if (!inode) return;
        const TEXT2RawInode& i = inode->raw;
        // Entries without a file type (no filetype feature) say nothing about folders; the mode does.
        if (!v->hasFileTypes() && i.isDirectory()) setContainer(true);
        uid = i.uid;
        gid = i.gid;
        mode = i.mode;
        if (!isContainer()) {
            // A size the block map cannot reach comes from a damaged inode: the file is what the map can hold.
            const uint64_t recorded = (uint64_t{i.dirAcl} << 32) | i.size;
            const uint64_t reach = inode->addressableBytes();
            sizeCut = recorded > reach;
            size = static_cast<int64_t>(sizeCut ? reach : recorded);
            if (sizeCut)
                logf(LL_ERROR, "inode %d: its size %d passes the %d bytes its block map can address; it is read as %d "
                               "bytes",
                     {inodeNo, recorded, reach, size});
        }
        mtime = i.mtime;
        atime = i.atime;
        ctime = i.ctime;
    } catch (const Exception& e) {
        logException(e);
    } catch (const std::exception& e) {
        logf(LL_ERROR, "Create: EXCEPTION occured: %s", {e.what()});
    }
}

TEXT2VolumeItem::~TEXT2VolumeItem() = default;

TEXT2Volume* TEXT2VolumeItem::ext2Volume() const { return dynamic_cast<TEXT2Volume*>(volume); }

int64_t TEXT2VolumeItem::getFirstDataBlock() {
    // Folders have no data block to name.
    if (isContainer()) return 0;
    try {
        TEXT2Volume* v = ext2Volume();
        std::unique_ptr<TEXT2Inode> inode = v != nullptr ? v->getInode(inodeNo) : nullptr;
        uint32_t block = 0;
        // The block that holds file offset 0; when the lookup fails, the result is 0.
        if (inode && inode->getBlockByOfs(block, 0)) return block;
    } catch (const Exception& e) {
        logException(e);
    } catch (const std::exception& e) {
        logf(LL_ERROR, "getFirstDataBlock: EXCEPTION occured: %s", {e.what()});
    }
    return 0;
}

bool TEXT2VolumeItem::getHoleAt(int64_t offset, int64_t count, int64_t& length) {
    // length starts as the whole range, so every path that finds no hole reports count.
    length = count;
    if (isContainer()) return false;
    try {
        TEXT2Volume* v = ext2Volume();
        std::unique_ptr<TEXT2Inode> inode = v != nullptr ? v->getInode(inodeNo) : nullptr;
        if (inode) return inode->holeAt(offset, count, length);
    } catch (const Exception& e) {
        logException(e);
    } catch (const std::exception& e) {
        logf(LL_ERROR, "getHoleAt: EXCEPTION occured: %s", {e.what()});
    }
    // Set again because holeAt may have changed length before it threw.
    length = count;
    return false;
}

int32_t TEXT2VolumeItem::readFileAt(void* buffer, int32_t count, int64_t offset) {
    try {
        TEXT2Volume* v = ext2Volume();
        std::unique_ptr<TEXT2Inode> inode = v != nullptr ? v->getInode(inodeNo) : nullptr;
        if (!inode) return 0;
        const int64_t got = inode->readAt(buffer, count, offset);
        // Only the first shortfall is kept. A cutAt of 0 means the read's very first byte belongs
        // to a volume in use, so the data counts as overwritten rather than cut short.
        if (inode->cutAt >= 0 && shortfall_ == TDataShortfall::none)
            shortfall_ = inode->cutAt == 0 ? TDataShortfall::overwritten : TDataShortfall::endsAtDataInUse;
        // Once any read has touched bytes that a rival gives to a file, the flag stays set.
        sharedWithRival_ = sharedWithRival_ || inode->sharedWithRival;
        return static_cast<int32_t>(got);
    } catch (const Exception& e) {
        logException(e);
    } catch (const std::exception& e) {
        logf(LL_ERROR, "readFileAt: EXCEPTION occured: %s", {e.what()});
    }
    return 0;
}

bool TEXT2VolumeItem::repeatsAncestor() const {
    // Walks up only while the parents are ext2 items of this same volume; the first parent of
    // another kind or volume ends the check.
    for (const TVolumeItem* a = parent; a != nullptr; a = a->parent) {
        const auto* e = dynamic_cast<const TEXT2VolumeItem*>(a);
        if (e == nullptr || e->volume != volume) break;
        if (e->inodeNo == inodeNo) return true;
    }
    return false;
}

bool TEXT2VolumeItem::addChildren(int32_t depth) {
    if (!isContainer()) return false;
    // A folder that is already listed is not read again.
    if (children.count() > 0) return true;
    try {
        TEXT2Volume* v = ext2Volume();
        if (v == nullptr) return true;
        // A directory entry that names an ancestor's inode would otherwise make the recursive
        // listing below endless.
        if (repeatsAncestor()) {
            logf(LL_WARNING, "folder %s has the inode %d of a folder above it: no children listed", {name, inodeNo});
            return true;
        }
        std::vector<std::unique_ptr<TEXT2VolumeItem>> list;
        {
            std::unique_ptr<TEXT2Inode> inode = v->getInode(inodeNo);
            if (!inode) return true;
            inode->readDir(list);
        }
        for (auto& child : list) {
            TEXT2VolumeItem* added = child.get();
            // Ownership passes to the tree only after addChild accepts the child; a refused child
            // stays in the list's unique_ptr and is freed with it.
            if (!addChild(added)) continue;  // refused: freed with the list
            child.release();
            added->setVolume(v);
            if (depth > 0) added->addChildren(depth - 1);
        }
    } catch (const Exception& e) {
        logException(e);
    } catch (const std::exception& e) {
        logf(LL_ERROR, "addChildren: EXCEPTION occured: %s", {e.what()});
    }
    // True for any folder, even when its listing failed; false only for a non-folder.
    return true;
}

void TEXT2VolumeItem::getAttributesText(std::string& text) {
    // The ACL figure is the raw mode in decimal.
    text = Format("UID=%d GID=%d, (ACL=%d)", {uid, gid, mode});
    auto part = [&text](const char* p) { text.append(", ").append(p); };
    // The top four bits of the mode give the POSIX file type.
    switch (mode & 0xF000) {
        case 0xC000: part("socket"); break;
        case 0xA000: part("symbolic link"); break;
        case 0x8000: part("regular file"); break;
        case 0x6000: part("block device"); break;
        case 0x4000: part("directory"); break;
        case 0x2000: part("character device"); break;
        case 0x1000: part("fifo"); break;
        default: break;
    }
    if ((mode & 0x800) != 0) part("user id set");
    if ((mode & 0x400) != 0) part("group id set");
    if ((mode & 0x200) != 0) part("sticky bit set");
    static const char* const kWho[] = {"user may: ", "group may: ", "other may: "};
    for (int who = 0; who < 3; ++who) {
        // Bits 8-6 belong to the user, 5-3 to the group and 2-0 to others. For example, mode 33188
        // (octal 100644) gives user 6 (read, write) and group 4 and other 4 (read).
        const uint32_t bits = mode >> (6 - 3 * who) & 7;
        if (bits == 0) continue;
        part(kWho[who]);
        if ((bits & 4) != 0) part("read");
        if ((bits & 2) != 0) part("write");
        if ((bits & 1) != 0) part("execute");
    }
}

void TEXT2VolumeItem::PostSave(const std::string& fileName) {
    GlobalLog(LL_DEBUG, "TEXT2VolumeItem.PostSave");
    try {
        SetFileDateUnix(fileName, mtime, ctime, atime);
        SetFileACLUnix(fileName, mode);
    } catch (const Exception& e) {
        logException(e);
    }
    GlobalLog(LL_DEBUG, "TEXT2VolumeItem.PostSave: done");
}
