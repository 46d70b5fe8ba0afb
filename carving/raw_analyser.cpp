#include "carving/raw_analyser.h"

#include <algorithm>
#include <exception>
#include <string>

#include "carving/data_stream.h"
#include "carving/disk_data_stream.h"
#include "carving/raw_analyser_registry.h"
#include "carving/raw_volume_item.h"
#include "disk/cached_disk.h"
#include "engine/options.h"
#include "engine/params.h"
#include "engine/recovery.h"
#include "engine/volume.h"
#include "foundation/data_block.h"
#include "foundation/logger.h"

namespace {

// Calls fn(id) for the ids of the set in ascending order until it answers true; whether one did.
template <typename Fn>
bool FirstOf(const TByteSet& set, Fn&& fn) {
    for (int i = 0; i < 4; ++i) {
        uint64_t w = set.words[i];
        while (w != 0) {
            if (fn(static_cast<uint8_t>(i * 64 + __builtin_ctzll(w)))) return true;
            w &= w - 1;
        }
    }
    return false;
}

}  // namespace

TRawAnalyser::TRawAnalyser(TRecovery* recovery) : TRawAnalyserBase(recovery, "TRawAnalyser") {
    activeMimeIds_.reserve(16);
    callTimes_.reserve(16);
    callCounts_.reserve(16);
    analysers_.reserve(16);
    sigPreselection = 1;
    log(LL_INFO, "raw recovery engine initialized");

    const TStreamAnalyserContext context{extSignatureFile, recovery};
    const bool withTextAnalyser = recovery != nullptr && recovery->getOption(EnableTextAnalyser);
    for (const TStreamAnalyserSlot& slot : StreamAnalyserSlots()) {
        if (slot.create == nullptr || (slot.onlyWithTextAnalyser && !withTextAnalyser)) continue;
        addStreamAnalyser(slot.id, std::unique_ptr<TStreamAnalyser>(slot.create(context)));
    }
    mpegAnalyser_ = analyser(kMpegAnalyserId);
    dumpStreamAnalysers();
    sigMatcher_.build();
    resetMimeFilter();
}

TRawAnalyser::~TRawAnalyser() { log(LL_INFO, "freeing raw analyser"); }

void TRawAnalyser::addStreamAnalyser(uint8_t id, std::unique_ptr<TStreamAnalyser> analyser) {
    if (!analyser) return;
    logf(LL_INFO, "addStreamAnalyser: adding to sigMatcher: %s (%d) ", {analyser->className(), id});
    if (id < analysers_.size()) {
        logf(LL_ERROR, "addStreamAnalyser: id %d is taken, %s not registered", {id, analyser->className()});
        return;
    }
    analysers_.resize(static_cast<size_t>(id) + 1);
    analyser->registerSignatures(sigMatcher_, id);
    for (const auto& entry : analyser->mimeEntries())
        mimeTypes_.addMimeType(entry->Mime, entry->Ext, analyser.get(), entry->Icon, entry->Descr);
    analysers_[id] = std::move(analyser);
}

void TRawAnalyser::dumpStreamAnalysers() {
    log(LL_INFO, "----------------------------- stream analysers -------------------------------");
    for (const auto& a : analysers_)
        if (a) a->dump();
}

void TRawAnalyser::setMimeFilter(const std::string& filter) {
    logf(LL_INFO, "setMimeFilter Filter=%s", {filter});
    mimeTypes_.getMatchingIds(filter, activeMimeIds_);
}

void TRawAnalyser::addRemoveMimesMask(const std::string& filter, bool add) {
    logf(LL_INFO, "addRemoveMimesMask filter=%s add=%d", {filter, add ? 1 : 0});
    std::vector<uint16_t> ids;
    mimeTypes_.getMatchingIds(filter, ids);
    for (uint16_t id : ids) {
        const TMimeType* type = mimeTypes_.findById(id);
        if (add) {
            logf(LL_INFO, "adding %s", {type->mime});
            activeMimeIds_.push_back(id);
        } else {
            logf(LL_INFO, "removing %s", {type->mime});
            auto it = std::find(activeMimeIds_.begin(), activeMimeIds_.end(), id);
            if (it != activeMimeIds_.end()) activeMimeIds_.erase(it);
        }
    }
}

