/*
 * Mounts an ISO 9660 volume by walking the descriptor set of the disk's current session and then,
 * on request, makes a root folder item from the root directory that the walk kept. walkDescriptors
 * fills the public fields (name, root extent and size, Joliet flag, descriptor offsets and decoded
 * fields) that mount and addMetadataRanges read afterwards. addMetadataRanges therefore adds only
 * the descriptors a mount has already found. An exception during mount is logged and turns into a
 * failed mount with the success flag cleared.
 */
#include "fs/iso/iso_volume.h"

#include <algorithm>
#include <exception>
#include <string>

#include "disk/disk.h"
#include "foundation/logger.h"
#include "foundation/range_collection.h"
#include "fs/iso/iso_volume_item.h"

namespace {

// The text without its trailing characters below 0x21 (blanks and zero bytes).
std::string trimTrailing(std::string text) {
    while (!text.empty() && static_cast<uint8_t>(text.back()) < 0x21) text.pop_back();
    return text;
}

// The bytes are dumped only when a logger exists and debug output is on, so a walk without debug
// logging does no dumping.
void logData(const char* title, TByteView bytes) {
    if (TLogger* logger = GetLogger(); logger != nullptr && TBaseObject::wouldLog(LL_DEBUG))
        logger->logData(title, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

}  // namespace

TISOVolume::TISOVolume(TDisk* disk, TGeneralParams* params, const char* className)
    : TVolume(disk, params, className) {
    volumeKind = VolumeKindISO;
}

TISOVolume::~TISOVolume() = default;

bool TISOVolume::isAllocationBlockUsed(int64_t /*blockNo*/) { return true; }

bool TISOVolume::mount(bool addRootItem) {
    bool result = false;
    try {
        // The base mount's result is not used: success depends only on the descriptor walk.
        TVolume::mount(addRootItem);
        log(LL_DEBUG, "mount");
        result = walkDescriptors();
        if (result) {
            logf(LL_DEBUG, "volume name: %s", {name});
            // Set only after a successful walk; the allocation block is one descriptor's size.
            setAllocBlockSize(static_cast<int32_t>(ISODescriptorSize));
            if (addRootItem) {
                // An existing root item is kept and only warned about, and no second root is made.
                if (rootItem != nullptr) {
                    logf(LL_WARNING, "rootitem is already assigned! (volume name: %s)", {name});
                } else {
                    TISOVolumeItem* root = TISOVolumeItem::CreateDir(this, rootSize, rootExtent);
                    // Children inherit this decoding through addChildren, so the choice here
                    // governs how every name in the listed tree reads.
                    root->names = jolietTree ? TISONames::Utf16 : TISONames::ByFirstByte;
                    setRootItem(root);
                }
            }
        }
    } catch (const std::exception& e) {
        logf(LL_ERROR, "mount: EXCEPTION occured: %s", {e.what()});
        result = false;
    }
    // Reached on every path, including after an exception, so the flag always matches the returned
    // result.
    setFlag(static_cast<int32_t>(flag_mountSuccess), result);
    return result;
}

// Descriptor n of the set lies at the session offset + n ISO blocks. The walk ends at the set terminator, at
// the first supplementary descriptor, after block 99, or (the mount failing) at a block that cannot be read or
// lacks "CD001". The root comes from the last primary or supplementary descriptor processed.
bool TISOVolume::walkDescriptors() {
    if (disk == nullptr) {
        log(LL_ERROR, "read - error: no disk assigned!");
        return false;
    }
    // Descriptor n lies at sessionOfs + n * ISOBlockSize.
    const int64_t sessionOfs = disk->getSessionOffset();
    bool primaryFound = false;
    for (int64_t n = ISOFirstDescriptorBlock; n <= LastDescriptorBlock; ++n) {
        int64_t ofs;
        // An offset that would overflow is handled like an unreadable block: the walk ends and the
        // mount fails.
        if (__builtin_add_overflow(sessionOfs, n * ISOBlockSize, &ofs) ||
            !read(static_cast<int32_t>(ISODescriptorSize), descriptor.data(), ofs)) {
            log(LL_ERROR, "error reading ISO volume descriptor");
            return false;
        }
        const TByteView d(descriptor);
        // A block without the standard identifier fails the whole mount, even when a primary
        // descriptor was already found before it.
        if (!HasISOStandardId(d)) {
            logData("standard id", d.sub(1, 5));
            if (wouldLog(LL_DEBUG)) logf(LL_DEBUG, "block %d: not an ISO volume!", {n});
            return false;
        }
        const uint8_t type = d.u8(0);
        if (wouldLog(LL_DEBUG))
            logf(LL_DEBUG, "ISO volume descriptor at block %d - type=%d, version=%d", {n, type, d.u8(6)});
        // The terminator ends the walk; success then depends only on whether a primary came before
        // it.
        if (type == ISODescTerminator) break;
        // Any other descriptor type is skipped without touching the kept fields.
        if (type != ISODescPrimary && type != ISODescSupplementary) continue;

        // Each primary or supplementary descriptor overwrites the space size and root, so the last
        // one processed decides them.
        const TISODescriptorInfo info = DecodeISODescriptor(d);
        logDescriptor(info);
        spaceSize = info.spaceSize;
        rootExtent = info.rootExtent;
        rootSize = info.rootSize;
        if (wouldLog(LL_DEBUG)) {
            logf(LL_DEBUG, "root block: %d", {rootExtent});
            logf(LL_DEBUG, "root size:  %d", {rootSize});
        }
        if (type == ISODescPrimary) {
            primaryOfs = ofs;
            primaryInfo = info;
            jolietTree = false;
            log(LL_DEBUG, "this is a primary volume desriptor");
            // The volume identifier, bytes 40 to 71, without trailing blanks and zero bytes.
            name = trimTrailing(d.text(40, 32));
            primaryFound = true;
            log(LL_DEBUG, "----------------------------------------------------------------------------");
            continue;
        }
        // The first supplementary descriptor always ends the walk, Joliet or not; a non-Joliet one
        // still replaces the root but leaves the primary's name and jolietTree false.
        suppOfs = ofs;
        suppInfo = info;
        log(LL_DEBUG, "this is a supplementary volume desriptor");
        logData("escape sequences", d.sub(88, 32));
        jolietTree = info.jolietLevel > 0;
        if (jolietTree) {
            logf(LL_DEBUG, "UCS-2, Level: %d", {info.jolietLevel});
            // Joliet writers pad the identifier with blanks; the name is the identifier without them.
            name = trimTrailing(d.utf16be(40, 16));
        }
        break;
    }
    // For example, a set whose first descriptor is supplementary ends at that descriptor without a
    // primary and fails here.
    if (!primaryFound) {
        log(LL_ERROR, "no primary descriptor found");
        return false;
    }
    return true;
}

// Fields not held in info are read from the raw descriptor, so this must run while descriptor
// still holds the block that info was decoded from.
void TISOVolume::logDescriptor(const TISODescriptorInfo& info) const {
    if (!wouldLog(LL_DEBUG)) return;
    const TByteView d(descriptor);
    log(LL_DEBUG, "-------------prim/suppl descriptor data-----------------------------------");
    logData("system id", d.sub(8, 32));
    logData("volume id", d.sub(40, 32));
    logf(LL_DEBUG, "volume space size (blocks): %d", {info.spaceSize});
    logf(LL_DEBUG, "volume set size (count): %d", {d.le16(120)});
    logf(LL_DEBUG, "volume sequence number (index): %d", {d.le16(124)});
    logf(LL_DEBUG, "logical block size (bytes): %d", {d.le16(128)});
    logf(LL_DEBUG, "path table size (bytes): %d", {info.pathTableSizeLE});
    logf(LL_DEBUG, "location of occurrence of type L path table (block): %d", {info.lTable});
    logf(LL_DEBUG, "location of optional occurrence of type L path table (block): %d", {info.lTableOpt});
    logf(LL_DEBUG, "location of occurrence of type M path table (block): %d", {info.mTable});
    logf(LL_DEBUG, "location of optional occurrence of type M path table (block): %d", {info.mTableOpt});
    logData("root directory record", d.sub(156, 34));
    logf(LL_DEBUG, "file structure version: %d", {d.u8(881)});
}

bool TISOVolume::addMetadataRanges(TRangeCollection* ranges) {
    // Without a disk or a usable disk block size nothing is added.
    if (ranges == nullptr || disk == nullptr || disk->getBlockSize() <= 0) return false;
    const int64_t bs = disk->getBlockSize();
    // The disk blocks that hold bytes bytes from volume byte offset ofs on (at least the block of ofs).
    auto addBytes = [&](int64_t ofs, int64_t bytes) {
        // A length of zero or less still covers the block holding ofs; e.g. bs 512, ofs 32768,
        // bytes 2048 gives last 34815 and disk blocks 64 to 67.
        const int64_t last = ofs + std::max<int64_t>(bytes, 1) - 1;
        ranges->addRange(this, ofs / bs, last / bs);
    };
    // The whole ISO blocks that hold bytes bytes from ISO block isoBlock on (at least that block).
    auto add = [&](int64_t isoBlock, int64_t bytes) {
        // Rounded up to whole ISO blocks and never fewer than one, so an empty path table or root
        // still claims its block.
        const int64_t isoBlocks = std::max<int64_t>((bytes + ISOBlockSize - 1) / ISOBlockSize, 1);
        addBytes(isoBlock * ISOBlockSize, isoBlocks * ISOBlockSize);
    };
    auto addDescriptor = [&](int64_t ofs, const TISODescriptorInfo& info) {
        addBytes(ofs, ISODescriptorSize);
        // A table location of 0 means absent; type L tables use the little-endian size, type M
        // tables the big-endian one.
        for (uint32_t table : {info.lTable, info.lTableOpt})
            if (table > 0) add(table, info.pathTableSizeLE);
        for (uint32_t table : {info.mTable, info.mTableOpt})
            if (table > 0) add(table, info.pathTableSizeBE);
        if (info.rootExtent > 0) add(info.rootExtent, info.rootSize);
    };
    // Offsets still at -1 mean the walk never reached that descriptor, and it adds nothing.
    if (primaryOfs != -1) addDescriptor(primaryOfs, primaryInfo);
    if (suppOfs != -1) addDescriptor(suppOfs, suppInfo);
    return false;
}
