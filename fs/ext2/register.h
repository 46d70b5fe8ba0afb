#pragma once
// RegisterEXT2Classes: installs the ext2/3 volume and analyser kinds for the file-system type "EXT2/3" in the
// engine's factories and returns the creators it replaced (RegisterEngineKinds in fs/kinds.cpp calls it at
// start-up).

#include "engine/factories.h"

TFileSystemClasses RegisterEXT2Classes();
