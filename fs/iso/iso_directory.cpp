// The directory reading of the ISO reader: TISOAnalyser::parseDir and TISOAnalyser::isDirectoryStart, which
// the items (listing a folder) and the analyser (a directory found anywhere) share.

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "disk/disk.h"
#include "foundation/logger.h"
#include "fs/iso/iso_analyser.h"
#include "fs/iso/iso_volume_item.h"

namespace {

// Whether the record at pos is a directory record with one of the two names of a self (kind 0) or parent
// (kind 1) entry: one byte kind, or the two bytes 0, kind. Its extent goes out.
bool isDotRecord(TByteView v, uint64_t pos, uint8_t kind, uint64_t limit, int64_t& extent) {
    extent = v.le32(pos + ISORecExtent);
    if (v.le32(pos + ISORecExtent) != v.be32(pos + ISORecExtent + 4)) return false;
    if (v.le32(pos + ISORecDataLength) != v.be32(pos + ISORecDataLength + 4)) return false;
    if (kind == 0) {
        const uint8_t len = v.u8(pos);
        if (len == 0 || len >= limit) return false;
    }
    if ((v.u8(pos + ISORecFlags) & ISOFlagDirectory) == 0) return false;
    const uint8_t n = v.u8(pos + ISORecNameLength);
    if (n == 1) return v.u8(pos + ISORecName) == kind;
    return n == 2 && v.u8(pos + ISORecName) == 0 && v.u8(pos + ISORecName + 1) == kind;
}

// Reads the window at the disk byte offset: 2 ISO blocks, or what of them lies on the disk (the rest zeroed).
// valid gets the number of bytes read. False when nothing of it lies on the disk or the read fails.
bool readWindow(TDisk* disk, std::vector<uint8_t>& window, int64_t ofs, uint64_t& valid) {
    const int64_t total = disk->getSize();
    if (ofs < 0 || ofs >= total) return false;
    valid = static_cast<uint64_t>(std::min<int64_t>(static_cast<int64_t>(window.size()), total - ofs));
    std::memset(window.data(), 0, window.size());
    return disk->read(static_cast<uint32_t>(valid), window.data(), ofs);
}

// Continuation areas a record's Rock Ridge entries are followed through: a name of up to 255 bytes needs one.
constexpr int kMaxContinuations = 8;

// The record's Rock Ridge entries (rr), read on in the continuation areas they name where the volume's start on
// the disk is known.
void readRockRidge(TDisk* disk, TByteView v, uint64_t pos, const TISODirRecord& record, int64_t volumeStart,
                   TISORockRidge& rr) {
    DecodeISOSystemUse(ISOSystemUseArea(v, pos, record), rr);
    std::vector<uint8_t> area;
    for (int hop = 0; hop < kMaxContinuations && rr.next.length > 0 && volumeStart >= 0; ++hop) {
        const TISOContinuation ce = rr.next;
        // An area lies within its block.
        if (ce.offset >= ISOBlockSize || ce.length > ISOBlockSize - ce.offset) break;
        const int64_t at = volumeStart + int64_t{ce.block} * ISOBlockSize + ce.offset;
        if (at < 0 || at > disk->getSize() - ce.length) break;
        area.resize(ce.length);
        if (!disk->read(ce.length, area.data(), at)) break;
        DecodeISOSystemUse(TByteView(area.data(), area.size()), rr);
    }
}

}  // namespace

bool TISOAnalyser::isDirectoryStart(const uint8_t* buffer, int32_t size, int64_t& selfExtent, int64_t& parentExtent) {
    if (buffer == nullptr || size <= 0) return false;
    const TByteView v(buffer, static_cast<size_t>(size));
    if (!isDotRecord(v, 0, 0, static_cast<uint64_t>(size), selfExtent)) return false;
    const uint64_t next = v.u8(0);
    // The parent record is tested when its first 35 bytes lie in the buffer.
    if (!v.has(next, 35)) return true;
    return isDotRecord(v, next, 1, static_cast<uint64_t>(size), parentExtent);
}

