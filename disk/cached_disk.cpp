#include "disk/cached_disk.h"

#include <algorithm>
#include <cstring>

#include "disk/bad_block_man.h"
#include "disk/read_cancel.h"
#include "foundation/data_block.h"
#include "foundation/logger.h"
#include "platform/page_memory.h"

namespace {

// Whether the calling thread's reads are careful ones (a copy's too): they try the blocks passing reads left untried.
bool ReadsCarefully() { return !ReadsGoOnInBulk() && !ReadsOnlyPass(); }

}  // namespace

TCachedDisk::TCachedDisk(TDisk* disk, uint32_t cacheSize, uint32_t readAheadSize) : TDisk("TCachedDisk") {
    setFilteredDisk(disk, false);
    const uint32_t innerBlockSize = static_cast<uint32_t>(std::max(disk->getBlockSize(), 1));
    setBlockSize(innerBlockSize);
    blockCount = disk->getBlockCount();
    blocksPerRead = std::max<uint32_t>(readAheadSize / innerBlockSize, 1);
    lineBytes = size_t{blocksPerRead} * innerBlockSize;
    // A cache needs one line at least, or a miss would find nothing to replace.
    cacheLines = std::max<uint32_t>(static_cast<uint32_t>(cacheSize / lineBytes), 1);
    lruList.reserve(std::max<uint32_t>(cacheLines, 16));
    logf(LL_INFO, "created - cacheSize=%d, readAheadSize=%d => cacheLines=%d, blocksPerRead=%d",
         {cacheSize, readAheadSize, cacheLines, blocksPerRead});
}

TCachedDisk::~TCachedDisk() {
    log(LL_INFO, "freeing cache");
    releaseLines();
    log(LL_INFO, "Destroy done");
}

bool TCachedDisk::openImpl(bool) { return false; }
void TCachedDisk::closeImpl() {}

bool TCachedDisk::readBlocksImpl(uint32_t count, void* buffer, int64_t startBlock) {
    return filteredDisk->readBlocksImpl(count, buffer, startBlock);
}

bool TCachedDisk::writeBlocksImpl(uint32_t count, const void* buffer, int64_t startBlock) {
    return filteredDisk->writeBlocksImpl(count, buffer, startBlock);
}

void TCachedDisk::releaseLines() {
    for (auto& [lineNo, memory] : cacheMap) FreePages(memory, lineBytes);
    cacheMap.clear();
    lineUnreadable_.clear();
    passedLines_.clear();
    lruList.clear();
    forgetLastLine();
}

void TCachedDisk::setLastLine(int64_t lineNo, uint8_t* line) {
    lastLineNo = lineNo;
    lastLine = line;
    const int64_t first = lineNo * blocksPerRead;
    lastLineStart = first * blockSize;
    lastLineBytes = static_cast<uint64_t>(std::min<int64_t>(blocksPerRead, blockCount - first)) * blockSize;
}

void TCachedDisk::forgetLastLine() {
    lastLine = nullptr;
    lastLineNo = -1;
    lastLineStart = 0;
    lastLineBytes = 0;
}

void TCachedDisk::invalidate() {
    log(LL_INFO, "invalidate");
    releaseLines();
    bulkFailedLines_.clear();
    lockedLine = -1;
}

