#pragma once
// RegisterExFATClasses: installs the exFAT volume and analyser kinds for the file-system type "ExFAT" in the
// engine's factories and returns the creators it replaced (RegisterEngineKinds in fs/kinds.cpp calls it).

#include "engine/factories.h"

TFileSystemClasses RegisterExFATClasses();
