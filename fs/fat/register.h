#pragma once
// RegisterFatClasses: installs the FAT volume and analyser kinds for the file-system type "FAT" in the engine's
// factories and returns the creators it replaced (RegisterEngineKinds in fs/kinds.cpp calls it at start-up).

#include "engine/factories.h"

TFileSystemClasses RegisterFatClasses();
