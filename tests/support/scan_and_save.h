#pragma once
// A deleted-file scan and a save of everything it found, as the front end runs them, for the suites that compare
// what a run saved with the bytes of the card it read.

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "engine/engine_types.h"
#include "foundation/vector.h"

class ManualDispatcher;
class TDisk;
class TRecovery;
class TVolumeItem;

struct FoundAndSaved {
    std::string path;
    TVolumeItem* item;
};

// Scans the disk for deleted files as the front end does (the carver alone, every block read) or with the file-system
// types given, and saves everything found into the folder under the front end's names ("%.5d" and the extension), the
// items saved in list; the saved files by the byte offset at which their data starts (of two at one offset, the
// later; list holds both). afterScan, when given, runs between the scan and the save.
std::map<int64_t, FoundAndSaved> ScanAndSave(TRecovery& rec, ManualDispatcher& dispatcher, TVector<TVolumeItem*>& list,
                                     TDisk* disk, const std::string& folder, uint32_t fileSystems = 1u << fsRaw,
                                     const std::function<void()>& afterScan = {});
