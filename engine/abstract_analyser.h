#pragma once
// TAbstractAnalyser: base of every analyser that takes part in a scan (the signature carver and the
// file-system analysers). The scan calls scanBegin once, then for every chunk it reads scan (the chunk and its
// position are in the engine's fields), then scanEnd once; it asks canSkipAllocationBlock whether the analyser
// needs a block and stops asking an analyser that set finished.

#include <cstdint>
#include <functional>

#include "foundation/base_object.h"

class TRecovery;
class TAbstractAnalyser;

// Reports an object that an analyser added (a volume item, a disk, a volume or a record of a reader).
using TItemFoundEvent = std::function<void(TAbstractAnalyser* sender, TBaseObject* found)>;

class TAbstractAnalyser : public TBaseObject {
public:
    explicit TAbstractAnalyser(TRecovery* recovery, const char* className = "TAbstractAnalyser");
    ~TAbstractAnalyser() override;

    virtual void scanBegin() = 0;
    virtual void scan() = 0;
    virtual void scanEnd() = 0;
    // The chunk size in bytes that the analyser wants; the scan uses the largest of all analysers.
    virtual int32_t getPreferredAnalyseSize() = 0;
    // True when the analyser does not need the allocation block; isUsed is the mounted volume's answer.
    virtual bool canSkipAllocationBlock(bool isUsed, int64_t block) = 0;

    // Nothing more to do: the scan no longer asks the analyser about blocks nor hands it chunks.
    bool finished = false;
    // The scan hands the analyser no chunk that starts before this disk offset: set by the analyser's scan for
    // the blocks behind the current one that it would pass over without a trace (see
    // TRecovery::passOverQuietBlocks); 0 at the start of every scan.
    int64_t quietUntil = 0;
    // Set by the scan to its found-object counter; called for every object the analyser adds.
    TItemFoundEvent itemFound;
    // The owning engine facade (not owned).
    TRecovery* recovery;

protected:
    // Calls itemFound when it is set.
    void notifyItemFound(TBaseObject* found) {
        if (itemFound) itemFound(this, found);
    }
};