void TRawAnalyser::resetMimeFilter() {
    log(LL_INFO, "resetMimeFilter");
    mimeTypes_.getMatchingIds("*", activeMimeIds_);
    activeAnalysers_.clear();
    for (size_t id = 0; id < analysers_.size(); ++id)
        if (analysers_[id]) activeAnalysers_.add(static_cast<uint8_t>(id));
}

void TRawAnalyser::buildActiveAnalyserSet() {
    activeAnalysers_.clear();
    std::vector<bool> active(static_cast<size_t>(mimeTypes_.getCount()), false);
    for (uint16_t id : activeMimeIds_)
        if (id < active.size()) active[id] = true;
    for (size_t mimeId = 0; mimeId < active.size(); ++mimeId) {
        if (!active[mimeId]) continue;
        const TStreamAnalyser* producer = mimeTypes_.findById(static_cast<uint16_t>(mimeId))->analyser;
        for (size_t id = 0; id < analysers_.size(); ++id)
            if (analysers_[id].get() == producer) activeAnalysers_.add(static_cast<uint8_t>(id));
    }
}

bool TRawAnalyser::isMimeActive(const std::string& mime) const {
    const TMimeType* type = mimeTypes_.findByName(mime);
    return type != nullptr && std::find(activeMimeIds_.begin(), activeMimeIds_.end(), type->id) != activeMimeIds_.end();
}

size_t TRawAnalyser::activeSlotOf(uint8_t id) const {
    size_t below = 0;
    const int word = id >> 6;
    for (int i = 0; i < word; ++i) below += __builtin_popcountll(activeAnalysers_.words[i]);
    const uint64_t mask = (uint64_t(1) << (id & 63)) - 1;
    return below + __builtin_popcountll(activeAnalysers_.words[word] & mask);
}

int32_t TRawAnalyser::getPreferredAnalyseSize() {
    const int32_t allocBlockSize = recovery->analyseVolume != nullptr ? recovery->analyseVolume->getAllocBlockSize() : 0;
    return std::max(allocBlockSize, kMatchSize);
}

// ---------------------------------------------------------------------------------------------------------

void TRawAnalyser::scanBegin() {
    buildActiveAnalyserSet();
    log(LL_INFO, "scanBegin");
    callTimes_.clear();
    callCounts_.clear();
    if (mpegAnalyser_ != nullptr) SetMpegResync(mpegAnalyser_, recovery->getOption(MpegResync));
    log(LL_INFO, "=== Registered mime-types -    ===");
    const int64_t maxSize = recovery->scanParams->MaxLostFileSize;
    for (size_t id = 0; id < analysers_.size(); ++id) {
        TStreamAnalyser* a = analysers_[id].get();
        if (a == nullptr) continue;
        a->maxStreamSize = maxSize;
        if (activeAnalysers_.contains(static_cast<uint8_t>(id))) {
            callTimes_.push_back(0);
            callCounts_.push_back(0);
            logf(LL_INFO, "%s", {a->describe()});
        }
    }
    log(LL_INFO, "=== Registered mime-types - end ===");
    diskStream_ = std::make_unique<TDiskDataStream>(recovery->disk);
    matchData_ = std::make_unique<TDataBlock>();
    stream_ = std::make_unique<TComfortDataStream>(diskStream_.get());
    curResult_ = std::make_unique<TAnalyseResult>();
    lastResult_.reset();
    noSigMatchCount = 0;
    SigMatchCount = 0;
    diskSize_ = stream_->Size();
}