uint8_t* TCachedDisk::dunno2(int64_t block) {
    // The line fill is bounded by the block count taken at creation; the inner disk may have shrunk since.
    if (block < 0 || block >= getBlockCount() || block >= blockCount) return nullptr;
    const int64_t lineNo = block / blocksPerRead;
    const size_t within = static_cast<size_t>(block % blocksPerRead) * blockSize;

    if (lastLine != nullptr && lastLineNo == lineNo) {
        if (carefulAsksForPassedLine(lineNo)) refillLine(lineNo, lastLine);
        return lastLine + within;
    }

    auto hit = cacheMap.find(static_cast<uint64_t>(lineNo));
    if (hit != cacheMap.end()) {
        lruList.erase(std::find(lruList.begin(), lruList.end(), lineNo));
        lruList.push_back(lineNo);
        setLastLine(lineNo, hit->second);
        if (carefulAsksForPassedLine(lineNo)) refillLine(lineNo, lastLine);
        return lastLine + within;
    }

    uint8_t* line = nullptr;
    if (cacheMap.size() < cacheLines) {
        logf(LL_INFO, "cache not full - filling cache (cacheLine=%d, cacheMapSize=%d)", {lineNo, cacheMap.size()});
        line = static_cast<uint8_t*>(AllocPages(lineBytes));
        if (line == nullptr) {
            log(LL_ERROR, "error: memory allocation error (getmempagealigned)!");
            return nullptr;
        }
    } else {
        auto victim = std::find_if(lruList.begin(), lruList.end(), [&](int64_t n) { return n != lockedLine; });
        if (victim == lruList.end()) {
            log(LL_ERROR, "!! ERROR !! Cache is completely locked!");
            victim = lruList.begin();
        }
        const int64_t victimNo = *victim;
        lruList.erase(victim);
        auto entry = cacheMap.find(static_cast<uint64_t>(victimNo));
        if (entry == cacheMap.end()) {
            log(LL_ERROR, "dunno2: cbuf=NULL");
        } else {
            line = entry->second;
            cacheMap.erase(entry);
            forgetLineUnreadable(victimNo);
        }
        if (lastLineNo == victimNo) forgetLastLine();
        if (line == nullptr) {
            line = static_cast<uint8_t*>(AllocPages(lineBytes));
            if (line == nullptr) {
                log(LL_ERROR, "error: memory allocation error (getmempagealigned)!");
                return nullptr;
            }
        }
    }

    const int64_t first = lineNo * blocksPerRead;
    int64_t n = blocksPerRead;
    if (first + n > blockCount) {
        log(LL_WARNING, "limiting cache reading by disk size");
        n = blockCount - first;
    }
    fillBlocks_ += n;
    if (!filteredDisk->readBlocks(static_cast<uint32_t>(n), line, first)) {
        // The line may hold part of the request and, when it was reused, another line's bytes: never keep it.
        FreePages(line, lineBytes);
        if (!ReadsCancelled()) unreadableFillBlocks_ += n;
        return nullptr;
    }
    cacheMap[static_cast<uint64_t>(lineNo)] = line;
    noteLineFill(lineNo, first);
    lruList.push_back(lineNo);
    setLastLine(lineNo, line);
    return line + within;
}

void TCachedDisk::noteLineFill(int64_t lineNo, int64_t first) {
    if (filteredDisk->lastUnreadable().empty()) return;
    const bool passing = !ReadsCarefully();
    const TBadBlockMan& record = filteredDisk->badBlockTable();
    std::vector<TBlockSpan>& spans = lineUnreadable_[lineNo];
    for (const TBlockSpan& span : filteredDisk->lastUnreadable()) {
        spans.push_back({span.first - first, span.last - first});
        unreadableFillBlocks_ += span.last - span.first + 1;
        if (passing && record.blocksIn(span.first, span.last, TBlockState::Passed) > 0) passedLines_.insert(lineNo);
    }
}

bool TCachedDisk::carefulAsksForPassedLine(int64_t lineNo) const {
    return !passedLines_.empty() && passedLines_.contains(lineNo) && ReadsCarefully();
}

bool TCachedDisk::refillLine(int64_t lineNo, uint8_t* line) {
    const int64_t first = lineNo * blocksPerRead;
    const int64_t n = std::min<int64_t>(blocksPerRead, blockCount - first);
    if (n <= 0 || blockCount > getBlockCount()) return false;  // the inner disk has shrunk
    // Into memory of its own: a read that fails leaves the line as it was, for the views that point into it.
    refill_.resize(lineBytes);
    fillBlocks_ += n;
    if (!filteredDisk->readBlocks(static_cast<uint32_t>(n), refill_.data(), first)) {
        if (!ReadsCancelled()) unreadableFillBlocks_ += n;
        return false;
    }
    std::memcpy(line, refill_.data(), static_cast<size_t>(n) * blockSize);
    forgetLineUnreadable(lineNo);
    noteLineFill(lineNo, first);
    return true;
}

void TCachedDisk::setPassed(int64_t offset) {
    if (offset < 0 || blockSize <= 0) return;
    const int64_t lineNo = offset / blockSize / blocksPerRead;
    auto it = std::find(lruList.begin(), lruList.end(), lineNo);
    if (it == lruList.end()) return;
    if (lockedLine == lineNo) lockedLine = -1;
    lruList.erase(it);
    lruList.insert(lruList.begin(), lineNo);
}

