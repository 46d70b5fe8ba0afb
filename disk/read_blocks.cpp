// TDisk::readBlocks: the reads of a request, around its failing blocks (the fast pass and the passes over what it
// skipped), and the check whether a medium that fails reads is still there (see disk/disk.h).

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "disk/bad_block_man.h"
#include "disk/disk.h"
#include "disk/read_cancel.h"
#include "foundation/format.h"
#include "foundation/logger.h"
#include "platform/clock.h"

namespace {

// Blocks in a row that failed make a solid bad area: the fast pass of careful reading begins skipping there, and the
// last pass gives up a run of untried blocks there.
constexpr uint32_t kSolidRun = 64;
// The longest step of the fast pass, far beyond any request.
constexpr uint32_t kMaxStep = 1u << 30;
// The blocks that the medium check reads at its first look, and how many that read well it keeps to choose from.
constexpr size_t kCheckedBlocks = 16;
constexpr size_t kKeptGoodBlocks = 256;
// The failed reads since the medium last answered that are told apart; behind them the last one widens.
constexpr size_t kKeptUnansweredReads = 1024;
// After the first look: one block again about every half second until about 7 s have passed; how often a cancel
// is asked for meanwhile.
constexpr int64_t kCheckSpacingMs = 500;
constexpr int64_t kCheckForMs = 7000;
// The reads of that wait, at most: a slow machine makes a check take longer, never read more.
constexpr int64_t kWaitReads = kCheckForMs / kCheckSpacingMs;
constexpr int64_t kWaitStepMs = 50;

}  // namespace

struct TDisk::FailingRequest {
    FailingRequest(uint8_t* buffer, int64_t startBlock, uint32_t count, FailingMode mode)
        : buffer(buffer), startBlock(startBlock), count(count), mode(mode) {}

    uint8_t* buffer;
    int64_t startBlock;
    uint32_t count;
    FailingMode mode;
    // The runs the fast pass skipped untried, in block order; the passes narrow them to what stays untried.
    std::vector<TBlockSpan> skipped;
    // The blocks the fast pass skips at its next failure, and the blocks that failed in a row.
    uint32_t run = 0;
    uint32_t inRow = 0;
    bool lastFailed = false;
    // The block a passing read asked once more.
    int64_t askedAgain = -1;
};