void TRawAnalyser::scan() {
    const int64_t ofs = recovery->ScanDiskOfs;
    if (sigPreselection == 0) {
        size_t slot = 0;
        FirstOf(activeAnalysers_, [&](uint8_t id) { return tryStreamAnalyser(analysers_[id].get(), slot++); });
        return;
    }
    TByteSet candidates;
    // The block's first 600 bytes: the chunk the scan has just read at the block, when it holds them (the
    // scan reads at least the carver's preferred size), else a view into the read cache. Fewer than 600
    // bytes left on the disk: the signatures that fit into the bytes there are.
    const TDataBlock& chunk = *recovery->dataBlock;
    if (chunk.getSize() >= kMatchSize && chunk.memory() != nullptr)
        sigMatcher_.match(static_cast<const uint8_t*>(chunk.memory()), candidates);
    else if (diskSize_ - ofs >= kMatchSize) {
        if (recovery->disk->getOfsData(kMatchSize, *matchData_, ofs))
            sigMatcher_.match(static_cast<const uint8_t*>(matchData_->memory()), candidates);
    } else if (ofs < diskSize_)
        matchAtDiskEnd(ofs, candidates);
    if (!candidates.empty()) candidates.intersect(activeAnalysers_);
    if (candidates.empty()) {
        ++noSigMatchCount;
        return;
    }
    ++SigMatchCount;
    FirstOf(candidates, [&](uint8_t id) { return tryStreamAnalyser(analysers_[id].get(), activeSlotOf(id)); });
}

void TRawAnalyser::matchAtDiskEnd(int64_t ofs, TByteSet& candidates) {
    const auto left = static_cast<uint32_t>(diskSize_ - ofs);
    const TDataBlock& chunk = *recovery->dataBlock;
    if (recovery->dataBlockOfs == ofs && chunk.getSize() >= static_cast<int32_t>(left) && chunk.memory() != nullptr)
        sigMatcher_.match(static_cast<const uint8_t*>(chunk.memory()), left, candidates);
    else if (recovery->disk->getOfsData(left, *matchData_, ofs))
        sigMatcher_.match(static_cast<const uint8_t*>(matchData_->memory()), left, candidates);
}