void TCachedDisk::forgetLineUnreadable(int64_t lineNo) {
    if (!lineUnreadable_.empty()) lineUnreadable_.erase(lineNo);
    if (!passedLines_.empty()) passedLines_.erase(lineNo);
}

void TCachedDisk::countLineUnreadable(int64_t lineNo, uint64_t offset, uint64_t bytes) {
    if (lineUnreadable_.empty()) return;
    auto it = lineUnreadable_.find(lineNo);
    if (it == lineUnreadable_.end()) return;
    const int64_t lineFirst = lineNo * blocksPerRead;
    for (const TBlockSpan& span : it->second) {
        const uint64_t from = std::max<uint64_t>(offset, static_cast<uint64_t>(span.first) * blockSize);
        const uint64_t to = std::min<uint64_t>(offset + bytes, static_cast<uint64_t>(span.last + 1) * blockSize);
        if (from >= to) continue;
        const int64_t firstBlock = lineFirst + static_cast<int64_t>(from / blockSize);
        const int64_t lastBlock = lineFirst + static_cast<int64_t>((to - 1) / blockSize);
        const int64_t before = unreadableBytes_;
        noteUnreadable(firstBlock, lastBlock);
        unreadableBytes_ = before + static_cast<int64_t>(to - from);
    }
}

bool TCachedDisk::readBlocks(uint32_t count, void* buffer, int64_t startBlock) {
    const int64_t diskBlocks = getBlockCount();
    if (startBlock < 0 || startBlock > diskBlocks || count > diskBlocks - startBlock) return false;
    lastUnreadable_.clear();
    if (count > 0 && (streaming_ || ReadsGoOnInBulk()) && !linesHeld(startBlock, startBlock + count - 1)) {
        // As in read: only what is asked for.
        return readInner(count, static_cast<uint8_t*>(buffer), startBlock);
    }
    uint8_t* out = static_cast<uint8_t*>(buffer);
    uint32_t n = blocksPerRead - static_cast<uint32_t>(startBlock % blocksPerRead);
    while (count > 0) {
        const uint8_t* p = dunno2(startBlock);
        if (p == nullptr) {
            // As in read.
            if (!ReadsGoOnInBulk() || !filteredDisk->readBlocks(count, out, startBlock)) return false;
            for (const TBlockSpan& span : filteredDisk->lastUnreadable()) noteUnreadable(span.first, span.last);
            return true;
        }
        n = std::min(n, count);
        const size_t bytes = size_t{n} * blockSize;
        countLineUnreadable(startBlock / blocksPerRead, static_cast<uint64_t>(startBlock % blocksPerRead) * blockSize, bytes);
        std::memcpy(out, p, bytes);
        out += bytes;
        startBlock += n;
        count -= n;
        n = blocksPerRead;
    }
    return true;
}

bool TCachedDisk::read(uint32_t size, void* buffer, int64_t offset) {
    if (buffer == nullptr) {
        log(LL_ERROR, "CachedDisk::read parameter mismatch");
        return false;
    }
    const int64_t total = blockCount * blockSize;
    if (size > kMaxView || offset < 0 || offset > total - static_cast<int64_t>(size)) return false;
    if (size == 0) return true;
    lastUnreadable_.clear();
    uint8_t* out = static_cast<uint8_t*>(buffer);
    // Streaming, or reads that go on in bulk after a cancel (a line filled around a failing area would fail whole
    // without careful reading): only what is asked for is read.
    if ((streaming_ || ReadsGoOnInBulk()) && !linesHeld(offset / blockSize, (offset + size - 1) / blockSize))
        return readDirect(size, out, offset);
    // From the lines, one line's part at a time.
    int64_t block = offset / blockSize;
    uint32_t within = static_cast<uint32_t>(offset % blockSize);
    while (size > 0) {
        const uint8_t* p = dunno2(block);
        // A cancel while the line was read around a failing area: what is asked for may still read.
        if (p == nullptr) return ReadsGoOnInBulk() && readDirect(size, out, block * blockSize + within);
        const int64_t inLine = blocksPerRead - block % blocksPerRead;
        const uint64_t available = static_cast<uint64_t>(std::min(inLine, blockCount - block)) * blockSize - within;
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(available, size));
        countLineUnreadable(block / blocksPerRead, static_cast<uint64_t>(block % blocksPerRead) * blockSize + within, n);
        std::memcpy(out, p + within, n);
        out += n;
        size -= n;
        block += (within + n) / blockSize;
        within = 0;
    }
    return true;
}