bool TDisk::readBlocks(uint32_t count, void* buffer, int64_t startBlock) {
    const int64_t diskBlocks = getBlockCount();
    if (startBlock < 0 || startBlock > diskBlocks || count > diskBlocks - startBlock) return false;
    if (count == 0) return true;
    const int64_t lastBlock = startBlock + count - 1;
    const uint64_t bsize = static_cast<uint32_t>(getBlockSize());

    uint8_t* out = static_cast<uint8_t*>(buffer);
    uint8_t* const end = out + count * bsize;
    int64_t cur = startBlock;
    // Behind failures the request's first read takes as many blocks as the credit (one at credit 0), and one block
    // while the device has not answered since its last reads failed: a medium that went fails that read at once, and
    // one that is there answers for the failures before (see checkMediumAfterFailure).
    const int64_t firstRead = failedInRow_ > 0 ? 1 : std::max<uint32_t>(goodReadCredit, 1);
    int64_t rangeEnd = ReadsGoOnInBulk() || (goodReadCredit == 100 && failedInRow_ == 0)
                           ? lastBlock
                           : std::min<int64_t>(lastBlock, startBlock + firstRead - 1);
    uint32_t errors = 0;
    // The blocks read well since the request's last failure: behind a failure, a read in one piece takes at most as
    // many blocks (reads grow as the medium goes on answering, and one that meets a failing area again costs little).
    int64_t goodSinceFailure = 0;
    // The last block of a read of several blocks that failed while none of its blocks has failed alone yet, or -1: up
    // to there the blocks are read one at a time (a read in one piece would fail there again).
    int64_t unexplainedLast = -1;
    // A read of several blocks behind a failure of the request failed too: the failures are scattered through the
    // request, whose rest is read one block at a time.
    bool pieceFailed = false;
    lastUnreadable_.clear();
    restartAt_ = -1;
    stoppedAt_ = -1;
    FailingRequest r(static_cast<uint8_t*>(buffer), startBlock, count,
                     ReadsCopyAMedium()       ? FailingMode::Copy
                     : ReadsPassFailingAreas() ? FailingMode::Passing
                                               : FailingMode::Careful);
    // A failing run that reached the end of the request before goes on here. A careful request goes on only with the
    // run of a careful request before it: beside the raw search's passing reads it starts as careful reading alone
    // would (what those reads recorded neither hands it their run nor makes it begin inside a solid area).
    Carry& carry = r.mode == FailingMode::Careful ? carefulCarry_ : carry_;
    if (startBlock == carry.next) {
        r.run = carry.run;
        r.inRow = carry.inRow;
    }
    carry_.next = -1;
    carry.next = -1;
    // Near a known bad area the system's cache would read its pages, bad sectors and all.
    const int64_t margin = NearBadAreaBytes / static_cast<int64_t>(bsize);
    const bool nearBad = badBlockTable_->Count() > 0 &&
                         badBlockTable_->touches(std::max<int64_t>(startBlock - margin, 0), lastBlock + margin);
    struct Bypass {
        bool& flag;
        ~Bypass() { flag = false; }
    } bypass{bypassCache_};
    // The operation hears when reads begin failing, and when they succeed again (this request, read with no failing
    // read, or reads that go on without failing).
    const TReadRequestWatch requestWatch;
    // The operation hears how far the request has come while a read of it delivers its pieces.
    TRequestProgress progress(count, bsize);
    // What stays untried stays zeros and is recorded as untried: within the run nothing asks for the rest of a solid
    // area again but the passes of a copy that come back for it; what a passing read left, careful reads and copies
    // still try, also where the request ended early.
    const auto recordSkipped = [&] {
        noteUnreadableSpans(r.skipped);
        if (!autoAddBadBlocks) return;
        for (const TBlockSpan& span : r.skipped) {
            if (span.first > span.last) continue;
            if (r.mode == FailingMode::Passing)
                badBlockTable_->addPassedRange(span.first, span.last);
            else
                badBlockTable_->addUntriedRange(span.first, span.last);
        }
    };
    // Whatever ends the request early (a cancel, a gone medium, a read the disk refuses), it delivers what it read and
    // tells how far that goes (stoppedAt): up to the first block the fast pass had not reached, or on a gone medium
    // to the first of the blocks that failed since it last answered, if that lies before. Those failed because the
    // medium was going, not because they are bad: they are not delivered, and what the record holds of them is
    // untried. A copy that the medium leaves while it comes back for the runs its fast pass skipped still delivers
    // what the fast pass read: it ends at the first of those blocks that its fast pass reached, or, where the failures
    // began only behind the fast pass, at the fast pass's end; the blocks whose own reads failed as the medium went are
    // zeros, untried (those blocks alone: a block between them that failed while the medium answered stays failed).
    // The runs the fast pass skipped before the stop stay untried: zeros, recorded so, as at the end of any request,
    // where nothing of the run comes back for them (a copy, whose later passes do not come after it ends; a gone
    // medium). Reads that a cancel ends elsewhere stop before the first of those runs and leave them unknown, for the
    // reads of the run after it (a save after a cancelled scan). Nothing behind the stop is delivered or recorded.
    const auto stop = [&] {
        int64_t at = cur;
        const bool gone = isMediumGone();
        if (gone && unansweredFirst_ >= 0 && unansweredFirst_ <= lastBlock && r.mode == FailingMode::Copy) {
            for (const UnansweredRead& read : unansweredReads_) {
                if (read.blocks.first > lastBlock) continue;
                if (!read.comingBack) at = std::min(at, std::max(read.blocks.first, startBlock));
                badBlockTable_->makeUntried(read.blocks.first, std::min(read.blocks.last, lastBlock));
            }
        } else if (gone && unansweredFirst_ >= 0 && unansweredFirst_ <= lastBlock) {
            at = std::min(at, std::max(unansweredFirst_, startBlock));
            badBlockTable_->makeUntried(unansweredFirst_, std::min(unansweredLast_, lastBlock));
        }
        if (!gone && r.mode != FailingMode::Copy)
            for (const TBlockSpan& span : r.skipped)
                if (span.first <= span.last) at = std::min(at, span.first);
        for (TBlockSpan& span : r.skipped) span.last = std::min(span.last, at - 1);
        stoppedAt_ = at;
        dropUnreadableFrom(at);
        recordSkipped();
        return false;
    };
    // The medium was away while a stretch failed, and answers again: what the record holds of the stretch is untried
    // (checkMediumAfterFailure), and the request is read again from the stretch's first block as on a healthy medium,
    // the blocks of the stretch in it tried again.
    const auto restart = [&] {
        const int64_t at = std::clamp(restartAt_, startBlock, lastBlock);
        restartAt_ = -1;
        if (restartLast_ >= at) badBlockTable_->forgetUntried(at, std::min(restartLast_, lastBlock));
        restartLast_ = -1;
        dropUnreadableFrom(at);
        for (TBlockSpan& span : r.skipped) span.last = std::min(span.last, at - 1);
        std::erase_if(r.skipped, [](const TBlockSpan& span) { return span.first > span.last; });
        r.run = 0;
        r.inRow = 0;
        r.lastFailed = false;
        goodReadCredit = 100;
        goodSinceFailure = count;
        unexplainedLast = -1;
        pieceFailed = false;
        cur = at;
        out = static_cast<uint8_t*>(buffer) + static_cast<uint64_t>(at - startBlock) * bsize;
        rangeEnd = lastBlock;
    };
    // Where a read in one piece from cur ends while the credit is full: the request's end, or behind a failure of the
    // request at most as far as the blocks read well since (and no further than cur inside a read of several blocks
    // that failed, until one of them fails alone).
    const auto wholeEnd = [&] {
        if (errors == 0) return lastBlock;
        if (pieceFailed || cur <= unexplainedLast) return cur;
        return std::min(lastBlock, cur + std::max<int64_t>(goodSinceFailure, 1) - 1);
    };
    // The block at cur failed: read now, or known to the record as one that failed when read alone in this run. It is
    // zeros, recorded when read, then the fast pass may skip a run of blocks untried.
    const auto failedNow = [&](bool read) {
        if (read && autoAddBadBlocks) badBlockTable_->addBadRange(cur, cur);
        std::memset(out, 0, bsize);
        noteUnreadable(cur, cur);
        out += bsize;
        ++cur;
        ++r.inRow;
        const int64_t untried = std::min<int64_t>(skipAfterFailure(r), lastBlock - cur + 1);
        if (untried > 0) {
            std::memset(out, 0, static_cast<size_t>(untried) * bsize);
            r.skipped.push_back({cur, cur + untried - 1});
            out += untried * bsize;
            cur += untried;
        }
        rangeEnd = read || goodReadCredit < 100 ? cur : wholeEnd();
    };

    for (;;) {
        while (out < end) {
            // A failing request and careful reading ask the operation before every read: a failed read can take
            // seconds, and the user who cancels should not wait for all of them. A healthy disk never asks.
            if ((errors > 0 || goodReadCredit < 100) &&
                AskReadCancel(r.lastFailed, static_cast<uint64_t>(cur - startBlock), count) && !ReadsGoOnInBulk())
                return stop();
            RangeResult result = RangeResult::Failed;
            int64_t n = 0;
            bool handled = false;
            try {
                bool clear = true;
                if (autoSkipBadBlocks && badBlockTable_->Count() > 0) {
                    int64_t first = cur;
                    clear = badBlockTable_->checkRange(first, rangeEnd, lastBlock, r.mode == FailingMode::Passing);
                    // The record never cuts a clear range below its first block; should it, read one block.
                    if (rangeEnd < cur) rangeEnd = cur;
                    // What the record holds is zeros without a read. Careful reading takes a block that failed when
                    // read alone in this run as one that failed now: its row and steps go as they would alone
                    // (beside passing reads, which recorded it), and it makes a solid area where it would alone. The
                    // blocks a pass left untried were never read: it passes them whole, counts them in its row, and
                    // no step grows on them; the block behind them is read.
                    if (!clear && r.mode == FailingMode::Careful) {
                        if (badBlockTable_->blocksIn(cur, cur, TBlockState::Failed) > 0) {
                            failedNow(false);
                            continue;
                        }
                        if (const int64_t failed = badBlockTable_->firstIn(cur, rangeEnd, TBlockState::Failed);
                            failed > cur)
                            rangeEnd = failed - 1;
                    }
                    if (!clear) {
                        std::memset(out, 0, static_cast<size_t>(rangeEnd - cur + 1) * bsize);
                        noteUnreadable(cur, rangeEnd);
                        handled = true;
                    }
                }
                // A cancel that stops careful reading alone leaves the request to be read in bulk, once.
                if (clear && goodReadCredit == 0 && !ReadsGoOnInBulk()) rangeEnd = cur;
                n = rangeEnd - cur + 1;
                bypassCache_ = nearBad || goodReadCredit < 100;
                progress.reading(static_cast<uint64_t>(cur - startBlock), static_cast<uint64_t>(n));
                result = handled ? RangeResult::Read : readRange(static_cast<uint32_t>(n), out, cur);
            } catch (const std::exception& e) {
                logf(LL_ERROR, "Exception in readBlocks: %s", {exceptionText(e)});
                result = RangeResult::Failed;
            }
            if (result == RangeResult::GiveUp) return stop();

            if (result == RangeResult::Read) {
                // Blocks a passing read left untried that read now leave the record.
                if (!handled && badBlockTable_->touches(cur, cur + n - 1))
                    badBlockTable_->markReadWell(cur, cur + n - 1);
                out += n * bsize;
                cur += n;
                // The credit comes back with the blocks that read well, also inside a request that failed: within
                // about 100 good blocks behind a failure the request reads in pieces again, each at most as large as
                // what read well since the failure (a piece that then fails is read again block by block, as a first
                // read that fails is).
                if (!handled) {
                    goodReadCredit = static_cast<uint32_t>(std::min<int64_t>(goodReadCredit + n, 100));
                    goodSinceFailure += n;
                }
                rangeEnd = ReadsGoOnInBulk() ? lastBlock : goodReadCredit == 100 ? wholeEnd() : cur;
                if (!handled) {
                    NoteGoodRead();
                    r.lastFailed = false;
                    r.run = 0;
                    r.inRow = 0;
                } else if (r.mode == FailingMode::Careful) {
                    r.inRow = static_cast<uint32_t>(std::min<int64_t>(r.inRow + n, kSolidRun));
                }
                continue;
            }
            // The blocks a failing read gave before its failure are read: the request goes on from its first block
            // that failed (which is read again alone, as every block of a failing read is before it counts as failed).
            const bool several = n > 1;
            const int64_t readLast = cur + n - 1;
            if (lastReadGood_ > 0 && several && !handled) {
                const int64_t good = std::min<int64_t>(lastReadGood_, n - 1);
                out += good * bsize;
                cur += good;
                r.lastFailed = false;
                r.run = 0;
                r.inRow = 0;
            }
            // A read below this one that the cancel cut short, reads that fail at once (they go on in bulk), or a
            // medium that is gone: nothing is marked, nothing more is tried.
            if (ReadsCancelled() || ReadsGoOnInBulk() || isMediumGone()) return stop();
            if (restartAt_ >= 0) {
                restart();
                continue;
            }

            r.lastFailed = true;
            goodReadCredit = 0;
            goodSinceFailure = 0;
            ++errors;
            NoteFailingRead();
            if (several) {
                // The same blocks again, one at a time, until one of them fails alone.
                if (errors > 1) pieceFailed = true;
                unexplainedLast = readLast;
                rangeEnd = cur;
                continue;
            }
            unexplainedLast = -1;
            // A passing read asks the first block that fails behind one that read once more before it steps: a worn
            // card's failure now and then reads the second time, a bad area fails again and is passed.
            if (r.mode == FailingMode::Passing && r.inRow == 0 && r.askedAgain != cur) {
                r.askedAgain = cur;
                continue;
            }
            failedNow(true);
        }
        if (r.skipped.empty()) break;
        struct ComingBack {
            bool& flag;
            ~ComingBack() { flag = false; }
        } comingBack{comingBack_};
        comingBack_ = true;
        const BlockRead passes = comeBackForSkipped(r);
        comingBack_ = false;
        if (passes == BlockRead::Stop) return stop();
        if (passes == BlockRead::Restart) {
            restart();
            continue;
        }
        recordSkipped();
        break;
    }
    // A request that ends in its failing run hands the run on to the request behind it; for careful reading the blocks
    // the record holds count as failures there too, so that a request whose every block the record holds passes on
    // the solid area it carried in, and the request behind it does not begin its 64 failures anew.
    const bool endsFailing = errors > 0 || (r.mode == FailingMode::Careful && r.inRow > 0);
    if (endsFailing && !lastUnreadable_.empty() && lastUnreadable_.back().last == lastBlock) {
        carry = {lastBlock + 1, r.run, r.inRow};
        carry_ = carry;
    }
    return true;
}

