/*
 * Implements the engine test doubles. A volume's mount result is chosen by the test, an item
 * serves bytes from data and loads children through a callback, and an analyser replays toReport.
 * The scoped kinds swap a factory entry for the fake and back again. Volumes and analysers built
 * by one kind share its TFakeLog and creation counter, so a test can read afterwards, in order,
 * what was built, mounted, scanned and destroyed.
 */
#include "tests/support/fake_volumes.h"

#include <algorithm>
#include <cstring>

#include "foundation/exceptions.h"

int TFakeLog::count(const std::string& event) const {
    return static_cast<int>(std::count(events.begin(), events.end(), event));
}

// ---- TFakeVolume

TFakeVolume::TFakeVolume(TDisk* disk, TGeneralParams* params, const char* className)
    : TVolume(disk, params, className) {}

TFakeVolume::~TFakeVolume() {
    if (fakeLog) fakeLog->events.push_back("destroy " + label);
}

bool TFakeVolume::mount(bool addRootItem) {
    // The base mount runs first and its result is not used. The attempt is logged before
    // throwOnMount throws, so a failed mount still shows as "mount <label>".
    TVolume::mount(addRootItem);
    if (fakeLog) fakeLog->events.push_back("mount " + label);
    if (throwOnMount) throw EFatalError("fake mount failure");
    // With mounts false, no root item is made and the flags stay as the base mount left them.
    if (!mounts) return false;
    if (addRootItem) createRootItem(rootName);
    flags |= flag_mountSuccess;
    flags &= ~flag_notyetmounted;
    return true;
}

// ---- TFakeVolumeItem

TFakeVolumeItem::TFakeVolumeItem(const std::string& name, bool isContainer, TVolume* volume, int64_t size,
                                 const char* className)
    : TVolumeItem(name, isContainer, volume, className), size(size) {}

TFakeVolumeItem* TFakeVolumeItem::File(const std::string& name, TVolume* volume, int64_t size, uint32_t time,
                                       int64_t id) {
    auto* item = new TFakeVolumeItem(name, false, volume, size);
    item->modificationTime = time;
    item->id = id;
    return item;
}

TFakeVolumeItem* TFakeVolumeItem::LazyFolder(const std::string& name, TVolume* volume, Loader loader) {
    auto* item = new TFakeVolumeItem(name, true, volume);
    item->loader = std::move(loader);
    return item;
}

int32_t TFakeVolumeItem::readFileAt(void* buffer, int32_t count, int64_t offset) {
    // Example: with 10 bytes of data, offset 8 and count 5 copy 2 bytes and return 2. A count of 0
    // or less, a negative offset, or an offset at or past the end gives 0.
    if (count <= 0 || offset < 0 || static_cast<uint64_t>(offset) >= data.size()) return 0;
    size_t n = std::min<size_t>(static_cast<size_t>(count), data.size() - static_cast<size_t>(offset));
    std::memcpy(buffer, data.data() + offset, n);
    return static_cast<int32_t>(n);
}

bool TFakeVolumeItem::addChildren(int32_t) {
    // Counted before the loader check, so calls without a loader are counted as well.
    ++addChildrenCalls;
    if (!loader) return false;
    loader(this);
    return true;
}

// ---- TFakeAnalyser

TFakeAnalyser::TFakeAnalyser(TRecovery* recovery, std::shared_ptr<TFakeLog> fakeLog, std::string label)
    : TAbstractAnalyser(recovery, "TFakeAnalyser"), fakeLog(std::move(fakeLog)), label(std::move(label)) {}

TFakeAnalyser::~TFakeAnalyser() {
    if (fakeLog) fakeLog->events.push_back("destroy " + label);
}

void TFakeAnalyser::scanBegin() {
    if (fakeLog) fakeLog->events.push_back("scanBegin " + label);
}

void TFakeAnalyser::scan() {
    // Counted before throwInScan, so a throwing scan still counts as a call. toReport is reported
    // only when the count reaches 1.
    ++scanCalls;
    if (throwInScan) throw EFatalError("fake analyser failure");
    if (scanCalls == 1)
        for (TBaseObject* found : toReport) notifyItemFound(found);
    if (onScan) onScan(*this);
}

void TFakeAnalyser::scanEnd() {
    if (fakeLog) fakeLog->events.push_back("scanEnd " + label);
}

bool TFakeAnalyser::canSkipAllocationBlock(bool isUsed, int64_t block) {
    return skipBlock ? skipBlock(isUsed, block) : isUsed;
}

// ---- Scoped registrations

ScopedFakeVolumeKind::ScopedFakeVolumeKind(TFileSystemType type, bool mounts, std::shared_ptr<TFakeLog> fakeLog,
                                           std::function<void(TFakeVolume&)> setup)
    : type_(type), log_(fakeLog ? std::move(fakeLog) : std::make_shared<TFakeLog>()) {
    // The creator captures the log and counter shared pointers, so it and the kind object see the
    // same count. setup runs last, so it can override mounts, the log and the label.
    previous_ = RegisterVolumeClass(type, [type, mounts, log = log_, created = created_,
                                           setup = std::move(setup)](TDisk* disk, TGeneralParams* params) -> std::unique_ptr<TVolume> {
        auto volume = std::make_unique<TFakeVolume>(disk, params);
        volume->mounts = mounts;
        volume->fakeLog = log;
        volume->label = FileSystemTypeName(type);
        ++*created;
        if (setup) setup(*volume);
        return volume;
    });
}

ScopedFakeVolumeKind::~ScopedFakeVolumeKind() {
    // The previous creator is put back only when FileSystemTypeTakesVolumeClass accepts the type.
    if (FileSystemTypeTakesVolumeClass(type_)) RegisterVolumeClass(type_, std::move(previous_));
}

ScopedFakeAnalyserKind::ScopedFakeAnalyserKind(TFileSystemType type, std::shared_ptr<TFakeLog> fakeLog,
                                               std::function<void(TFakeAnalyser&)> setup)
    : type_(type), log_(fakeLog ? std::move(fakeLog) : std::make_shared<TFakeLog>()) {
    previous_ = RegisterAnalyserClass(
        type, [type, log = log_, created = created_,
               setup = std::move(setup)](TRecovery* recovery) -> std::unique_ptr<TAbstractAnalyser> {
            auto analyser = std::make_unique<TFakeAnalyser>(recovery, log, FileSystemTypeName(type));
            ++*created;
            if (setup) setup(*analyser);
            return analyser;
        });
}

ScopedFakeAnalyserKind::~ScopedFakeAnalyserKind() {
    // The same condition, through FileSystemTypeTakesAnalyserClass, guards restoring the previous
    // analyser creator.
    if (FileSystemTypeTakesAnalyserClass(type_)) RegisterAnalyserClass(type_, std::move(previous_));
}