bool TCachedDisk::linesHeld(int64_t first, int64_t last) const {
    for (int64_t line = first / blocksPerRead; line <= last / blocksPerRead; ++line) {
        if (line != lastLineNo && !cacheMap.contains(static_cast<uint64_t>(line))) return false;
        // A careful read would fill such a line again, whole: what is asked for is read alone.
        if (carefulAsksForPassedLine(line)) return false;
    }
    return true;
}

bool TCachedDisk::copyFromBlock(int64_t block, uint32_t within, uint32_t n, uint8_t* out) {
    const int64_t lineNo = block / blocksPerRead;
    const uint8_t* line = nullptr;
    if (lineNo == lastLineNo) {
        line = lastLine;
    } else if (auto hit = cacheMap.find(static_cast<uint64_t>(lineNo)); hit != cacheMap.end()) {
        line = hit->second;
    }
    // A careful read takes no block from a line that passing reads left blocks untried in.
    if (line != nullptr && !carefulAsksForPassedLine(lineNo)) {
        countLineUnreadable(lineNo, static_cast<uint64_t>(block % blocksPerRead) * blockSize + within, n);
        std::memcpy(out, line + static_cast<size_t>(block % blocksPerRead) * blockSize + within, n);
        return true;
    }
    scratch_.resize(blockSize);
    if (!filteredDisk->readBlocks(1, scratch_.data(), block)) return false;
    if (!filteredDisk->lastUnreadable().empty()) noteUnreadablePart(block, n);
    std::memcpy(out, scratch_.data() + within, n);
    return true;
}

bool TCachedDisk::readInner(uint32_t count, uint8_t* out, int64_t block) {
    const bool byLines = count > 0 && ReadsCarefully() &&
                         filteredDisk->badBlockTable().blocksIn(block, block + count - 1, TBlockState::Passed) > 0;
    while (count > 0) {
        const uint32_t n =
            byLines ? std::min(count, blocksPerRead - static_cast<uint32_t>(block % blocksPerRead)) : count;
        if (!filteredDisk->readBlocks(n, out, block)) return false;
        for (const TBlockSpan& span : filteredDisk->lastUnreadable()) noteUnreadable(span.first, span.last);
        out += size_t{n} * blockSize;
        block += n;
        count -= n;
    }
    return true;
}

bool TCachedDisk::readDirect(uint32_t size, uint8_t* out, int64_t offset) {
    // The inner disk may have shrunk since the cache was made.
    if (blockCount > getBlockCount()) return false;
    int64_t block = offset / blockSize;
    const uint32_t within = static_cast<uint32_t>(offset % blockSize);
    if (within != 0) {
        const uint32_t n = std::min(blockSize - within, size);
        if (!copyFromBlock(block, within, n, out)) return false;
        out += n;
        size -= n;
        ++block;
    }
    const uint32_t whole = size / blockSize;
    if (whole > 0) {
        if (!readInner(whole, out, block)) return false;
        out += size_t{whole} * blockSize;
        size -= whole * blockSize;
        block += whole;
    }
    return size == 0 || copyFromBlock(block, 0, size, out);
}

bool TCachedDisk::getOfsDataAnywhere(uint32_t size, TDataBlock& dataBlock, int64_t offset) {
    const int64_t total = blockCount * blockSize;
    if (size > kMaxView || offset < 0 || offset > total - static_cast<int64_t>(size)) {
        logf(LL_ERROR, "getOfsData: incorrect parameters (ofs=%d, cnt=%d)", {offset, size});
        return false;
    }
    int64_t block = offset / blockSize;
    uint64_t within = static_cast<uint64_t>(offset % blockSize);
    uint64_t left = blocksPerRead - static_cast<uint64_t>(block % blocksPerRead);

    if (left * blockSize >= size + within) {
        uint8_t* p = dunno2(block);
        if (p == nullptr) return false;
        dataBlock.setPtr(p + within, static_cast<int32_t>(size), 1);
        lockedLine = block / blocksPerRead;
        return true;
    }

    if (!(dataBlock.owned() && dataBlock.getSize() == static_cast<int32_t>(size)))
        if (!dataBlock.alloc(static_cast<int32_t>(size), 1)) return false;
    lockedLine = -1;
    uint64_t pos = 0;
    while (pos < size) {
        const uint8_t* p = dunno2(block);
        if (p == nullptr) return false;
        const uint64_t n = std::min<uint64_t>(size - pos, left * blockSize - within);
        dataBlock.initWithData(p + within, static_cast<int32_t>(pos), static_cast<int32_t>(n), 1);
        block += static_cast<int64_t>(left);
        left = blocksPerRead;
        within = 0;
        pos += n;
    }
    return true;
}