TDisk::BlockAgain TDisk::readBlockAgain(int64_t block, void* buffer) {
    if (block < 0 || block >= getBlockCount()) return BlockAgain::Failed;
    const uint64_t bsize = static_cast<uint32_t>(getBlockSize());
    uint8_t* out = static_cast<uint8_t*>(buffer);
    for (int attempt = 0;; ++attempt) {
        if (AskReadCancel(false, 0, 0)) return BlockAgain::Stop;
        restartAt_ = -1;
        RangeResult result = RangeResult::Failed;
        bypassCache_ = true;
        try {
            result = filteredDisk ? (filteredDisk->readBlockAgain(block, out) == BlockAgain::Read ? RangeResult::Read
                                                                                                  : RangeResult::Failed)
                                  : readRange(1, out, block);
        } catch (const std::exception& e) {
            logf(LL_ERROR, "Exception in readBlockAgain: %s", {exceptionText(e)});
        }
        bypassCache_ = false;
        if (result == RangeResult::Read) {
            if (!filteredDisk) NoteGoodRead();
            badBlockTable_->markReadWell(block, block);
            return BlockAgain::Read;
        }
        if (ReadsCancelled() || isMediumGone()) return BlockAgain::Stop;
        // The medium was away and answers again: the block is asked once more.
        if (restartAt_ >= 0 && attempt == 0) continue;
        restartAt_ = -1;
        if (!filteredDisk) NoteFailingRead();
        std::memset(out, 0, bsize);
        if (autoAddBadBlocks) badBlockTable_->addBadRange(block, block);
        return BlockAgain::Failed;
    }
}

