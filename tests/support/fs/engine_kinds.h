#pragma once
// ScopedEngineKinds: the engine's real kinds (the signature carver and every file-system reader built, and the
// partition table parser's boot sector probe, through RegisterEngineKinds) for as long as the object lives; whatever
// was registered before (fakes of another helper, or nothing) is put back at its end. Kinds that are not built have no registration inside the scope.
//
// Use one per test that scans, mounts or analyses through the facade with the real readers:
//     ScopedEngineKinds kinds;
//     TRecovery facade;  // its carver and every mount and scan now use the real classes
//
// The statistics check: the scan counts the records that the readers' analysers report (FAT directories,
// NTFS FILE records and index blocks, ext2 inodes) by their record base class (engine/found_record.h), so a
// record class that lacks it would quietly count nowhere. Inside the scope every file-system analyser that the factory builds is wrapped: each
// object it reports is put through the scan's counter, and one that counts nowhere is remembered. The scope's
// end fails the test with the class names (check them earlier with uncountedClasses()). The wrapper forwards
// every call, hands through every field the engine reads or sets of an analyser (finished, quietUntil; the
// found-object callback goes through it) and keeps the analyser's class name; code that needs the concrete
// analyser class takes ScopedEngineKinds(ScopedEngineKinds::NoCountCheck). The carver is never wrapped.

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "disk/partition_table_parser.h"
#include "engine/engine_types.h"
#include "engine/factories.h"
#include "engine/raw_analyser_base.h"

class ScopedEngineKinds {
public:
    enum CountCheck { CheckCounts, NoCountCheck };

    explicit ScopedEngineKinds(CountCheck check = CheckCounts) : ScopedEngineKinds({}, check) {}
    // The real kinds, then the test's own kinds over them (a test-only reader, a stand-in for a reader that is
    // not built yet); their analysers are checked alike.
    explicit ScopedEngineKinds(std::vector<TFileSystemClasses> testKinds, CountCheck check = CheckCounts);
    ~ScopedEngineKinds();
    ScopedEngineKinds(const ScopedEngineKinds&) = delete;
    ScopedEngineKinds& operator=(const ScopedEngineKinds&) = delete;

    // The class names of reported objects that the scan's counter did not count, so far.
    std::set<std::string> uncountedClasses() const;
    // Forgets them (a test that plants one on purpose).
    void clearUncounted();

    // The chunks the scan handed to the wrapped analysers so far (every scan() call), and at how many offsets:
    // a chunk is read only for an analyser that takes it, so without the carver (which is not wrapped and takes
    // every chunk) that is the number of chunks the scans read.
    int64_t chunksHanded() const { return chunks_->handed; }
    int64_t chunkOffsetsHanded() const { return chunks_->offsets; }

    // What the wrappers share with the scope (it may outlive the scope inside an analyser the test keeps).
    struct Uncounted {
        std::mutex lock;
        std::set<std::string> classes;
    };
    struct Chunks {
        std::atomic<int64_t> handed{0};
        std::atomic<int64_t> offsets{0};
        // The offset of the chunk handed last.
        std::atomic<int64_t> lastOfs{-1};
    };

private:
    TRawAnalyserCreator carver_;
    std::array<TFileSystemClasses, FileSystemTypeCount> classes_;
    TOSVolumeItemCreator osItem_;
    TBootSectorProbe bootSectorProbe_;
    std::shared_ptr<Uncounted> uncounted_ = std::make_shared<Uncounted>();
    std::shared_ptr<Chunks> chunks_ = std::make_shared<Chunks>();
};
