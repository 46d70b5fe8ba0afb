#include "tests/support/fs/engine_kinds.h"

#include <gtest/gtest.h>

#include <utility>

#include "engine/abstract_analyser.h"
#include "engine/recovery.h"
#include "engine/recovery_statistic.h"
#include "fs/kinds.h"

namespace {

bool TakesAnyClass(int32_t type) { return FileSystemTypeTakesVolumeClass(type) || FileSystemTypeTakesAnalyserClass(type); }

// Forwards every call to the analyser it owns and passes each reported object through the scan's counter on
// the way to the engine. It takes the inner analyser's class name, so the scan's log reads as without it. It
// counts the chunks the scan hands it (and, over every wrapper of the scope, the offsets of those chunks).
class CountCheckingAnalyser : public TAbstractAnalyser {
public:
    CountCheckingAnalyser(std::unique_ptr<TAbstractAnalyser> inner, std::shared_ptr<ScopedEngineKinds::Uncounted> uncounted,
                          std::shared_ptr<ScopedEngineKinds::Chunks> chunks)
        : TAbstractAnalyser(inner->recovery, inner->className()),
          inner_(std::move(inner)),
          uncounted_(std::move(uncounted)),
          chunks_(std::move(chunks)) {
        inner_->itemFound = [this](TAbstractAnalyser*, TBaseObject* found) {
            TRecoveryStatistic scratch;
            if (!scratch.countFoundObject(found) && found != nullptr) {
                std::lock_guard<std::mutex> guard(uncounted_->lock);
                uncounted_->classes.insert(found->className());
            }
            notifyItemFound(found);
        };
    }

    void scanBegin() override { forward([&] { inner_->scanBegin(); }); }
    void scan() override {
        chunks_->handed += 1;
        const int64_t ofs = recovery->dataBlockOfs;
        if (ofs != chunks_->lastOfs.exchange(ofs)) chunks_->offsets += 1;
        forward([&] { inner_->scan(); });
    }
    void scanEnd() override { forward([&] { inner_->scanEnd(); }); }
    int32_t getPreferredAnalyseSize() override {
        int32_t size = 0;
        forward([&] { size = inner_->getPreferredAnalyseSize(); });
        return size;
    }
    bool canSkipAllocationBlock(bool isUsed, int64_t block) override {
        bool skip = false;
        forward([&] { skip = inner_->canSkipAllocationBlock(isUsed, block); });
        return skip;
    }

private:
    // The engine reads and sets the fields of the analyser it holds (finished, quietUntil) directly: they are
    // handed to the inner analyser before each call and back after it.
    template <class Call>
    void forward(Call call) {
        inner_->finished = finished;
        inner_->quietUntil = quietUntil;
        struct Sync {
            CountCheckingAnalyser& self;
            ~Sync() {
                self.finished = self.inner_->finished;
                self.quietUntil = self.inner_->quietUntil;
            }
        } sync{*this};
        call();
    }

    std::unique_ptr<TAbstractAnalyser> inner_;
    std::shared_ptr<ScopedEngineKinds::Uncounted> uncounted_;
    std::shared_ptr<ScopedEngineKinds::Chunks> chunks_;
};

}  // namespace

ScopedEngineKinds::ScopedEngineKinds(std::vector<TFileSystemClasses> testKinds, CountCheck check) {
    // Empty every table first, so that only what RegisterEngineKinds installs is found inside the scope.
    carver_ = RegisterRawAnalyserClass({});
    osItem_ = RegisterOSVolumeItemClass({});
    bootSectorProbe_ = SetBootSectorProbe({});
    for (int32_t type = 0; type < FileSystemTypeCount; ++type)
        if (TakesAnyClass(type)) classes_[type] = RegisterFileSystemClasses({static_cast<TFileSystemType>(type), {}, {}});
    RegisterEngineKinds();
    for (TFileSystemClasses& kind : testKinds) RegisterFileSystemClasses(std::move(kind));
    if (check == NoCountCheck) return;
    for (int32_t type = 0; type < FileSystemTypeCount; ++type) {
        if (!FileSystemTypeTakesAnalyserClass(type)) continue;
        const auto fsType = static_cast<TFileSystemType>(type);
        TAnalyserCreator real = RegisterAnalyserClass(fsType, {});
        if (!real) continue;
        RegisterAnalyserClass(fsType, [real = std::move(real), uncounted = uncounted_, chunks = chunks_](TRecovery* recovery)
                                  -> std::unique_ptr<TAbstractAnalyser> {
            std::unique_ptr<TAbstractAnalyser> inner = real(recovery);
            if (!inner) return nullptr;
            return std::make_unique<CountCheckingAnalyser>(std::move(inner), uncounted, chunks);
        });
    }
}

ScopedEngineKinds::~ScopedEngineKinds() {
    RegisterRawAnalyserClass(std::move(carver_));
    RegisterOSVolumeItemClass(std::move(osItem_));
    SetBootSectorProbe(std::move(bootSectorProbe_));
    for (int32_t type = 0; type < FileSystemTypeCount; ++type)
        if (TakesAnyClass(type)) RegisterFileSystemClasses(std::move(classes_[type]));
    for (const std::string& name : uncountedClasses())
        ADD_FAILURE() << "an analyser reported a " << name
                      << " that the scan's counter counts nowhere (a reader's record class derives from "
                         "TFoundFileRecord or TFoundFolderRecord, engine/found_record.h)";
}

std::set<std::string> ScopedEngineKinds::uncountedClasses() const {
    std::lock_guard<std::mutex> guard(uncounted_->lock);
    return uncounted_->classes;
}

void ScopedEngineKinds::clearUncounted() {
    std::lock_guard<std::mutex> guard(uncounted_->lock);
    uncounted_->classes.clear();
}