void TDisk::dropUnreadableFrom(int64_t block) {
    while (!lastUnreadable_.empty() && lastUnreadable_.back().last >= block) {
        TBlockSpan& span = lastUnreadable_.back();
        const int64_t from = std::max(span.first, block);
        unreadableBytes_ -= (span.last - from + 1) * getBlockSize();
        if (span.first < block) {
            span.last = block - 1;
            break;
        }
        lastUnreadable_.pop_back();
    }
}

uint32_t TDisk::skipAfterFailure(FailingRequest& r) const {
    // Careful reading tries every block until the area is a solid one.
    if (r.mode == FailingMode::Careful && !growSkipOnErrors && r.inRow < kSolidRun) return 0;
    const uint32_t skip = r.run;
    r.run = r.run == 0 ? 1 : std::min(2 * r.run, kMaxStep);
    return skip;
}

TDisk::BlockRead TDisk::readOneBlock(FailingRequest& r, int64_t block) {
    const uint64_t bsize = static_cast<uint32_t>(getBlockSize());
    if (AskReadCancel(r.lastFailed, static_cast<uint64_t>(block - r.startBlock), r.count)) return BlockRead::Stop;
    uint8_t* out = r.buffer + static_cast<uint64_t>(block - r.startBlock) * bsize;
    // A block the record holds (failed, or left untried) is not asked for again: it is zeros (Held). One that a
    // passing read left untried is asked for but by a passing read.
    int64_t first = block;
    int64_t last = block;
    if (autoSkipBadBlocks && badBlockTable_->Count() > 0 &&
        !badBlockTable_->checkRange(first, last, block, r.mode == FailingMode::Passing)) {
        std::memset(out, 0, bsize);
        noteUnreadableSpans({{block, block}});
        return BlockRead::Held;
    }
    RangeResult result = RangeResult::Failed;
    // Careful reads go around the system's cache (readBlocks, the only caller, turns that off again).
    bypassCache_ = true;
    try {
        result = readRange(1, out, block);
    } catch (const std::exception& e) {
        logf(LL_ERROR, "Exception in readBlocks: %s", {exceptionText(e)});
    }
    if (result == RangeResult::Read) {
        NoteGoodRead();
        if (badBlockTable_->touches(block, block)) badBlockTable_->markReadWell(block, block);
        r.lastFailed = false;
        goodReadCredit = std::min<uint32_t>(goodReadCredit + 1, 100);
        return BlockRead::Read;
    }
    // What a failed read left in the block is no data of it: the block stays zeros however the request ends.
    std::memset(out, 0, bsize);
    if (ReadsCancelled() || ReadsGoOnInBulk() || isMediumGone()) return BlockRead::Stop;
    if (restartAt_ >= 0) return BlockRead::Restart;
    r.lastFailed = true;
    if (result == RangeResult::Failed) NoteFailingRead();
    if (result == RangeResult::Failed && autoAddBadBlocks) badBlockTable_->addBadRange(block, block);
    noteUnreadableSpans({{block, block}});
    return BlockRead::Failed;
}

