#pragma once
// Pausing the system's update service while the engine works, so that it does not compete for the disk.
//
// The first worker that finds the service running (or starting) stops it and remembers that it did; later
// workers leave it alone. At program end the service is started again when a worker stopped it. Every
// failure of the service manager is swallowed: a worker starts all the same, and the next one tries again.
// Called from the GUI thread only (worker creation and program end).

// The service that is paused.
inline constexpr const char* OSUpdaterServiceName = "wuauserv";

// Stops the service when it runs and no worker stopped it before.
void stopOSUpdater();
// Starts the service and forgets that a worker stopped it.
void startOSUpdater();
// Whether a worker stopped the service and it has not been started again.
bool updaterStoppedByUs();
// At program end: starts the service again when a worker stopped it.
void restoreOSUpdaterAtExit();
