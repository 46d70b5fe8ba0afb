#pragma once
// Whether a FAT is the table of a volume rebuilt from found folders: what the scan saw of the disk (TFatScanTrace:
// the scan steps it looked at and where it found directory entries), and the check of a table's chains against
// the folders the scan found for the volume and their files (TFatTableCheck).
//
// The check takes the folders that carry a "." entry (root directories are no evidence: one may be another
// volume's). A live file (an entry not marked deleted) agrees when its chain has as many clusters as its size
// needs, and disagrees when it has another count, ends in a bad-cluster mark, or leaves the volume; a file of size
// 0 or first cluster 0 counts neither way. A folder disagrees where its chain runs into a cluster the scan looked at
// and found holding no directory entries, or the first entries of another folder ("." and ".."); clusters the scan
// did not look at neither confirm nor refuse. A live folder entry disagrees when its first cluster is free or bad.
// The table agrees when no folder disagrees and at most one in kDisagreeingShare of the files that count does:
// a worn card holds a few damaged chains, while the table of another volume (a card formatted again, a
// neighbouring partition) gives most files of more than one cluster a chain of another length. That is the test of
// a table found before a data area, which nothing else names. A boot sector's FAT, which the boot sector places, is
// the table of the folders in its volume's geometry when it agrees with most of them (and with the files as above):
// a card in use holds folders whose later clusters a tool left with nothing of them in it, and the clusters of
// folders deleted long ago, whose chains the table no longer keeps; another volume's table disagrees with most.
//
// Every chain is followed to its end: there is no cap on the files checked. The walks end by construction (a
// file's chain is followed no further than its size needs, a folder's no further than its most entries fill) and
// all of them together within a budget twice the volume's clusters and the items; a check that runs out of it or
// cannot read the table (a failed read, or blocks the disk handed out as zeros) is not finished, and an unfinished
// check does not agree.
//
// The trace belongs to the analyser, the volume, table and folders to the caller; one scan, the engine's worker
// thread.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

class TFAT;
class TFATDir;
class TFATVolume;

// What the analyser's scan saw: the scan steps it looked at (the chunks handed to it and the blocks behind them it
// passed over after reading their bytes), and the directory entries it parsed, as disk byte ranges. A block the
// scan never handed over (one in use that it skipped, one outside the scanned range, one it could not read) is not
// among them. Directories are found only at the starts of steps, so a position counts as looked at when it is the
// start of a step inside a range. The scan moves forward, so both lists are in disk order: a range of steps that
// touches the last one extends it (a scan of every block keeps one range), and a directory is parsed from the end
// of the one before on.
class TFatScanTrace {
public:
    // The entries of one parsed directory: from start up to end, the first of them "." and ".." when opensFolder.
    struct Entries {
        int64_t start;
        int64_t end;
        bool opensFolder;
    };

    // A new scan whose steps are step bytes from disk byte offset origin on.
    void begin(int64_t origin, int64_t step) {
        origin_ = origin;
        step_ = step;
        ranges_.clear();
        entries_.clear();
    }
    // The steps from disk byte offset from up to to were looked at.
    void lookedAt(int64_t from, int64_t to) {
        if (!ranges_.empty() && from >= ranges_.back().first && from <= ranges_.back().second) {
            if (to > ranges_.back().second) ranges_.back().second = to;
            return;
        }
        ranges_.emplace_back(from, to);
    }
    // A directory's entries were parsed from disk byte offset start up to end.
    void foundEntries(int64_t start, int64_t end, bool opensFolder) {
        entries_.push_back(Entries{start, std::max(end, start + 1), opensFolder});
    }
    // Whether disk byte offset ofs is the start of a step the scan looked at.
    bool lookedAtStep(int64_t ofs) const;
    // The parsed entries that cover disk byte offset ofs, or null.
    const Entries* entriesAt(int64_t ofs) const;

private:
    int64_t origin_ = 0;
    int64_t step_ = 0;
    std::vector<std::pair<int64_t, int64_t>> ranges_;
    std::vector<Entries> entries_;
};

struct TFatTableVerdict {
    // At most one file in this many may disagree.
    static constexpr int64_t kDisagreeingShare = 20;

    bool finished = true;
    int64_t files = 0;
    int64_t disagreeingFiles = 0;
    int64_t folders = 0;
    int64_t disagreeingFolders = 0;
    // The first disagreement, for the log.
    std::string reason;

    bool agrees() const { return filesAgree() && disagreeingFolders == 0; }
    // The test of a boot sector's FAT: most of the folders agree.
    bool agreesWithMost() const { return filesAgree() && disagreeingFolders * 2 < std::max<int64_t>(folders, 1); }

private:
    bool filesAgree() const { return finished && disagreeingFiles * kDisagreeingShare <= files; }
};

class TFatTableCheck {
public:
    // folders: the found folders of the volume that carry a "." entry.
    TFatTableCheck(TFATVolume& volume, std::vector<const TFATDir*> folders, const TFatScanTrace& trace);

    TFatTableVerdict check(TFAT& table) const;
    // Follows the chain of the folder whose first cluster is first through the table and calls visit with each
    // cluster behind the first. False where it disagrees with the scan (see above) or leaves the volume, loops,
    // ends in a bad mark or runs longer than a folder can; true at its end mark or at a free entry. Each step
    // takes one of budget; none left ends the walk (true).
    bool walkFolder(TFAT& table, int64_t first, int64_t& budget, const std::function<void(int64_t)>& visit) const;

private:
    // Why a walk along a chain ended: at its end mark, at a free or bad entry, where it leaves the volume's
    // clusters or comes back to its first one, after the most clusters it may have, where visit refused a cluster,
    // or with no budget left.
    enum class ChainEnd { endMark, free, bad, leaves, tooLong, refused, budget };
    // Follows the chain from first through the table, calling visit with each cluster behind the first, one of
    // budget a step; length is the number of clusters walked.
    ChainEnd followChain(TFAT& table, int64_t first, int64_t most, int64_t& budget, int64_t& length,
                         const std::function<bool(int64_t)>& visit) const;
    // Whether the chain of a file of size bytes from first has the clusters its size needs (true when the budget
    // ends the walk).
    bool fileChainFits(TFAT& table, int64_t first, int64_t size, int64_t& budget) const;

    TFATVolume& volume_;
    std::vector<const TFATDir*> folders_;
    const TFatScanTrace& trace_;
};
