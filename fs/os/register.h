#pragma once
// RegisterOSClasses: installs the volume kind of drives the operating system mounted (type "OS") and the item
// class through which the engine wipes live items of every kind; returns the volume creators it replaced.

#include "engine/factories.h"

TFileSystemClasses RegisterOSClasses();