TDisk::BlockRead TDisk::comeBackForSkipped(FailingRequest& r) {
    // Each run from both of its ends inward until a block fails on each side (a passing read from its near end only
    // where its far end read: a good run at the start of a run that does not fail at both ends is not lost).
    // A careful read skips only behind 64 failures in a row: a run whose both ends fail when read then is the rest of
    // that solid area and stays untried; one with a block that read is tried one by one below. Its walks pass over
    // the blocks the record holds (zeros) to the first block it does not hold: an end is one that failed now, never
    // one that failed (or was left untried) in other reads, which may lie anywhere around the blocks between.
    const bool passHeld = r.mode == FailingMode::Careful;
    std::vector<bool> solid(r.skipped.size(), false);
    for (size_t i = 0; i < r.skipped.size(); ++i) {
        TBlockSpan& span = r.skipped[i];
        bool farEndRead = false;
        bool nearEndRead = false;
        while (span.first <= span.last) {
            const BlockRead read = readOneBlock(r, span.last);
            if (read == BlockRead::Stop || read == BlockRead::Restart) return read;
            --span.last;
            if (read == BlockRead::Held && passHeld) continue;
            if (read != BlockRead::Read) break;
            farEndRead = true;
        }
        if (r.mode == FailingMode::Passing && !farEndRead) continue;
        while (span.first <= span.last) {
            const BlockRead read = readOneBlock(r, span.first);
            if (read == BlockRead::Stop || read == BlockRead::Restart) return read;
            ++span.first;
            if (read == BlockRead::Held && passHeld) continue;
            if (read != BlockRead::Read) break;
            nearEndRead = true;
        }
        solid[i] = r.mode == FailingMode::Careful && !growSkipOnErrors && !farEndRead && !nearEndRead;
    }
    if (r.mode == FailingMode::Passing) return BlockRead::Read;
    // Then the blocks still untried, one by one, run by run: 64 failures in a row make a solid bad area, whose rest
    // stays untried.
    for (size_t i = 0; i < r.skipped.size(); ++i) {
        TBlockSpan& span = r.skipped[i];
        if (solid[i]) continue;
        uint32_t inRow = 0;
        while (span.first <= span.last && inRow < kSolidRun) {
            const BlockRead read = readOneBlock(r, span.first);
            if (read == BlockRead::Stop || read == BlockRead::Restart) return read;
            ++span.first;
            inRow = read == BlockRead::Read ? 0 : inRow + 1;
        }
    }
    return r.mode == FailingMode::Careful ? readBesideRecorded(r) : BlockRead::Read;
}

