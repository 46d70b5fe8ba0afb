#pragma once
// RegisterISOClasses: installs the ISO 9660 volume and analyser kinds for the file-system type "ISO" in the
// engine's factories and returns the creators it replaced (RegisterEngineKinds in fs/kinds.cpp calls it at
// start-up).

#include "engine/factories.h"

TFileSystemClasses RegisterISOClasses();
