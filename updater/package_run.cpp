/*
 * Starts an update program with an optional NAME=VALUE entry given to the process launcher. A
 * ".bat" file runs under /bin/sh; any other program gets the owner-execute bit added first when it
 * lacks it.
 */
#include "updater/package_run.h"

#include <vector>

#include "foundation/file_unc.h"
#include "foundation/logger.h"
#include "foundation/mem_ini_file.h"
#include "platform/native_file.h"
#include "platform/process.h"

namespace {

constexpr uint32_t kOwnerExecute = 0100;

}  // namespace

bool RunElevatedWithEnvVar(const std::string& program, const std::string& assignment, bool noWait) {
    std::vector<std::string> environment;
    const size_t equals = assignment.find('=');
    // An assignment without "=" is dropped, and the program then gets no extra variable.
    if (equals != std::string::npos) {
        environment.push_back(assignment);
        GlobalLogf(LL_INFO, "envvar=%s  envval=%s  res=%d", {assignment.substr(0, equals), assignment.substr(equals + 1), 1});
    }
    const std::string native = NativePath(LongPathName(program));
    std::vector<std::string> argv;
    if (LowerCaseAscii(ExtractFileExt(program)) == ".bat") {
        argv = {"/bin/sh", native};
    } else {
        NativeFileInfo info;
        if (NativeGetInfo(native, info, true) && (info.mode & kOwnerExecute) == 0)
            NativeSetPermissions(native, (info.mode & 07777) | kOwnerExecute);
        argv = {native};
    }
    int status = 0;
    std::string error;
    if (!ProcessLauncher().startWithEnvironment(argv, environment, !noWait, status, error)) {
        GlobalLogf(LL_ERROR, "RunElevatedWithEnvVar: %s cannot be started: %s", {program, error});
        return false;
    }
    return true;
}