TDisk::BlockRead TDisk::readBesideRecorded(FailingRequest& r) {
    if (!autoSkipBadBlocks || badBlockTable_->Count() == 0) return BlockRead::Read;
    // A block of the record that failed, or that a pass left untried; not one a passing read stepped over, which no
    // read has met.
    const auto met = [&](int64_t block) {
        return badBlockTable_->touches(block, block) &&
               badBlockTable_->blocksIn(block, block, TBlockState::Passed) == 0;
    };
    std::vector<int64_t> good;
    for (const TBlockSpan& span : r.skipped) {
        int64_t at = span.first;
        while (at <= span.last) {
            int64_t first = at;
            int64_t last = span.last;
            const bool unknown = badBlockTable_->checkRange(first, last, span.last, true);
            if (!unknown || last < at) {
                at = std::max(last, at) + 1;
                continue;
            }
            // at .. last: blocks the record does not hold, between blocks it holds or the ends of the rest. From a
            // side where other reads met the area, the blocks are read while they read.
            int64_t from = at;
            if (at > span.first && met(at - 1)) {
                for (; from <= last; ++from) {
                    const BlockRead read = readOneBlock(r, from);
                    if (read == BlockRead::Stop || read == BlockRead::Restart) return read;
                    if (read != BlockRead::Read) break;
                    good.push_back(from);
                }
                ++from;
            }
            if (last < span.last && met(last + 1))
                for (int64_t block = last; block >= from; --block) {
                    const BlockRead read = readOneBlock(r, block);
                    if (read == BlockRead::Stop || read == BlockRead::Restart) return read;
                    if (read != BlockRead::Read) break;
                    good.push_back(block);
                }
            at = last + 1;
        }
    }
    if (good.empty()) return BlockRead::Read;
    // What read leaves the rest.
    std::sort(good.begin(), good.end());
    std::vector<TBlockSpan> rest;
    auto next = good.begin();
    for (const TBlockSpan& span : r.skipped) {
        int64_t from = span.first;
        for (; next != good.end() && *next <= span.last; ++next) {
            if (*next < from) continue;
            if (*next > from) rest.push_back({from, *next - 1});
            from = *next + 1;
        }
        if (from <= span.last) rest.push_back({from, span.last});
    }
    r.skipped = std::move(rest);
    return BlockRead::Read;
}

void TDisk::noteUnreadableSpans(const std::vector<TBlockSpan>& spans) {
    bool any = false;
    for (const TBlockSpan& span : spans) {
        if (span.first > span.last) continue;
        unreadableBytes_ += (span.last - span.first + 1) * getBlockSize();
        lastUnreadable_.push_back(span);
        any = true;
    }
    if (!any) return;
    std::sort(lastUnreadable_.begin(), lastUnreadable_.end(),
              [](const TBlockSpan& a, const TBlockSpan& b) { return a.first < b.first; });
    std::vector<TBlockSpan> merged;
    for (const TBlockSpan& span : lastUnreadable_) {
        if (!merged.empty() && merged.back().last + 1 >= span.first)
            merged.back().last = std::max(merged.back().last, span.last);
        else
            merged.push_back(span);
    }
    lastUnreadable_ = std::move(merged);
}

// ---- Whether the medium is still there

