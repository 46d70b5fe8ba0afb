/*
 * Starts the foundation's modules in a fixed table order and stops them in reverse. A counter
 * records how many modules have finished starting, so a stop after a failed start only stops those
 * that started, and a second stop does nothing. An optional hook reports each step by module name.
 */
#include "foundation/modules.h"

#include "foundation/command_line.h"
#include "foundation/datetime.h"
#include "foundation/language.h"
#include "foundation/log_startup.h"
#include "foundation/os_environment.h"

namespace {

void startUtilityModule() { InitTimeZoneBias(); }
void stopUtilityModule() {}

struct TModule {
    const char* name;
    void (*start)();
    void (*stop)();
};

// The row order is both the start order and, reversed, the stop order.
const TModule kModules[] = {
    {"language", StartLanguageModule, StopLanguageModule},
    {"utility", startUtilityModule, stopUtilityModule},
    {"osenvironment", StartOSEnvironmentModule, StopOSEnvironmentModule},
    {"logging", StartLoggingModule, StopLoggingModule},
};

std::function<void(const std::string&, bool)> gTrace;
// The number of modules whose start returned. If a start throws, the counter stays at the modules
// that completed.
int gStarted = 0;

}  // namespace

void StartFoundationModules(std::vector<std::string> args) {
    SetCommandLine(std::move(args));
    for (const TModule& m : kModules) {
        // The hook runs before the module starts, so it reports even a start that throws.
        if (gTrace) gTrace(m.name, true);
        m.start();
        ++gStarted;
    }
}

void StopFoundationModules() {
    // Stops the most recently started module first and reports each one after its stop returns.
    for (; gStarted > 0; --gStarted) {
        const TModule& m = kModules[gStarted - 1];
        m.stop();
        if (gTrace) gTrace(m.name, false);
    }
}

std::vector<std::string> FoundationModuleNames() {
    std::vector<std::string> names;
    for (const TModule& m : kModules) names.emplace_back(m.name);
    return names;
}

void SetModuleTraceHook(std::function<void(const std::string&, bool)> hook) { gTrace = std::move(hook); }
