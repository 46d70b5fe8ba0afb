#pragma once
// Registers the HFS+ reader with the engine's factories: THFSVolume and THFSAnalyser for the type "HFS".

#include "engine/factories.h"

// Installs the HFS+ creators and returns the ones they replaced.
TFileSystemClasses RegisterHFSClasses();