void TDisk::noteDeviceRead(int64_t startBlock, uint32_t count, bool ok, bool reachedDevice) {
    // A failure that never reached the device (a cancel ended the read) says nothing of the medium.
    if (!ok && !reachedDevice) return;
    if (!ok) {
        if (failedInRow_ == 0 || startBlock < failingFirst_) failingFirst_ = startBlock;
        if (failedInRow_ == 0 || startBlock + count - 1 > failingLast_)
            failingLast_ = startBlock + std::max<int64_t>(count, 1) - 1;
        if (unansweredFirst_ < 0 || startBlock < unansweredFirst_) unansweredFirst_ = startBlock;
        unansweredLast_ = std::max(unansweredLast_, startBlock + std::max<int64_t>(count, 1) - 1);
        const TBlockSpan blocks{startBlock, startBlock + std::max<int64_t>(count, 1) - 1};
        UnansweredRead* last = unansweredReads_.empty() ? nullptr : &unansweredReads_.back();
        const bool touching = last != nullptr && last->comingBack == comingBack_ &&
                              blocks.first <= last->blocks.last + 1 && blocks.last + 1 >= last->blocks.first;
        if (touching || unansweredReads_.size() >= kKeptUnansweredReads) {
            // A widened read counts as one of a fast pass where either was (a request that ends on it ends before it).
            last->blocks = {std::min(last->blocks.first, blocks.first), std::max(last->blocks.last, blocks.last)};
            last->comingBack = last->comingBack && comingBack_;
        } else {
            unansweredReads_.push_back({blocks, comingBack_});
        }
        ++failedInRow_;
        checkMediumAfterFailure(startBlock);
        return;
    }
    if (count > 0) {
        // The first and the last block of every good read; thinned to every other one when too many, so that what
        // is kept stays spread over what was read.
        for (const int64_t block : {startBlock, startBlock + count - 1}) {
            auto at = std::lower_bound(goodBlocks_.begin(), goodBlocks_.end(), block);
            if (at == goodBlocks_.end() || *at != block) goodBlocks_.insert(at, block);
        }
        if (goodBlocks_.size() > kKeptGoodBlocks) {
            size_t kept = 0;
            for (size_t i = 0; i < goodBlocks_.size(); i += 2) goodBlocks_[kept++] = goodBlocks_[i];
            goodBlocks_.resize(kept);
        }
    }
    // What a kind served from what it held says nothing of the device now.
    if (reachedDevice) {
        failedInRow_ = 0;
        failingFirst_ = failingLast_ = -1;
        unansweredFirst_ = unansweredLast_ = -1;
        unansweredReads_.clear();
        stretchWaited_ = false;
        stretchRestarted_ = false;
    }
}

std::string TDisk::goneAtOnce() const {
    if (!nodeStillThere()) return "its device node no longer names the device that was opened";
    if (const std::optional<int64_t> bytes = deviceBytesNow()) {
        if (*bytes == 0) return "its size is 0 now";
        if (bytesAtOpen_ >= 0 && *bytes != bytesAtOpen_)
            return Format("its size is %d bytes now, %d when it was opened", {*bytes, bytesAtOpen_});
    }
    return {};
}

void TDisk::checkMediumAfterFailure(int64_t failingBlock) {
    if (mediumGone_) return;
    if (const std::string why = goneAtOnce(); !why.empty()) {
        noteMediumGone(why);
        return;
    }
    // From failed reads alone after the 2nd, 4th, 8th, ... in a row only: a failing area costs a few reads more.
    if (failedInRow_ < 2 || (failedInRow_ & (failedInRow_ - 1)) != 0) return;
    // Blocks that read well in this run, none of them in the record or among the failing reads; with none, the
    // failing block and blocks spread over the whole medium (a medium that has given nothing yet).
    std::vector<int64_t> blocks;
    for (const int64_t block : goodBlocks_)
        if ((block < failingFirst_ || block > failingLast_) && !badBlockTable_->touches(block, block))
            blocks.push_back(block);
    if (blocks.size() > kCheckedBlocks) {
        std::vector<int64_t> spread;
        for (size_t i = 0; i < kCheckedBlocks; ++i) spread.push_back(blocks[i * (blocks.size() - 1) / (kCheckedBlocks - 1)]);
        blocks = std::move(spread);
    }
    const bool noneRead = blocks.empty();
    if (noneRead) {
        const int64_t count = getBlockCount();
        blocks.push_back(failingBlock);
        for (size_t i = 0; i < kCheckedBlocks && count > 0; ++i) {
            const int64_t block = static_cast<int64_t>(i) * (count - 1) / static_cast<int64_t>(kCheckedBlocks - 1);
            if (std::find(blocks.begin(), blocks.end(), block) == blocks.end()) blocks.push_back(block);
        }
    }
    // A medium that has given nothing in this run is waited for once per failing stretch; later checks of the
    // stretch look once.
    const MediumCheck found = checkMedium(blocks, !(noneRead && stretchWaited_));
    // It answers: the reads that failed before failed on a medium that was there.
    if ((found == MediumCheck::There || found == MediumCheck::CameBack) && !mediumGone_) {
        unansweredFirst_ = unansweredLast_ = -1;
        unansweredReads_.clear();
    }
    if (found == MediumCheck::CameBack && !stretchRestarted_) {
        // It was away while the stretch failed: what the record holds of it (it failed, or a pass left it untried, in
        // this request or in earlier ones) is untried, for the passes that come back for such blocks; blocks of the
        // stretch that read well stay so. The request reads again from the stretch's first block.
        stretchRestarted_ = true;
        restartAt_ = failingFirst_;
        restartLast_ = failingLast_;
        badBlockTable_->makeUntried(failingFirst_, failingLast_);
        logf(LL_WARNING, "the medium %s answers again after failing blocks %d to %d; they are read again",
             {getName(), failingFirst_, failingLast_});
        return;
    }
    if (found != MediumCheck::Silent) return;
    if (noneRead) {
        // Never taken for gone: a medium that gave nothing from the start may be unreadable, not away.
        stretchWaited_ = true;
        return;
    }
    std::string list;
    for (const int64_t block : blocks) list += (list.empty() ? "" : ", ") + std::to_string(block);
    noteMediumGone(Format("%s %s, which read before, no longer %s (asked again every %d ms for %d s)",
                          {blocks.size() == 1 ? "block" : "blocks", list, blocks.size() == 1 ? "reads" : "read",
                           kCheckSpacingMs, kCheckForMs / 1000}));
}

