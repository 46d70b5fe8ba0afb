#pragma once
// TCachedDisk: a read cache in front of another disk. The cache keeps a fixed number of lines; a line holds a
// run of consecutive blocks read from the inner disk in one request (the read-ahead), and lines are replaced
// least recently used first. Besides block and byte reads the cache hands out views of up to 8 MiB at a byte
// offset (getOfsData): a range inside one line is a pointer straight into the line, which is then protected
// from replacement until the next getOfsData; a range across lines is copied.
//
// Streaming: while it is switched on (a save), block and byte reads (readBlocks, read) whose lines are not all in
// the cache go straight to the inner disk, into the caller's buffer, and leave the lines alone. So do they while
// the reads of the thread go on in bulk after a cancel (disk/read_cancel.h): a line read around a failing
// area without careful reading would fail whole, the blocks asked for with it. A file that is read once
// gains nothing from the cache, and filling a whole line for each file of a few kilobytes, in the order of
// the result tree rather than of the disk, read the disk many times over; a line filled for a file that ends in
// front of a failing area would read that area too. Reads that the cache holds are served from the lines either
// way, but for a line that passing reads filled with blocks they left untried: a careful read would fill it again
// whole, trying blocks of the line outside what it asks for (a save's failing reads outside the file it saves), so a
// streaming read reads what it asks for alone. Where what it asks for holds blocks that passing reads left untried,
// careful reading takes it in pieces that end where the lines end, as the fills of those lines would: careful reading
// passes the rest of a solid bad area in steps and comes back for what they skipped at the end of each request, and
// the blocks it tries, those between failing runs included, are then those it tries whether the line was held or not.
//
// A line remembers which of its blocks the inner disk delivered as zeros (unreadable), so that read and
// readBlocks count the unreadable bytes they hand out of it (getUnreadableBytes, lastUnreadable) wherever they
// come from; views (getOfsData) are not counted. A line that passing reads (the raw search's, disk/read_cancel.h)
// filled with blocks they left untried is filled again, in place, when careful reading asks for it (a block or byte
// read, or a view that is not of the line used last): careful reads try such blocks (disk/disk.h).
//
// The inner disk is the filteredDisk of the base (not owned): name, paths, block size and count, disk type,
// flags, partition list, open and close are the inner disk's.

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "disk/disk.h"
#include "foundation/data_block.h"

class TCachedDisk : public TDisk {
public:
    // blocksPerRead := readAheadSize div block size (at least 1); cacheLines := cacheSize div line size (at
    // least 1).
    TCachedDisk(TDisk* disk, uint32_t cacheSize, uint32_t readAheadSize);
    ~TCachedDisk() override;

    bool openImpl(bool forWrite) override;
    void closeImpl() override;
    bool readBlocksImpl(uint32_t count, void* buffer, int64_t startBlock) override;
    bool writeBlocksImpl(uint32_t count, const void* buffer, int64_t startBlock) override;
    bool readBlocks(uint32_t count, void* buffer, int64_t startBlock) override;
    bool read(uint32_t size, void* buffer, int64_t offset) override;
    // Drops the whole cache, then writes through to the inner disk.
    bool writeBlocks(uint32_t count, const void* buffer, int64_t startBlock) override;

