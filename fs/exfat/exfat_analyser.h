#pragma once
// TexFATAnalyser: the exFAT analyser of a scan. In a lost-volume scan each exFAT boot sector that mounts becomes
// a lost partition of the disk. In deleted-file and lost-file scans it recognises, chunk by chunk, exFAT boot
// sectors, the start of an exFAT FAT, runs of set bitmap bytes, the start of an up-case table and runs of
// directory entries anywhere on the disk. The metadata entries of a root directory (bitmap, up-case table and
// label in one unbroken run) open a rebuilt volume, which collects the entry runs found after it; runs found before
// any root directory go to a collecting volume "exFAT Lost".
//
// At the end of the scan come the present volumes: the engine's volumes in use (the mounted volume, the volumes of
// a disk's partitions, of any kind) and the exFAT volumes that the boot sectors passed over (or the copies in their
// backup boot regions) mount outside them (a volume of another kind that a reader found on the walk is in use beside
// one until the scan's end finds one of them older: engine/volume_age.h). The volume's placement (its heap and
// cluster size, and whether a FAT found is its own) is in exfat_analyser_placement.cpp. A run starts at its first valid entry set (or at a root
// directory's metadata entries: TExFATDirectoryParser::startAtValidSet), not at foreign bytes in front of it that
// happen to begin like entries. The runs that a present
// exFAT volume's geometry puts into its folders (its root directory's clusters and the clusters of the folders
// those runs name, in turn; where its root directory's run was not found, also runs that name a folder whose run
// lies where that geometry puts it; a run found in front of such a cluster that reaches into it is split there, for
// the entries in a folder cluster are that folder's, whichever run they were found in) belong to it: the rebuilt volume whose root directory is its root directory
// takes them with its geometry, FAT and bitmap, and its other runs go to the collecting volume (or a new one); they
// are of another volume, maybe one formatted over. Each other volume's cluster size is worked out (from the
// bitmap's and the up-case table's positions, else by probing candidate sizes against the folders found, else
// from the distances between runs) and its heap placed; where neither metadata nor folders confirm that geometry,
// the heap is anchored where a live folder entry names the first cluster of a folder whose run was found (several
// such anchors must agree, or a present volume's geometry must be among the heap starts they give; no run, folder
// or live file found may contradict the heap start taken, and one folder alone places nothing where another of
// its heap starts one cluster away survives as well, unless that one lies above it and a live file found rules out
// the one below). A volume placed so reads its files; one that cannot be
// placed lists its runs' entry sets and reads nothing (geometryKnown false): bytes read through a guessed geometry
// would be another file's. Unless its runs lie in clusters that a present exFAT volume leaves free and fit that
// volume's geometry (presentGeometryFor): the entries of a volume that one of the same geometry was formatted over,
// which read through that geometry without a FAT, up to the clusters the present volume holds. A volume that lies
// where a present exFAT volume does reads through that volume's FAT and bitmap (the entries of its live tree; one
// outside it whose entry lies in a cluster that volume leaves free is a stale entry, TExFATVolumeItem); another
// keeps the FAT found before its heap only where the chains of the live files and folders found agree with it. The
// runs become items below the root (root-directory runs) or the "OrphanedFolders" folder (the others, except the
// entry sets a found folder's walk reads, which that folder lists: placeRunsInFolders; where a FAT chains the
// root directory, it lists its entries by such a walk too). The volumes found share the present volumes: a file's data ends before a cluster that
// a present volume other than its own marks in use (TExFATVolume::clusterHeldElsewhere).
//
// TExFATLostFileScanVisitor: what a walk over a found run reports to: the root directory's metadata entries,
// and the folders of the run (kept in the run to place runs below folders later).
//
// Ownership: the analyser owns the volume that collects runs now until it closes it; a closed volume with runs
// goes to the engine (addVolume), one without is freed with its root item. The volumes mounted from boot sectors
// that lie outside every volume in use (but those of other kinds found on the walk) join the engine's list of
// volumes in use (TPresentVolumes), which owns them. One scan, the engine's worker thread. The per-chunk work
// allocates nothing unless it keeps a run or a boot sector's place: one parser, visitor and run serve every try.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/abstract_analyser.h"
#include "fs/exfat/exfat_dir_parser.h"
#include "fs/exfat/exfat_entries_seq.h"
#include "fs/exfat/exfat_volume.h"

