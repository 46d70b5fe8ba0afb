/*
 * Builds the argument vector that starts the updater and launches it. UpdaterCommand reads the
 * install folder from the configuration, expands its variables and makes it absolute, then pairs
 * it with the current locale and the running program's file. DoUpdate logs that vector as a quoted
 * command line, raises EOSError when the updater's path came back empty, and otherwise hands the
 * vector to ExecuteCommandLine.
 */
#include "frontend/updater_launcher.h"

#include <filesystem>
#include <system_error>

#include "foundation/file_unc.h"
#include "foundation/language.h"
#include "foundation/logger.h"
#include "foundation/os_environment.h"
#include "frontend/config.h"
#include "platform/native_file.h"

namespace {

// A native path made absolute against the working folder, "." and ".." segments resolved, without a
// trailing delimiter.
std::string absolutePath(const std::string& path) {
    if (path.empty()) return path;
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(NativePath(path), error);
    // When the path cannot be made absolute, the expanded text is passed on unchanged rather than
    // failing the update.
    if (error) return path;
    std::string result = absolute.lexically_normal().string();
    while (result.size() > 1 && result.back() == '/') result.pop_back();
    return result;
}

std::string currentLocale() {
    const TLanguage* language = GetLanguage();
    // Falls back to "en" when no language is loaded or its locale is empty.
    return language && !language->locale.empty() ? language->locale : std::string("en");
}

}  // namespace

std::string GetTolvikExePath() {
    const std::string path =
        IncludeTrailingPathDelimiter(IncludeTrailingPathDelimiter(GetExecutableDir()) + "tolvik") + "tolvik";
    // The empty result is how a missing updater is signalled: DoUpdate tests for it.
    return FileExistsUNC(path) ? path : std::string();
}

std::vector<std::string> UpdaterCommand() {
    const std::string appExecFile = GetExecutableFileName();
    const TConfig* config = GetConfig();
    const std::string cfgInstallPath = config ? config->read("update", "productInstallPath", "%appPath%")
                                              : std::string("%appPath%");
    const std::string installPath = absolutePath(ReplaceCmdLineVariablesUTF8(cfgInstallPath));
    GlobalLogf(LL_INFO, "DoUpdate: cfgInstallPath=%s, installPath=%s, appExecFile=%s",
               {cfgInstallPath, NativePath(installPath), NativePath(appExecFile)});
    return {NativePath(GetTolvikExePath()), "-lang", currentLocale(), "-update", NativePath(installPath), NativePath(appExecFile)};
}

void DoUpdate() {
    const std::vector<std::string> argv = UpdaterCommand();
    // The line as a person would type it, for the log; the program gets the vector.
    std::string line = AddQuotes(argv[0]);
    // Relies on UpdaterCommand's fixed order: index 2 is the locale, and indices 4 and 5 are the
    // install folder and the start file.
    line += " -lang " + argv[2] + " -update " + AddQuotes(argv[4]) + " " + AddQuotes(argv[5]);
    GlobalLogf(LL_INFO, "DoUpdate: executing %s", {line});
    // The line is logged before this check, so a failed attempt still leaves its command in the
    // log.
    if (argv[0].empty())
        throw EOSError("The updater was not found: " +
                       NativePath(IncludeTrailingPathDelimiter(GetExecutableDir()) + "tolvik/tolvik") + " does not exist.");
    ExecuteCommandLine(argv, true);
}