bool TRawAnalyser::tryStreamAnalyser(TStreamAnalyser* a, size_t slot) {
    const int64_t ofs = recovery->ScanDiskOfs;
    stream_->Seek(ofs, soFromBeginning);
    stopwatch_.start();
    const bool identified = a->identify(*stream_, *curResult_);
    stopwatch_.stop();
    stream_->setLittleEndian(true);
    if (slot < callTimes_.size()) {
        callTimes_[slot] += stopwatch_.getElapsedMicroSeconds();
        callCounts_[slot] += 1;
    }
    if (!identified) return false;

    TAnalyseResult& r = *curResult_;
    if (wouldLog(LL_DEBUG))
        logf(LL_DEBUG, "detected at block %d (ofs=%d), mimeType=%s by %s",
             {recovery->ScanDiskBlock, ofs, r.mime, a->className()});
    if (r.start < ofs) {
        logf(LL_WARNING, "Streamanalyser is BROKEN (%s): start < scandiskofs", {a->className()});
        r.start = ofs;
    }
    r.analyser = a;
    if (!isMimeActive(r.mime)) {
        log(LL_DEBUG, "ignoring (mime type not active)");
        r.stop = 0;
        r.stopIsMinimum = 0;
        r.start = 0;
        r.mime.clear();
        return false;
    }

    // The previous pending file ends before this block (its end search may not cross the header here, nor
    // one behind the scan's range). Whatever happens while it is completed, this detection becomes the pending
    // file; a failure is passed on once the detection is in place.
    std::exception_ptr completionError;
    try {
        completeLastResult(recovery->disk->getBlockSize(), recovery->ScanDiskBlock, ofs, recovery->scanRangeEndOfs);
    } catch (...) {
        completionError = std::current_exception();
    }
    lastResult_ = std::move(curResult_);
    curResult_ = std::make_unique<TAnalyseResult>();
    TAnalyseResult& last = *lastResult_;
    if (wouldLog(LL_DEBUG))
        logf(LL_DEBUG, "stream analyser result: type=%s, start=%d, stop=%d (size=%d)",
             {last.mime, last.start, last.stop, last.getLength()});

    const TScanParams& params = *recovery->scanParams;
    bool valid = true;
    if (last.stop != 0 && last.stopIsMinimum == 0) {
        // stop is the file's last byte: it must lie on the disk and behind the start (a negative one, from a
        // length of zero at the disk's start or a length that runs backwards, does neither).
        if (last.stop >= diskSize_ || last.stop <= last.start) {
            log(LL_WARNING, "invalid size or end pos");
            last.stop = 0;
            valid = false;
        } else if (recovery->getOption(LimitMaxLostFileSize) && last.getLength() > params.MaxLostFileSize) {
            logf(LL_WARNING, "%s at %d exceeds MaxLostFileSize, size: %d > %d",
                 {last.mime, last.start, last.getLength(), params.MaxLostFileSize});
            last.setLength(params.MaxLostFileSize);
        } else if (recovery->getOption(LimitMinLostFileSize) && last.getLength() < params.MinLostFileSize) {
            logf(LL_WARNING, "%s at %d is below MinLostFileSize, size: %d < %d",
                 {last.mime, last.start, last.getLength(), params.MinLostFileSize});
            // Lengthened, but never beyond the disk's last byte.
            last.setLength(params.MinLostFileSize);
            last.stop = std::min(last.stop, diskSize_ - 1);
        }
    }
    if (last.stopIsMinimum == 1 && wouldLog(LL_DEBUG))
        logf(LL_DEBUG, "stream end=%d is just a minimum value => stopPos = next file start", {last.stop});
    if (valid && last.stop > last.start) {
        int64_t skipTo = last.stop;
        if (last.stopIsMinimum == 1) {
            // A minimum comes from the file's own header: the skip stays on the disk and within the largest
            // size a carved file can have.
            skipTo = std::min(skipTo, diskSize_ - 1);
            if (params.MaxLostFileSize > 0) skipTo = std::min(skipTo, last.start + params.MaxLostFileSize - 1);
        }
        if (wouldLog(LL_DEBUG))
            logf(LL_DEBUG, "skipscanToOfs=%d ; lastResult.stop=%d, lastResult.start=%d",
                 {skipTo, last.stop, last.start});
        if (skipTo > last.start) recovery->skipScanToOfs(skipTo);
    }
    if (last.stopIsMinimum == 1) last.stop = 0;
    if (completionError) std::rethrow_exception(completionError);
    return true;
}

