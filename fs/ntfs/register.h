#pragma once
// RegisterNTFSClasses: installs the NTFS volume and analyser kinds for the file-system type "NTFS" in the
// engine's factories, so that automatic mounting tries NTFS in its place, and returns the creators it replaced
// (RegisterEngineKinds in fs/kinds.cpp calls it at start-up).

#include "engine/factories.h"

TFileSystemClasses RegisterNTFSClasses();