int64_t TCachedDisk::firstZeroBlockIn(int64_t from, int64_t to) const {
    for (int64_t line = from / blocksPerRead; line <= to / blocksPerRead; ++line) {
        auto it = lineUnreadable_.find(line);
        if (it == lineUnreadable_.end()) continue;
        const int64_t lineFirst = line * blocksPerRead;
        for (const TBlockSpan& span : it->second)
            if (lineFirst + span.last >= from && lineFirst + span.first <= to) return std::max(lineFirst + span.first, from);
    }
    return -1;
}

bool TCachedDisk::getOfsDataReadable(uint32_t size, TDataBlock& dataBlock, int64_t offset, int64_t& firstUnreadable) {
    firstUnreadable = -1;
    const int64_t total = blockCount * blockSize;
    if (size == 0 || size > kMaxView || offset < 0 || offset > total - static_cast<int64_t>(size)) return false;
    const TScopedBulkReads bulk;
    const int64_t first = offset / blockSize;
    const int64_t last = (offset + size - 1) / blockSize;
    // A block known as bad cannot be had: the range stops there without a read. A line that holds one is not filled
    // (its fill would go on past it, into blocks that may fail); the range is read alone.
    const TBadBlockMan& bad = filteredDisk->badBlockTable();
    if (!bad.empty()) {
        int64_t clearFirst = first;
        int64_t clearLast = last;
        const bool firstClear = bad.checkRange(clearFirst, clearLast, last);
        if (!firstClear || clearLast < last) {
            firstUnreadable = std::max((firstClear ? clearLast + 1 : first) * blockSize, offset);
            return false;
        }
    }
    bool fill = true;
    for (int64_t line = first / blocksPerRead; line <= last / blocksPerRead && fill; ++line)
        fill = line == lastLineNo || cacheMap.contains(static_cast<uint64_t>(line)) ||
               (!bulkFailedLines_.contains(line) &&
                (bad.empty() || !bad.touches(line * blocksPerRead, (line + 1) * blocksPerRead - 1)));
    if (fill) {
        if (getOfsData(size, dataBlock, offset)) {
            const int64_t zero = firstZeroBlockIn(first, last);
            if (zero < 0) return true;
            firstUnreadable = std::max(zero * blockSize, offset);
            return false;
        }
        // Not asked again in one request: what is asked for is read alone.
        for (int64_t line = first / blocksPerRead; line <= last / blocksPerRead; ++line)
            if (line != lastLineNo && !cacheMap.contains(static_cast<uint64_t>(line))) bulkFailedLines_.insert(line);
    }
    if (blockCount > getBlockCount()) return false;  // the inner disk has shrunk
    const uint32_t blocks = static_cast<uint32_t>(last - first + 1);
    readableCopy_.resize(size_t{blocks} * blockSize);
    if (!filteredDisk->readBlocks(blocks, readableCopy_.data(), first)) {
        firstUnreadable = offset;
        return false;
    }
    if (!filteredDisk->lastUnreadable().empty()) {
        firstUnreadable = std::max(filteredDisk->lastUnreadable().front().first * blockSize, offset);
        return false;
    }
    if (!(dataBlock.owned() && dataBlock.getSize() == static_cast<int32_t>(size)))
        if (!dataBlock.alloc(static_cast<int32_t>(size), 1)) return false;
    dataBlock.initWithData(readableCopy_.data() + (offset - first * blockSize), 0, static_cast<int32_t>(size), 1);
    lockedLine = -1;
    return true;
}

bool TCachedDisk::writeBlocks(uint32_t count, const void* buffer, int64_t startBlock) {
    invalidate();
    return filteredDisk->writeBlocks(count, buffer, startBlock);
}
