#pragma once
// Control of system services by name: the engine pauses the system's update service while it works so that
// the service does not compete for the disk. This system has no such service: the built-in implementation
// knows no service and every request fails; tests install one that simulates a service.

#include <cstdint>
#include <string>

enum TServiceState : int32_t {
    ssStopped = 1,
    ssStartPending = 2,
    ssStopPending = 3,
    ssRunning = 4,
    ssContinuePending = 5,
    ssPausePending = 6,
    ssPaused = 7,
};

class IServiceControl {
public:
    virtual ~IServiceControl() = default;
    // The service's current state; false when the service or the service manager cannot be reached.
    virtual bool queryState(const std::string& service, int32_t& state) = 0;
    // Stops the service (not the services that depend on it); false when that is refused.
    virtual bool stopService(const std::string& service) = 0;
    // Starts the service without arguments; false when that is refused.
    virtual bool startService(const std::string& service) = 0;
};

// The service manager in use (the built-in one unless one was installed).
IServiceControl& ServiceControl();
// Installs a service manager (nullptr restores the built-in one); returns the previous one (nullptr for the
// built-in one). The caller keeps ownership.
IServiceControl* SetServiceControl(IServiceControl* control);
