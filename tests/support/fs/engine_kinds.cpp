#include "tests/support/fs/engine_kinds.h"

#include <utility>

#include "fs/kinds.h"

namespace {

bool TakesAnyClass(int32_t type) { return FileSystemTypeTakesVolumeClass(type) || FileSystemTypeTakesAnalyserClass(type); }

}  // namespace

ScopedEngineKinds::ScopedEngineKinds() {
    // Empty every table first, so that only what RegisterEngineKinds installs is found inside the scope.
    carver_ = RegisterRawAnalyserClass({});
    osItem_ = RegisterOSVolumeItemClass({});
    for (int32_t type = 0; type < FileSystemTypeCount; ++type)
        if (TakesAnyClass(type)) classes_[type] = RegisterFileSystemClasses({static_cast<TFileSystemType>(type), {}, {}});
    RegisterEngineKinds();
}

ScopedEngineKinds::~ScopedEngineKinds() {
    RegisterRawAnalyserClass(std::move(carver_));
    RegisterOSVolumeItemClass(std::move(osItem_));
    for (int32_t type = 0; type < FileSystemTypeCount; ++type)
        if (TakesAnyClass(type)) RegisterFileSystemClasses(std::move(classes_[type]));
}
