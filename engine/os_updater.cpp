/*
 * Pauses and restarts the update service through the platform's service control, with one flag for
 * whether this process paused it.
 */
#include "engine/os_updater.h"

#include <atomic>

#include "platform/service_control.h"

namespace {
std::atomic<bool> stoppedByUs{false};
}  // namespace

void stopOSUpdater() {
    if (stoppedByUs.load()) return;
    try {
        IServiceControl& services = ServiceControl();
        int32_t state = 0;
        if (!services.queryState(OSUpdaterServiceName, state)) return;
        if (state != ssRunning && state != ssStartPending) return;
        // The flag is set only when the stop succeeded, so a failed stop leaves the next worker to
        // try again.
        if (services.stopService(OSUpdaterServiceName)) stoppedByUs.store(true);
    } catch (...) {
        // No rights, no service: the worker starts all the same.
    }
}

void startOSUpdater() {
    // The flag is cleared before the start is tried, so a failed start is not tried again at exit.
    stoppedByUs.store(false);
    try {
        ServiceControl().startService(OSUpdaterServiceName);
    } catch (...) {
    }
}

bool updaterStoppedByUs() { return stoppedByUs.load(); }

void restoreOSUpdaterAtExit() {
    if (stoppedByUs.load()) startOSUpdater();
}
