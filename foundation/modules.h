#pragma once
// Start-up and shut-down of the foundation, in an explicit order instead of the order of static
// initialisation: the language module (the empty global language object), the utility module (the time-zone
// bias), the OS-environment module (empty global values, built-in path templates), then the logging module
// (names the log file through GetAllowedDataWritePath, creates the global logger, writes the start lines and
// the banner). Shut-down runs in the reverse order, after the windows and all engine objects are gone.

#include <functional>
#include <string>
#include <vector>

// Hands the command line to the foundation and starts its modules.
void StartFoundationModules(std::vector<std::string> args);
void StopFoundationModules();
// The module names in start-up order.
std::vector<std::string> FoundationModuleNames();
// Called before each module starts (starting true) and after each one stopped (tests watch the order).
void SetModuleTraceHook(std::function<void(const std::string& module, bool starting)> hook);