TDisk::MediumCheck TDisk::checkMedium(const std::vector<int64_t>& blocks, bool wait) {
    const int64_t wallStart = WallClock().utcMillis();
    const int64_t realStart = MonotonicMillis();
    // The first look: each block once; the first that reads ends it. A kind that cannot read so concludes nothing;
    // one that says it is gone has said so.
    for (const int64_t block : blocks) {
        const std::optional<bool> again = readAgain(block);
        if (mediumGone_) return MediumCheck::There;
        if (!again) return MediumCheck::CannotTell;
        if (*again) return MediumCheck::There;
    }
    if (!wait || blocks.empty()) return MediumCheck::Silent;
    // Then one block in turn about every half second (a contact that bounces answers between its failures), until
    // about 7 s have passed on the wall clock (which tests may move on) or in real time, 14 reads at most.
    for (int64_t i = 0; i < kWaitReads; ++i) {
        if (!waitForMedium(kCheckSpacingMs)) return MediumCheck::Cancelled;
        if (const std::string why = goneAtOnce(); !why.empty()) {
            noteMediumGone(why);
            return MediumCheck::There;
        }
        const std::optional<bool> again = readAgain(blocks[static_cast<size_t>(i) % blocks.size()]);
        if (mediumGone_) return MediumCheck::There;
        if (!again) return MediumCheck::CannotTell;
        if (*again) return MediumCheck::CameBack;
        if (WallClock().utcMillis() - wallStart >= kCheckForMs || MonotonicMillis() - realStart >= kCheckForMs) break;
    }
    return MediumCheck::Silent;
}

bool TDisk::answersAfterAll(int64_t first, int64_t last) {
    if (filteredDisk) return filteredDisk->answersAfterAll(first, last);
    if (first < 0 || first > last || last >= getBlockCount() || mediumGone_) return false;
    // The first, the middle and the last block of what the pass read.
    std::vector<int64_t> blocks{first};
    for (const int64_t block : {first + (last - first) / 2, last})
        if (block != blocks.back()) blocks.push_back(block);
    const MediumCheck found = checkMedium(blocks, true);
    if (mediumGone_ || (found != MediumCheck::There && found != MediumCheck::CameBack)) {
        logf(LL_INFO, "the medium %s still gives nothing of blocks %d to %d", {getName(), first, last});
        return false;
    }
    logf(LL_WARNING, "the medium %s answers after all; blocks %d to %d are read anew", {getName(), first, last});
    // A new start over the blocks: nothing the pass found there holds, and the reads go in bulk again.
    badBlockTable_->markReadWell(first, last);
    goodReadCredit = 100;
    carry_ = carefulCarry_ = {};
    failedInRow_ = 0;
    failingFirst_ = failingLast_ = -1;
    unansweredFirst_ = unansweredLast_ = -1;
    unansweredReads_.clear();
    stretchWaited_ = false;
    stretchRestarted_ = false;
    return true;
}

bool TDisk::waitForMedium(int64_t ms) {
    // The wall clock (which tests may move on) and the real time both bound the wait.
    const int64_t wallEnd = WallClock().utcMillis() + ms;
    const int64_t realEnd = MonotonicMillis() + ms;
    while (WallClock().utcMillis() < wallEnd && MonotonicMillis() < realEnd) {
        if (AskReadCancel(false, 0, 0)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(kWaitStepMs));
    }
    return !AskReadCancel(false, 0, 0);
}
