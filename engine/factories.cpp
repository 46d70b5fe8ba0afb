/*
 * Holds one creator table for volumes and one for analysers, indexed by file-system type, plus a
 * single creator for operating-system volume items, and builds objects through them. Registration
 * checks the type against fixed allow-lists, swaps the new creator in with std::exchange and hands
 * back the old one, so a caller can put it back later. The create functions check the same lists
 * and that a creator is installed before calling it, and return null otherwise. Each table is a
 * function-local static, so it exists on first use whatever order start-up code runs in.
 */
#include "engine/factories.h"

#include <array>
#include <utility>

#include "engine/abstract_analyser.h"
#include "engine/volume.h"
#include "foundation/logger.h"

namespace {

std::array<TVolumeCreator, FileSystemTypeCount>& volumeClasses() {
    // Indexed by TFileSystemType; the allow-list checks keep every index used inside the array.
    static std::array<TVolumeCreator, FileSystemTypeCount> table;
    return table;
}

std::array<TAnalyserCreator, FileSystemTypeCount>& analyserClasses() {
    static std::array<TAnalyserCreator, FileSystemTypeCount> table;
    return table;
}

TOSVolumeItemCreator& osVolumeItemClass() {
    static TOSVolumeItemCreator creator;
    return creator;
}

void logRefusedRegistration(const char* routine, int32_t fsType) {
    if (TLogger* logger = GetLogger())
        logger->logf(LL_ERROR, "%s: file-system type %s (%d) has no such class", {routine, FileSystemTypeName(fsType), fsType});
}

void logNotSupported(const char* routine, int32_t fsType) {
    if (TLogger* logger = GetLogger())
        logger->logf(LL_DEBUG, "%s: WARNING: not activated or not yet supported (%s)", {routine, FileSystemTypeName(fsType)});
}

}  // namespace

// Values outside the enum fall to default, so these switches also bound-check the table index.
bool FileSystemTypeTakesVolumeClass(int32_t fsType) {
    switch (fsType) {
        case fsFAT: case fsHFS: case fsISO: case fsNTFS: case fsEXT2: case fsOS: case fsExFAT: return true;
        default: return false;
    }
}

bool FileSystemTypeTakesAnalyserClass(int32_t fsType) {
    switch (fsType) {
        case fsFAT: case fsHFS: case fsISO: case fsNTFS: case fsEXT2: case fsExFAT: return true;
        default: return false;
    }
}

TVolumeCreator RegisterVolumeClass(TFileSystemType fsType, TVolumeCreator creator) {
    if (!FileSystemTypeTakesVolumeClass(fsType)) {
        logRefusedRegistration("RegisterVolumeClass", fsType);
        return {};
    }
    return std::exchange(volumeClasses()[fsType], std::move(creator));
}

TAnalyserCreator RegisterAnalyserClass(TFileSystemType fsType, TAnalyserCreator creator) {
    if (!FileSystemTypeTakesAnalyserClass(fsType)) {
        logRefusedRegistration("RegisterAnalyserClass", fsType);
        return {};
    }
    return std::exchange(analyserClasses()[fsType], std::move(creator));
}

TFileSystemClasses RegisterFileSystemClasses(TFileSystemClasses classes) {
    // Starts with empty creators, so an analyser slot that is never touched comes back empty.
    TFileSystemClasses previous{classes.type, {}, {}};
    previous.volume = RegisterVolumeClass(classes.type, std::move(classes.volume));
    // Skipped for types such as OS that take a volume class only, so RegisterAnalyserClass logs no
    // ERROR line for them.
    if (FileSystemTypeTakesAnalyserClass(classes.type))
        previous.analyser = RegisterAnalyserClass(classes.type, std::move(classes.analyser));
    return previous;
}

std::unique_ptr<TVolume> createVolumeInstance(TFileSystemType fsType, TDisk* disk, TGeneralParams* params) {
    // An allowed type with no creator registered also lands on the DEBUG warning.
    if (FileSystemTypeTakesVolumeClass(fsType) && volumeClasses()[fsType]) return volumeClasses()[fsType](disk, params);
    logNotSupported("createVolumeInstance", fsType);
    return nullptr;
}

std::unique_ptr<TAbstractAnalyser> createAnalyserInstance(TFileSystemType fsType, TRecovery* recovery) {
    if (FileSystemTypeTakesAnalyserClass(fsType) && analyserClasses()[fsType])
        return analyserClasses()[fsType](recovery);
    logNotSupported("createAnalyserInstance", fsType);
    return nullptr;
}

TOSVolumeItemCreator RegisterOSVolumeItemClass(TOSVolumeItemCreator creator) {
    return std::exchange(osVolumeItemClass(), std::move(creator));
}

TVolumeItem* createOSVolumeItemInstance(const std::string& name, int64_t size, bool isContainer, TVolume* volume,
                                        const std::string& path, uint32_t lastWriteTime) {
    // With no creator installed this returns null without a log line, unlike the volume and
    // analyser factories.
    if (!osVolumeItemClass()) return nullptr;
    return osVolumeItemClass()(name, size, isContainer, volume, path, lastWriteTime);
}