    // The address of a block's bytes inside its cache line, filling the line when needed; nullptr for a block
    // outside the disk, when memory runs out, or when the inner disk could not deliver the line.
    uint8_t* dunno2(int64_t block);
    // Makes dataBlock present size bytes (at most 8 MiB) of the disk starting at a byte offset. Inside one line
    // the block borrows the line's memory, valid until the next getOfsData, invalidate, writeBlocks or the
    // cache's end; otherwise the block owns a copy.
    bool getOfsData(uint32_t size, TDataBlock& dataBlock, int64_t offset) {
        // A scan asks for one range after the other, most of them inside the line it used last: that line
        // serves them here, without a division, under the conditions of the general case (a range inside the
        // disk, starting inside the disk as it is now).
        if (lastLine != nullptr) {
            const uint64_t inLine = static_cast<uint64_t>(offset) - static_cast<uint64_t>(lastLineStart);
            if (inLine < lastLineBytes && size <= lastLineBytes - inLine && size <= kMaxView &&
                offset < getBlockCount() * blockSize) {
                dataBlock.setPtr(lastLine + inLine, static_cast<int32_t>(size), 1);
                lockedLine = lastLineNo;
                return true;
            }
        }
        return getOfsDataAnywhere(size, dataBlock, offset);
    }
    // getOfsData for a caller that walks one line range by range, bounds its ranges by the disk's size itself,
    // and has had its first view of the line from getOfsData: while the line used last holds the range, it
    // serves it without asking the inner disk's size again (a shrink of the inner disk is seen at the next
    // line); any other range goes through getOfsData.
    bool getOfsDataInLastLine(uint32_t size, TDataBlock& dataBlock, int64_t offset) {
        if (lastLine != nullptr) {
            const uint64_t inLine = static_cast<uint64_t>(offset) - static_cast<uint64_t>(lastLineStart);
            if (inLine < lastLineBytes && size <= lastLineBytes - inLine && size <= kMaxView) {
                dataBlock.setPtr(lastLine + inLine, static_cast<int32_t>(size), 1);
                lockedLine = lastLineNo;
                return true;
            }
        }
        return getOfsData(size, dataBlock, offset);
    }
    // For a view that getOfsData handed out at offset, at memory: when it is still the view of the locked line
    // (no getOfsData or read of another line since), the bytes of that line from offset to the line's end (the
    // view's own included), all readable at memory as long as the view is valid; else 0.
    int64_t viewBytesAt(const void* memory, int64_t offset) const {
        if (lastLine == nullptr || lockedLine != lastLineNo) return 0;
        const uint64_t inLine = static_cast<uint64_t>(offset) - static_cast<uint64_t>(lastLineStart);
        if (inLine >= lastLineBytes || memory != lastLine + inLine) return 0;
        return static_cast<int64_t>(lastLineBytes - inLine);
    }
    // getOfsData for a reader that must not wait on a failing area and stops at the first block it cannot have (the
    // carver's look for the end of its file behind where a cancelled walk stopped): the reads go on in bulk
    // (TScopedBulkReads, disk/read_cancel.h), each asked of the inner disk once, with no careful reading, and a
    // block delivered as zeros (known as bad, or in a line filled so before) counts as one that cannot be had.
    // The range comes from the lines where they are held or fill in one request; where a line cannot be filled so
    // (such a line is not asked again until the cache is invalidated), the blocks of the range alone are read in
    // one request into a copy. False when a block of the range cannot be had: firstUnreadable is then the disk
    // offset of the first such block, or of the range's first block where the failing request does not tell
    // which (-1 for a range outside the disk).
    bool getOfsDataReadable(uint32_t size, TDataBlock& dataBlock, int64_t offset, int64_t& firstUnreadable);
    // Whether a held line delivered a block of the size bytes at offset as zeros (one that could not be read): a view
    // of them is not all the medium's bytes. Cheap where no line holds such a block.
    bool holdsUnreadable(int64_t offset, uint32_t size) const {
        return !lineUnreadable_.empty() && size > 0 &&
               firstZeroBlockIn(offset / blockSize, (offset + static_cast<int64_t>(size) - 1) / blockSize) >= 0;
    }
    // Releases every line.
    void invalidate();
    // A reader that goes through the disk once (the scan) has passed the line that holds the byte at offset and
    // holds no view of it any more: that line is the first to be replaced (a view of it that getOfsData handed
    // out no longer protects it). The next line read then reuses the memory read last, still in the
    // processor's caches, rather than that of the line least recently used; lines that other reads brought in
    // stay the longer. Nothing happens when the line is not held.
    void setPassed(int64_t offset);

    // Switches streaming on or off (see above).
    void setStreaming(bool on) { streaming_ = on; }
    bool isStreaming() const { return streaming_; }