class TPresentVolumes;
class TexFATAnalyser;

class TExFATLostFileScanVisitor : public TExFATDirectoryVisitor {
public:
    explicit TExFATLostFileScanVisitor(TexFATAnalyser* analyser) : analyser(analyser) {}
    void visitLabel(std::u16string_view text) override;
    void visitBitmap() override;
    void visitUpcase(uint32_t tableChecksum) override;
    void visitFileEntrySet() override;
    // As a new visitor: no label, bitmap or up-case table seen.
    void reset() {
        label.clear();
        labelUnits.clear();
        labelOfs = -1;
        bitmapClus = upcaseClus = 0;
        bitmapSize = upcaseSize = 0;
    }

    TexFATAnalyser* analyser;
    // The label (made from labelUnits, the label entry's characters, when a volume is rebuilt).
    std::string label;
    std::u16string labelUnits;
    int64_t labelOfs = -1;
    uint32_t bitmapClus = 0;
    int64_t bitmapSize = 0;
    uint32_t upcaseClus = 0;
    int64_t upcaseSize = 0;

private:
    // A root directory's metadata are complete: a rebuilt volume starts here (when its up-case table was seen
    // before the run).
    void RootHeapFound();
};

class TexFATAnalyser : public TAbstractAnalyser {
public:
    explicit TexFATAnalyser(TRecovery* recovery, const char* className = "TexFATAnalyser");
    ~TexFATAnalyser() override;

    void scanBegin() override;
    void scan() override;
    void scanEnd() override;
    int32_t getPreferredAnalyseSize() override;
    bool canSkipAllocationBlock(bool isUsed, int64_t /*block*/) override { return isUsed; }

    // The chunk begins like an exFAT FAT: its media entry and an end mark, entries 2 to 4 each an end mark or a
    // link to the next cluster, then mostly free entries, end marks or links to the next cluster.
    static bool detectFAT(const uint8_t* data, int32_t size, int32_t diskBlockSize);
    // Bytes of 0xFF at the chunk's start (in whole 32-bit values, within its first 4096 bytes).
    static uint32_t leadingFFBytes(const uint8_t* data, int32_t size, int32_t diskBlockSize);
    // Runs of at least 512 such bytes over consecutive chunks make a bitmap candidate; true when the chunk
    // continues or starts one.
    bool detectBitmapRun(const uint8_t* data, int32_t size, int64_t chunkOfs);
    // The chunk starts with the identity mapping of the first 0x61 characters and 'a'..'z' to 'A'..'Z'.
    static bool isUpcaseTable(const uint8_t* data, int32_t size, int32_t diskBlockSize);
    // Tries a walk at every slot of the scan step (the first step bytes of the chunk's size bytes) that may start
    // an entry; keeps the runs that hold an entry set. A walk goes on in the rest of the chunk and the readable
    // bytes behind it (readable bytes at data in all, when more than size; -1: data is the engine's chunk, which
    // tells), then on the disk. A walk that can be seen to end with nothing to keep is not made: the slots it
    // would pass over are passed over.
    bool detectAndSaveItemEntries(const uint8_t* data, int32_t size, int32_t step, int64_t chunkOfs,
                                  int64_t readable = 0);
    // Hands the collecting volume to the engine when it holds runs, else frees it.
    void CloseCurrVol();
    void finishFoundVolumes();
    // Places the volume for a cluster size: the heap's start from an anchor (up-case table, bitmap or root
    // directory) whose cluster is known; with anchorClus >= 2, from that cluster's disk offset anchorOfs instead.
    bool adaptVolumeToClusterSize(TExFATVolume* v, int64_t diskOfsOrig, uint32_t probe, int64_t anchorOfs = -1,
                                  int64_t anchorClus = 0);
    // Whether the FAT the volume took where it was found is its own: every live folder found whose clusters are
    // chained, and all but one in 16 such files (a worn card's damaged chains), have a chain of as many clusters as
    // their length takes.
    bool fatAgrees(TExFATVolume& v);
    // Places the volume with the cluster size where its live folders whose runs were found put the heap: each
    // such folder entry paired with a run (not its own) gives a heap start. A start that what was found
    // contradicts is refused: one before diskOfsOrig, one before a run or off the cluster boundaries of a run,
    // one that puts a live folder's cluster on a run other than its own entries, or a live file's clusters (the
    // first, or all of a file whose clusters follow each other) on a run. Of the others, the one that most folders
    // give wins and must be the only one they give that often (folders that disagree place nothing); one folder
    // alone takes the nearest such run behind the run that names it, else the only such run, and neither where
    // another of its heap starts one cluster away survives too (one above it does not count where the heap one
    // cluster below would put a live file found on a run: the runs were then made one behind the other). False,
    // placing nothing, without such a folder, when they disagree, when every start is refused, when more starts
    // than a few dozen would have to be checked, or when a live folder's length is no multiple of the cluster size.
    bool placeByFolderAnchors(TExFATVolume* v, int64_t diskOfsOrig, uint32_t clusterSize);
    // The smallest valid distance between neighbouring runs, else the largest, else 32768.
    uint32_t CalcClusterSize(TExFATVolume* v);