void TRawAnalyser::completeLastResult(int64_t blockSize, int64_t stopBlock, int64_t nextHeader,
                                      int64_t unscannedFrom) {
    if (!lastResult_) return;
    TAnalyseResult& last = *lastResult_;
    log(LL_DEBUG, "previous data stream is complete");
    // The end is preset where the file is completed: where the search stopped, when it is completed there.
    bool presetAtStop = false;
    if (last.stop == 0) {
        presetAtStop = true;
        last.stop = stopBlock * blockSize - 1;
        if (wouldLog(LL_DEBUG))
            logf(LL_DEBUG, "setting last result (%s @ %d) stoppos to block %d", {last.mime, last.start, stopBlock});
    } else {
        if (wouldLog(LL_DEBUG)) logf(LL_DEBUG, "detected data stream size: %d", {last.getLength()});
        if (diskSize_ < last.getLength()) {
            log(LL_WARNING, "invalid size");
            presetAtStop = true;
            last.stop = stopBlock * blockSize - 1;
        }
    }
    const int64_t presetStop = last.stop;
    const std::string presetMime = last.mime;
    for (TAnalyseResult::Span& span : last.walked) span = {};
    last.analyser->findEnd(*stream_, last);
    stream_->setLittleEndian(true);
    // An end search that stops at the first block it cannot have behind where the walk stopped (after a cancel)
    // and found no end: the file goes on as far as the search could read.
    const int64_t unreadable = diskStream_->firstUnreadable();
    const bool cutAtUnreadable = unreadable > presetStop + 1 && last.stop == presetStop;
    if (cutAtUnreadable) {
        logf(LL_INFO, "%s at %d: its end search met a block that could not be read at %d; the file ends in front of it",
             {last.mime, last.start, unreadable});
        last.stop = unreadable - 1;
    }
    if (last.stop > presetStop) {
        // The end search went further than the file was to end. Where it crossed the start of another file (a
        // damaged file runs into the next one), the end found is most likely that file's, and it is undone: the
        // file ends where it was preset. A header inside the bytes that the walk over the file's own structure
        // stepped over is the file's content (an embedded thumbnail) and undoes nothing.
        if (nextHeader >= 0 && last.stop >= nextHeader && !last.walkedOver(nextHeader)) {
            // The header at which the scan completes the file.
            logf(LL_INFO, "%s at %d: the end found at %d lies behind the next file's header at %d; the file ends at %d",
                 {last.mime, last.start, last.stop, nextHeader, presetStop});
            last.stop = presetStop;
            last.mime = presetMime;
        } else if (unscannedFrom >= 0 && last.stop >= unscannedFrom) {
            // Bytes the scan never looks at: a block there where a file header begins.
            const int64_t header = firstHeaderBlock(unscannedFrom, last.stop, blockSize, last);
            if (header >= 0) {
                logf(LL_INFO,
                     "%s at %d: the end found at %d lies behind the last byte scanned (%d) and a file header at %d; "
                     "the file ends at %d",
                     {last.mime, last.start, last.stop, unscannedFrom - 1, header, presetStop});
                last.stop = presetStop;
                last.mime = presetMime;
            }
        }
    }
    // Completed where the search stopped before the disk's end, and its own end not found anywhere else: the
    // rest of it lies in bytes never searched.
    const bool endNotSearched =
        nextHeader < 0 && unscannedFrom >= 0 && presetAtStop && (last.stop == presetStop || cutAtUnreadable);
    if (endNotSearched)
        logf(LL_INFO, "%s at %d: its end was not found; it ends where the search stopped, at %d",
             {last.mime, last.start, last.stop});
    createItem(last, endNotSearched);
}

int64_t TRawAnalyser::firstHeaderBlock(int64_t first, int64_t last, int64_t blockSize, const TAnalyseResult& file) {
    TAnalyseResult probe;
    last = std::min(last, diskSize_ - 1);
    for (int64_t ofs = first; ofs <= last; ofs += blockSize) {
        if (file.walkedOver(ofs)) continue;
        const auto size = static_cast<uint32_t>(std::min<int64_t>(kMatchSize, diskSize_ - ofs));
        // Through the stream, which reads as the end search did.
        const uint8_t* bytes = nullptr;
        if (!diskStream_->view(size, ofs, bytes)) continue;
        TByteSet candidates;
        if (size == static_cast<uint32_t>(kMatchSize))
            sigMatcher_.match(bytes, candidates);
        else
            sigMatcher_.match(bytes, size, candidates);
        const bool found = FirstOf(candidates, [&](uint8_t id) {
            TStreamAnalyser* a = analyser(id);
            if (a == nullptr) return false;
            probe.mime.clear();
            probe.start = probe.stop = 0;
            probe.stopIsMinimum = 0;
            probe.analyser = nullptr;
            stream_->Seek(ofs, soFromBeginning);
            bool identified = false;
            try {
                identified = a->identify(*stream_, probe);
            } catch (const std::exception&) {
                // A header that cannot be told is none.
            }
            stream_->setLittleEndian(true);
            return identified;
        });
        if (found) return ofs;
    }
    return -1;
}