    // Blocks that line fills asked the inner disk for, since the cache was made, and how many of them it could
    // not read: a fill that failed counts all of its blocks, a fill that came back with blocks delivered as
    // zeros (bad, or known to be bad) counts those. Both equal after some fills: nothing could be read.
    int64_t getFillBlocks() const { return fillBlocks_; }
    int64_t getUnreadableFillBlocks() const { return unreadableFillBlocks_; }

    uint32_t getCacheLines() const { return cacheLines; }
    uint32_t getBlocksPerRead() const { return blocksPerRead; }
    int64_t getLockedLine() const { return lockedLine; }
    // Line numbers held, least recently used first.
    const std::vector<int64_t>& getLruList() const { return lruList; }

private:
    // The largest view getOfsData hands out.
    static constexpr uint32_t kMaxView = 8388608;

    // getOfsData for any range.
    bool getOfsDataAnywhere(uint32_t size, TDataBlock& dataBlock, int64_t offset);
    // Whether every line that the blocks first .. last lie in is held, none of them one that careful reading would
    // fill again (passing reads left blocks untried in it).
    bool linesHeld(int64_t first, int64_t last) const;
    // read of a range straight from the inner disk: whole blocks into the buffer, a partial first or last
    // block through the scratch block (or its line, when the cache holds that).
    bool readDirect(uint32_t size, uint8_t* out, int64_t offset);
    // count blocks from block on straight from the inner disk into out, noting those it delivered as zeros; a careful
    // read of blocks that passing reads left untried in pieces that end where the lines end (see the top).
    bool readInner(uint32_t count, uint8_t* out, int64_t block);
    // Copies bytes of one block, from its line when held, else read from the inner disk.
    bool copyFromBlock(int64_t block, uint32_t within, uint32_t n, uint8_t* out);
    // Counts the unreadable bytes among bytes [offset, offset + bytes) of a line that are handed out.
    void countLineUnreadable(int64_t lineNo, uint64_t offset, uint64_t bytes);
    void forgetLineUnreadable(int64_t lineNo);
    // After the inner disk filled a line from its first block: the blocks it delivered as zeros, and whether it left
    // blocks untried that careful reads try.
    void noteLineFill(int64_t lineNo, int64_t first);
    // Whether careful reading asks for a held line that passing reads filled with blocks they left untried.
    bool carefulAsksForPassedLine(int64_t lineNo) const;
    // Fills such a line again in place; false (the line as it was) when the inner disk could not deliver it.
    bool refillLine(int64_t lineNo, uint8_t* line);
    void releaseLines();
    // The line used last, or none.
    void setLastLine(int64_t lineNo, uint8_t* line);
    void forgetLastLine();

    std::map<uint64_t, uint8_t*> cacheMap;
    std::vector<int64_t> lruList;
    int64_t lockedLine = -1;
    uint32_t cacheLines = 1;
    uint32_t blocksPerRead = 1;
    int64_t lastLineNo = -1;
    uint8_t* lastLine = nullptr;
    // The disk offset of the last line's first byte and the number of disk bytes it holds (fewer than a line
    // at the disk's end).
    int64_t lastLineStart = 0;
    uint64_t lastLineBytes = 0;
    size_t lineBytes = 0;
    std::vector<uint8_t> scratch_;  // one block
    // Lines that hold blocks delivered as zeros: their block spans, counted from the line's first block. Of those,
    // the lines that passing reads filled with blocks they left untried, and the memory a line is filled again in.
    std::map<int64_t, std::vector<TBlockSpan>> lineUnreadable_;
    std::set<int64_t> passedLines_;
    std::vector<uint8_t> refill_;
    // The first block of [from, to] that a held line delivered as zeros; -1 when none did.
    int64_t firstZeroBlockIn(int64_t from, int64_t to) const;
    // Lines that could not be filled in one request for getOfsDataReadable, and its copies of what it reads alone.
    std::set<int64_t> bulkFailedLines_;
    std::vector<uint8_t> readableCopy_;
    bool streaming_ = false;
    int64_t fillBlocks_ = 0;
    int64_t unreadableFillBlocks_ = 0;
};