    int64_t lastFoundFATOfs = 0;
    int64_t nextScanOfs = 0;
    int64_t upcaseOfs = 0;
    int64_t bitmapOfs = 0;
    int64_t bitmapCandidateOfs = 0;
    uint32_t bitmapRunLength = 0;
    std::unique_ptr<TExFATVolume> currentVolume;
    std::vector<TExFATVolume*> foundVolumes;
    int64_t lastSeqStartOfs = 0;
    uint32_t min = 0, minCount = 0, max = 0, maxCount = 0;

private:
    friend class TExFATLostFileScanVisitor;
    // A new volume on the engine's disk with a root folder of that name (LOST, IS_FS_ROOT).
    std::unique_ptr<TExFATVolume> newVolume(const std::string& name, uint64_t conditionFlags);
    void scanLostVolume(const uint8_t* data, int32_t size);
    // The lost-file step's tests of a chunk that starts like a FAT, a bitmap or an up-case table (first: its
    // first word), or continues a bitmap run: true when the chunk was taken as one.
    bool detectMetadata(const uint8_t* data, int32_t size, int64_t ofs, uint32_t first);
    void logFoundRun();
    void finishVolume(TExFATVolume* v);
    // Whether a finished volume is in use: it took a present volume's layout, or its bytes (from its start, or its
    // first run, to its heap's end, or its last run) lie outside every volume in use (found where nothing else is,
    // it is one itself) or in one live file of one (an image kept in a file). Else it is an older volume that one in
    // use was formatted or partitioned over: its entries are lost.
    bool isInUse(const TExFATVolume& v) const;
    // Works out the volume's cluster size and places its heap (runAt: the volume's run that starts at a disk
    // offset). True when what was found establishes both: the bitmap's and the up-case table's places, folders
    // found where probing put them, or folders that anchor the heap with the cluster size the runs' distances give.
    bool placeVolume(TExFATVolume* v, const std::function<TDirEntriesSeq*(int64_t)>& runAt);
    // The present exFAT volume (presentLayouts_) whose cluster heap and cluster size the rebuilt volume has, or null.
    TExFATVolume* presentVolumeAt(const TExFATVolume& v) const;
    // For a volume that nothing found places: the present exFAT volume (presentLayouts_) in whose heap its runs lie,
    // each in clusters that volume marks free, where its geometry fits what was found (HeapStartCheck, and the
    // live files found take clusters of its heap, none another's), or null. Such runs are entries of a volume that
    // one of the same geometry was formatted over (a quick format): they read through that geometry, and only up to
    // the clusters the present volume holds.
    TExFATVolume* presentGeometryFor(const TExFATVolume& v) const;
    // The present volume whose layout a found volume takes (layoutOf_), or null.
    TExFATVolume* layoutSourceOf(const TExFATVolume* v) const;
    // The exFAT volume of a boot sector the scan passed over (at ofs: the volume's start or its backup boot
    // sector), mounted, when its root directory holds the bitmap and the up-case table and its FAT begins with
    // the media entry; else null, also when its bitmap would take more than bitmapBudget bytes.
    std::unique_ptr<TExFATVolume> bootVolumeAt(int64_t ofs, int64_t bitmapBudget);
    // present_ and presentLayouts_ for the end of the scan: the engine's volumes in use (its exFAT ones are
    // presentLayouts_), joined by the exFAT volumes of the boot sectors the scan passed over that lie outside them.
    void readPresentVolumes();
    // Marks the runs of the found volumes that a present exFAT volume's geometry puts into its folders
    // (TDirEntriesSeq::flagMounted: the folders its runs name and those the walks of its live folders read, a live
    // folder's clusters along its chain too) and gathers them: the found volume whose root directory is the present one
    // keeps them and gives its other runs to the collecting volume (to a new one when the collecting volume was
    // freed or takes a present volume's layout); a volume all of whose runs are marked takes the present
    // volume's layout; the marked runs of the other volumes go to the one whose root is the present one, or to a
    // new volume that takes its layout.
    void gatherRunsOfPresentVolume(TExFATVolume* present);
    // Hands a volume made at the end of the scan, holding the runs moved there, to the engine.
    TExFATVolume* addEndVolume(std::unique_ptr<TExFATVolume> v);
    // Splits a run of a found volume at the disk offset from, which lies behind its start and among its entries (why:
    // for the log): the entries from there on become a run of their own behind it in its volume (returned), the run
    // keeps those before; each gathers its folders and live files anew. headKept goes false where no set begins
    // before from and no present volume took the run: then the run is freed. Null, nothing split, where from lies
    // outside its entries.
    TDirEntriesSeq* splitRun(TDirEntriesSeq& run, int64_t from, bool& headKept, const char* why);
    // Marks the runs of a volume whose geometry is known whose entry sets the folders its runs name read, and the
    // folders those walks read in turn (TDirEntriesSeq::flagBelowFolder): each folder's walk, as its item lists it,
    // from each of its clusters' start up to its end entry, reads them; a live folder's clusters are its own (a
    // deleted folder's walk ends before one, a live folder's before another live folder's first cluster). A run that
    // holds sets a walk reads and sets none reads is split where they change: sets are placed, not whole runs; a set
    // none reads that is the same set as one a walk reads is not listed again (exfat_analyser_folders.cpp). True where the
    // root directory is such a folder too (a FAT chains it and its run lies at its first cluster): its runs are marked
    // alike, and it lists its entries by its walk.
    bool placeRunsInFolders(TExFATVolume* v);
    // Walks a live folder of the volume from its first cluster as its item lists it (a contiguous one as far as its
    // length, a chained one along its chain): the clusters read go to clusters, the folders among its sets to
    // folders.
    static void walkLiveFolder(TExFATVolume& v, uint32_t first, bool contiguous, int64_t length,
                               std::vector<uint32_t>& clusters, std::vector<TContainerInfo>& folders);
    // Gathers the run's folders, live files and count of sets anew from a walk of its entries on the owner's disk.
    void refillRun(TExFATVolume& owner, TDirEntriesSeq& run);
    int32_t diskBlockSize() const { return diskBlockSize_ > 0 ? diskBlockSize_ : diskBlockSizeNow(); }
    int32_t diskBlockSizeNow() const;

    // The found volumes that take a present volume's layout at the end of the scan, with that volume.
    std::vector<std::pair<TExFATVolume*, TExFATVolume*>> layoutOf_;
    // The disk offsets of the exFAT boot sectors the scan passed over (deleted-file and lost-file scans).
    std::vector<int64_t> bootSectorOfs_;
    // The present volumes of the scan's end, shared with the volumes found; the exFAT ones among them, whose
    // geometry and layout found volumes may take (the mounted one first).
    std::shared_ptr<TPresentVolumes> present_;
    std::vector<TExFATVolume*> presentLayouts_;
    // The disk's block size, taken when the scan begins (0 before).
    int32_t diskBlockSize_ = 0;
    // Disk blocks of the backup boot sectors of the lost volumes found: each names its own volume again.
    std::vector<int64_t> backupBootBlocks_;
    std::unique_ptr<TExFATDirectoryParser> parser_;
    TExFATLostFileScanVisitor visitor_{this};
    std::unique_ptr<TDirEntriesSeq> seq_ = std::make_unique<TDirEntriesSeq>();
};