// The records are read through a window of two ISO blocks (2048 bytes each, whatever the disk's block size)
// that starts at an ISO block boundary. pos is the next record's offset in the window, consumed the bytes of
// the directory passed so far. A record length of 0 means the rest of the block is padding: without a limit
// the listing ends there, with one it goes on at the next block while the directory lasts. When the window
// moves on and the new block begins with a directory's self and parent records, the next directory has begun
// and the listing ends.
bool TISOAnalyser::parseDir(TDisk* disk, std::vector<std::unique_ptr<TISOVolumeItem>>& list, int64_t maxBytes,
                            int64_t diskOfs, TISONames names, int64_t volumeStart, TDirFacts* facts) {
    if (disk == nullptr || disk->getBlockSize() <= 0) return false;
    // Records never cross an ISO block, whatever the disk's block size.
    const int64_t block = ISOBlockSize;
    std::vector<uint8_t> window;
    try {
        window.resize(static_cast<size_t>(2 * block));
    } catch (const std::bad_alloc&) {
        GlobalLog(LL_ERROR, "ISO parseDir - error allocating memory!");
        return false;
    }
    uint64_t valid = 0;
    if (!readWindow(disk, window, diskOfs, valid)) {
        GlobalLog(LL_ERROR, "ISO parseDir - error reading ISO directory!");
        return false;
    }
    const bool debug = TBaseObject::wouldLog(LL_DEBUG);
    int64_t pos = 0;
    int64_t consumed = 0;
    for (;;) {
        if (maxBytes > 0 && consumed >= maxBytes) break;
        const TByteView v(window.data(), static_cast<size_t>(valid));
        const uint8_t len = v.u8(static_cast<uint64_t>(pos));
        if (len == 0) {
            if (maxBytes == 0) break;
            const int64_t toNextBlock = block - pos;
            if (consumed + toNextBlock >= maxBytes) break;
            consumed += toNextBlock;
            pos += toNextBlock;
        } else {
            TISODirRecord record;
            if (!DecodeISODirRecord(v, static_cast<uint64_t>(pos), record)) break;
            const bool rockRidge = names == TISONames::RockRidge;
            TISORockRidge rr;
            if (rockRidge) readRockRidge(disk, v, static_cast<uint64_t>(pos), record, volumeStart, rr);
            if (facts != nullptr) facts->rockRidge = facts->rockRidge || rr.present;
            if (!IsISOSelfOrParent(v, static_cast<uint64_t>(pos), record)) {
                std::string name;
                if (rr.hasName && !rr.name.empty()) {
                    name = std::move(rr.name);
                } else {
                    name = ISORecordName(v, static_cast<uint64_t>(pos), record,
                                         rockRidge ? TISONames::ByFirstByte : names);
                    if (facts != nullptr && record.nameLength > 1 &&
                        (names == TISONames::Utf16 || v.u8(static_cast<uint64_t>(pos) + ISORecName) == 0))
                        facts->utf16Names = true;
                }
                if (debug) GlobalLogf(LL_DEBUG, "ISO parseDir name: %s, len: %d", {name, name.size()});
                auto item = std::make_unique<TISOVolumeItem>(name, record.isDirectory, record.dataLength,
                                                             record.extent, nullptr);
                item->modificationTime = record.modificationTime;
                item->names = names;
                list.push_back(std::move(item));
            }
            consumed += len;
            pos += len;
        }
        if (pos >= block) {
            if (maxBytes > 0 && consumed >= maxBytes) break;
            diskOfs += block;
            if (!readWindow(disk, window, diskOfs, valid)) {
                GlobalLog(LL_ERROR, "ISO parseDir - error reading ISO directory!");
                break;
            }
            int64_t self, parent;
            if (isDirectoryStart(window.data(), static_cast<int32_t>(valid), self, parent)) break;
            pos = consumed % block;
        }
    }
    return true;
}