void TRawAnalyser::createItem(const TAnalyseResult& result, bool endNotSearched) {
    const int64_t blockSize = recovery->disk->getBlockSize();
    const int64_t startBlock = result.start / blockSize;
    std::string name = std::to_string(startBlock);
    const std::string ext = mimeTypes_.getExtension(result.mime);
    if (!ext.empty()) name += "." + ext;

    TVolumeItem* root = recovery->getRootItem();
    if (root == nullptr) {
        logf(LL_ERROR, "createItem: no root item, %s dropped", {name});
        return;
    }
    auto item = std::make_unique<TRawVolumeItem>(name, startBlock, result.stop - result.start + 1,
                                                 recovery->analyseVolume);
    item->mime = result.mime;
    item->endNotSearched = endNotSearched;
    item->flags |= TVolumeItem::EXFAT_CONTIGUOUS;

    TVolumeItem* folder;
    const size_t slash = result.mime.find('/');
    if (slash != std::string::npos) {
        std::string major = result.mime.substr(0, slash);
        const std::string minor = result.mime.substr(slash + 1, 1024);
        const std::string key = "Category_" + major;
        const std::string translated = recovery->translate(key);
        if (translated != key) major = translated;
        TVolumeItem* category = root->findOrAddFolder(major);
        category->flags |= TVolumeItem::DELETED;
        folder = category->findOrAddFolder(minor);
    } else {
        folder = root->findOrAddFolder(result.mime);
    }
    folder->flags |= TVolumeItem::DELETED;
    item->flags |= TVolumeItem::DELETED;
    TRawVolumeItem* added = item.get();
    if (!folder->addChild(item.get())) return;  // refused (logged); the item is freed here
    item.release();
    notifyItemFound(added);
    recovery->fireRecoveryItemFound(root);
}

void TRawAnalyser::scanEnd() {
    // The last pending file ends at the disk's last byte, or, when the walk stopped before the disk's end (a
    // cancel, a stop request, the end of the scan's range), at the last byte the walk reached: the bytes never
    // scanned are no file's, unless its analyser finds the file's own end there before a block where another
    // file begins (completeLastResult). The per-scan objects go whatever happens.
    std::exception_ptr completionError;
    if (stream_) {
        try {
            const int64_t blockSize = std::max(recovery->disk->getBlockSize(), 1);
            const int64_t blockCount = recovery->disk->getBlockCount();
            int64_t stopBlock = blockCount;
            if (recovery->scanStoppedAtOfs >= 0)
                stopBlock = std::min(stopBlock, (recovery->scanStoppedAtOfs + blockSize - 1) / blockSize);
            // After a cancel the end search waits on no failing area behind the stop: it ends at the first block
            // there that cannot be read (a second Cancel would not come: one is enough).
            if (recovery->cancelPhase.taken && stopBlock < blockCount) diskStream_->stopAtUnreadableFrom(stopBlock * blockSize);
            completeLastResult(blockSize, stopBlock, -1, stopBlock < blockCount ? stopBlock * blockSize : -1);
        } catch (...) {
            completionError = std::current_exception();
        }
    }
    log(LL_INFO, "scanEnd");
    const int64_t total = noSigMatchCount + SigMatchCount;
    if (total > 0)
        logf(LL_INFO, "noSigMatchCount=%d (%d percent); SigMatchCount=%d (%d percent); totalMatchCount=%d",
             {noSigMatchCount, noSigMatchCount * 100 / total, SigMatchCount, SigMatchCount * 100 / total, total});
    size_t slot = 0;
    for (size_t id = 0; id < analysers_.size() && slot < callTimes_.size(); ++id) {
        if (!analysers_[id] || !activeAnalysers_.contains(static_cast<uint8_t>(id))) continue;
        logf(LL_INFO, "average analyser call time (%s): %.3f us",
             {analysers_[id]->className(),
              static_cast<double>(callTimes_[slot]) / static_cast<double>(std::max<int64_t>(callCounts_[slot], 1))});
        ++slot;
    }
    lastResult_.reset();
    curResult_.reset();
    stream_.reset();
    diskStream_.reset();
    matchData_.reset();
    if (completionError) std::rethrow_exception(completionError);
}

TRawAnalyserCreator RegisterRawAnalyser() {
    return RegisterRawAnalyserClass(
        [](TRecovery* recovery) -> std::unique_ptr<TRawAnalyserBase> { return std::make_unique<TRawAnalyser>(recovery); });
}
