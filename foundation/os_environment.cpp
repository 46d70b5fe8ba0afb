/*
 * Collects process-wide path and naming values and turns path templates containing %placeholders%
 * into folders, creating the folders as needed. InitGlobalOSVars fills gVars from the executable's
 * path, the clock and special folders, and ReplaceCmdLineVariablesUTF8 substitutes those values
 * into a template. The data-write-path functions pick a template per kind from gTemplates, which
 * starts from the built-in table and can be replaced from a configuration's "main" section. The
 * path functions initialise gVars on first use when exeDir is still empty. Helpers at the end
 * start external programs to open addresses, folders, images and media.
 */
#include "foundation/os_environment.h"

#include <clocale>
#include <ctime>
#include <locale.h>

#include "foundation/file_unc.h"
#include "foundation/language.h"
#include "foundation/logger.h"
#include "foundation/mem_ini_file.h"
#include "platform/clock.h"
#include "platform/native_file.h"
#include "platform/os_env.h"
#include "platform/process.h"
#include "platform/stack_trace.h"

namespace {

// The three tables are parallel and indexed by kind. Every lookup checks the kind with validKind
// first.
const char* const kTypeNames[kDataWritePathTypeCount] = {"dwptUserConfig", "dwptLogging",  "dwptSessionData",
                                                         "dwptSave",       "dwptDatabase", "dwptTempData"};
// The last template uses "/", which ReplaceCmdLineVariablesUTF8 turns into "\" like every other
// slash.
const char* const kBuiltInTemplates[kDataWritePathTypeCount] = {
    "%homedir%\\%appid%\\", "%exedir%\\", "%homedir%\\%appid%\\", "%homedir%\\", "%homedir%\\%appid%\\db\\",
    "%usertempdir%/%appid%/"};
const char* const kConfigKeys[kDataWritePathTypeCount] = {"dwptUserConfig_Win", "dwptLogging_Win",
                                                          "dwptSessionData_Win", "dwptSave_Win",
                                                          "dwptDatabase_Win", "dwptTempData_Win"};

// Emptied by module start and stop. An empty exeDir is what triggers lazy initialisation in the
// path functions.
TGlobalOSVars gVars;
std::string gTemplates[kDataWritePathTypeCount] = {kBuiltInTemplates[0], kBuiltInTemplates[1], kBuiltInTemplates[2],
                                                   kBuiltInTemplates[3], kBuiltInTemplates[4], kBuiltInTemplates[5]};
// When non-empty, it replaces the real executable path for every name and folder derived from it.
std::string gExecutableOverride;
// When set, it replaces the executable's base name as the folder name under the configuration
// folders.
std::string gApplicationTitle;

bool validKind(int kind) { return kind >= 0 && kind < kDataWritePathTypeCount; }

void replaceAll(std::string& text, std::string_view what, std::string_view with) {
    size_t pos = 0;
    while ((pos = text.find(what, pos)) != std::string::npos) {
        text.replace(pos, what.size(), with);
        // Searching resumes after the inserted text, so a replacement that contains the searched
        // text is not replaced again.
        pos += with.size();
    }
}

std::string withoutExtension(const std::string& name) {
    // Removes exactly the suffix that ExtractFileExt reports.
    return name.substr(0, name.size() - ExtractFileExt(name).size());
}

void logError(const char* step, const Exception& e, void* address) {
    if (TLogger* logger = GetLogger())
        logger->logf(LL_ERROR, std::string("InitGlobalOSVars: ") + step + " - EXCEPTION occured %s at address: %p",
                     {e.message(), address});
}

// Date and time texts in the user's regional formats.
void timeTexts(std::string& date, std::string& time, std::string& dateTime) {
    int64_t ms = WallClock().localMillis();
    // gmtime_r breaks the count down without applying any time-zone offset, so the fields show the
    // clock's value as given.
    time_t seconds = static_cast<time_t>(ms / 1000);
    tm t{};
    gmtime_r(&seconds, &t);
    // The empty name takes the time locale from the environment. If that fails, the "C" locale is
    // used.
    locale_t user = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
    if (user == static_cast<locale_t>(0)) user = newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(0));
    char buf[128];
    // strftime_l returns 0 when the text does not fit, which leaves an empty string.
    size_t n = strftime_l(buf, sizeof buf, "%x", &t, user);
    date.assign(buf, n);
    n = strftime_l(buf, sizeof buf, "%X", &t, user);
    time.assign(buf, n);
    freelocale(user);
    // At exactly 00:00:00 the combined text is the date alone.
    dateTime = (t.tm_hour == 0 && t.tm_min == 0 && t.tm_sec == 0) ? date : date + " " + time;
}

// A path as one argument of another program: native, and never mistaken for an option.
std::string pathArgument(const std::string& path) {
    std::string native = NativePath(path);
    // A leading "-" would be read as an option, so "-a.png" becomes "./-a.png".
    if (!native.empty() && native[0] == '-') native = "./" + native;
    return native;
}

int startProgram(const std::vector<std::string>& argv, bool noWait) {
    int status = 0;
    std::string error;
    // The program is waited for unless noWait is set. A failure to launch becomes an EOSError
    // naming the program.
    if (!ProcessLauncher().start(argv, !noWait, status, error))
        throw EOSError("Cannot start \"" + (argv.empty() ? std::string() : argv[0]) + "\": " + error);
    return status;
}

std::string dataWritePath(int kind, const std::string& pathTemplate) {
    std::string result;
    try {
        if (gVars.exeDir.empty()) InitGlobalOSVars(false);
        result = gVars.exeDir;
        // An invalid kind keeps the executable folder as the result.
        if (validKind(kind)) result = ReplaceCmdLineVariablesUTF8(pathTemplate);
        result = IncludeTrailingPathDelimiter(result);
        TLogger* logger = GetLogger();
        if (logger)
            logger->logf(LL_INFO, "GetAllowedDataWritePath: forType=%s, result=%s",
                         {DataWritePathTypeName(kind), NativePath(result)});
        if (!DirectoryExistsUNC(result)) {
            bool created = ForceDirectoriesUNC(result);
            if (logger) logger->logf(LL_INFO, "GetAllowedDataWritePath: dir created. Result=%d", {created ? 1 : 0});
        }
    } catch (const Exception& e) {
        if (TLogger* logger = GetLogger())
            logger->logf(LL_ERROR, "GetAllowedDataWritePath: result=%s, EXCEPTION: %s at address: %p",
                         {NativePath(result), e.message(), CallerAddress()});
    }
    return result;
}

}  // namespace

TGlobalOSVars& GlobalOSVars() { return gVars; }

std::string DataWritePathTypeName(int kind) {
    // An unknown kind is shown as its number, so 9 becomes "9".
    return validKind(kind) ? std::string(kTypeNames[kind]) : std::to_string(kind);
}

const char* DataWritePathBuiltInTemplate(int kind) { return validKind(kind) ? kBuiltInTemplates[kind] : ""; }

const char* DataWritePathConfigKey(int kind) { return validKind(kind) ? kConfigKeys[kind] : ""; }

std::string GetDataWritePathTemplate(int kind) { return validKind(kind) ? gTemplates[kind] : std::string(); }

void SetDataWritePathTemplate(int kind, std::string pathTemplate) {
    if (validKind(kind)) gTemplates[kind] = std::move(pathTemplate);
}

void ConfigureDataWritePathTemplates(const TMemIniFile& config) {
    for (int kind = 0; kind < kDataWritePathTypeCount; ++kind)
        gTemplates[kind] = config.ReadString("main", kConfigKeys[kind], kBuiltInTemplates[kind]);
}

std::string GetExecutableFileName() {
    return gExecutableOverride.empty() ? ExecutablePath() : gExecutableOverride;
}

std::string GetExecutableDir() { return IncludeTrailingPathDelimiter(ExtractFilePath(GetExecutableFileName())); }

std::string GetBinaryFileName() { return GetExecutableFileName(); }

void OverrideExecutableFileName(std::string path) { gExecutableOverride = std::move(path); }

std::string GetSpecialFolderPath(int csidl) {
    std::string folder = SpecialFolder(csidl, false);
    // An empty result is returned without a delimiter.
    return folder.empty() ? folder : IncludeTrailingPathDelimiter(folder);
}

std::string GetHomeDir() { return GetSpecialFolderPath(40); }
std::string GetDesktopDir() { return GetSpecialFolderPath(16); }

void SetApplicationTitle(std::string title) { gApplicationTitle = std::move(title); }

void InitGlobalOSVars(bool log) {
    const std::string exe = GetExecutableFileName();
    try {
        // Each group of values has its own try block, so a failure leaves the other groups filled.
        gVars.appID = withoutExtension(ExtractFileName(exe));
    } catch (const Exception& e) {
        if (log) logError("getAppID", e, CallerAddress());
    }
    try {
        // Cleared first so that a failure leaves them empty rather than holding an earlier run's
        // text.
        gVars.dateStr.clear();
        gVars.timeStr.clear();
        gVars.dateTimeStr.clear();
        std::string date, time, dateTime;
        timeTexts(date, time, dateTime);
        gVars.dateStr = MakeValidFileName(date);
        gVars.timeStr = MakeValidFileName(time);
        gVars.dateTimeStr = MakeValidFileName(dateTime);
    } catch (const Exception& e) {
        if (log) logError("convert time strings", e, CallerAddress());
    }
    try {
        gVars.userTempDir = TempFolder();
        gVars.globalTempDir = gVars.userTempDir;
        std::string appName = gApplicationTitle.empty() ? withoutExtension(ExtractFileName(exe)) : gApplicationTitle;
        std::string exeFolder = ExcludeTrailingPathDelimiter(ExtractFilePath(exe));
        std::string local = SpecialFolder(28, true);
        // Without the special folder, the executable's folder is used instead and no application
        // name is appended.
        gVars.userAppConfigDir = local.empty() ? exeFolder : IncludeTrailingPathDelimiter(local) + appName;
        std::string common = SpecialFolder(35, true);
        gVars.globalAppConfigDir = common.empty() ? exeFolder : IncludeTrailingPathDelimiter(common) + appName;
    } catch (const Exception& e) {
        if (log) logError("getTempDir", e, CallerAddress());
    }
    try {
        gVars.binaryName = ExtractFileName(exe);
        gVars.binaryNameOnly = withoutExtension(gVars.binaryName);
        gVars.binaryPath = ExcludeTrailingPathDelimiter(ExtractFilePath(exe));
    } catch (const Exception& e) {
        if (log) logError("ExtractFileName", e, CallerAddress());
    }
    try {
        gVars.exeVol.clear();
        gVars.homeDir = ExcludeTrailingPathDelimiter(GetHomeDir());
        gVars.desktopDir = ExcludeTrailingPathDelimiter(GetDesktopDir());
        gVars.exeDir = ExcludeTrailingPathDelimiter(GetExecutableDir());
        // The first two characters of exeDir, so "C:\Games" gives "C:". Shorter text gives empty.
        gVars.exeVol = gVars.exeDir.size() > 1 ? gVars.exeDir.substr(0, 2) : std::string();
        gVars.windir = ExcludeTrailingPathDelimiter(GetSpecialFolderPath(36));
        gVars.systemroot = ExcludeTrailingPathDelimiter(GetSpecialFolderPath(37));
        gVars.appPath = gVars.exeDir;
        if (TLanguage* language = GetLanguage()) gVars.locale = language->locale;
    } catch (const Exception& e) {
        logError("getFolders", e, CallerAddress());
    }
    TLogger* logger = GetLogger();
    // The values are written only when logging was requested and a logger exists.
    if (!log || logger == nullptr) return;
    const TGlobalOSVars& v = gVars;
    logger->logf(LL_INFO, "InitGlobalOSVars: appID=%s, dateStr=%s, timeStr=%s, dateTimeStr=%s",
                 {v.appID, v.dateStr, v.timeStr, v.dateTimeStr});
    logger->logf(LL_INFO, "userTempDir=%s, globalTempDir=%s", {v.userTempDir, v.globalTempDir});
    logger->logf(LL_INFO, "binaryName=%s, binaryNameOnly=%s, binaryPath=%s", {v.binaryName, v.binaryNameOnly, v.binaryPath});
    logger->logf(LL_INFO, "homeDir=%s, desktopDir=%s", {v.homeDir, v.desktopDir});
    logger->logf(LL_INFO, "exeDir=%s, exeVol=%s", {v.exeDir, v.exeVol});
    logger->logf(LL_INFO, "windir=%s, systemroot=%s", {v.windir, v.systemroot});
    logger->logf(LL_INFO, "userAppConfigDir=%s, globalAppConfigDir=%s",
                 {NativePath(v.userAppConfigDir), NativePath(v.globalAppConfigDir)});
    logger->logf(LL_INFO, "appPath=%s", {v.appPath});
    logger->logf(LL_INFO, "locale=%s", {v.locale});
}

std::string ReplaceCmdLineVariablesUTF8(std::string_view pathTemplate) {
    std::string text(pathTemplate);
    if (text.empty()) return text;
    try {
        // Slashes are converted before substitution, so the inserted values keep their own
        // separators.
        for (char& c : text)
            if (c == '/') c = '\\';
        const TGlobalOSVars& v = gVars;
        // Placeholders match case-sensitively, exactly as spelled here. Because each one ends in
        // "%", "%binaryname%" does not match inside "%binarynameonly%".
        const std::pair<const char*, const std::string*> table[] = {
            {"%executionvol%", &v.exeVol},
            {"%executiondir%", &v.exeDir},
            {"%exevol%", &v.exeVol},
            {"%exedir%", &v.exeDir},
            {"%homedir%", &v.homeDir},
            {"%desktopdir%", &v.desktopDir},
            {"%usertempdir%", &v.userTempDir},
            {"%globalTempDir%", &v.globalTempDir},
            {"%date%", &v.dateStr},
            {"%time%", &v.timeStr},
            {"%datetime%", &v.dateTimeStr},
            {"%binaryname%", &v.binaryName},
            {"%binarynameonly%", &v.binaryNameOnly},
            {"%binarypath%", &v.binaryPath},
            {"%appid%", &v.appID},
            {"%systemroot%", &v.systemroot},
            {"%windir%", &v.windir},
            {"%userAppConfigDir%", &v.userAppConfigDir},
            {"%globalAppConfigDir%", &v.globalAppConfigDir},
            {"%appPath%", &v.appPath},
            {"%locale%", &v.locale},
            {"%langcodeISO639%", &v.locale},
        };
        for (const auto& [placeholder, value] : table) replaceAll(text, placeholder, *value);
    } catch (const Exception& e) {
        if (TLogger* logger = GetLogger())
            logger->logf(LL_ERROR, "ReplaceCmdLineVariablesUTF8: EXCEPTION occured %s at address: %p",
                         {e.message(), CallerAddress()});
    }
    return text;
}

std::string GetAllowedDataWritePath(int kind) {
    // An invalid kind passes an empty template, so dataWritePath falls back to the executable
    // folder.
    return dataWritePath(kind, validKind(kind) ? gTemplates[kind] : std::string());
}

std::string GetAllowedDataWritePathBuiltIn(int kind) {
    return dataWritePath(kind, DataWritePathBuiltInTemplate(kind));
}

// Makes a new uniquely named folder beside the template's last folder. For example, the folder
// ".../game" becomes ".../game-" plus six characters chosen by NativeCreateUniqueFolder. The
// result is built from the expanded template so it keeps that spelling. Failure, including an
// exception, returns an empty string.
std::string CreatePrivateDataWritePath(int kind, NativeFileInfo& made) {
    std::string prefix;
    try {
        if (gVars.exeDir.empty()) InitGlobalOSVars(false);
        const std::string named = ExcludeTrailingPathDelimiter(ReplaceCmdLineVariablesUTF8(GetDataWritePathTemplate(kind)));
        std::string parent = ExtractFilePath(named);
        std::string name = ExtractFileName(named);
        if (name.empty()) {
            // A template of a drive's or the system's root: the run's folder goes into the temporary folder.
            parent = IncludeTrailingPathDelimiter(gVars.userTempDir.empty() ? TempFolder() : gVars.userTempDir);
            name = gVars.appID.empty() ? std::string("temp") : gVars.appID;
        }
        // The parent is created first so the unique folder has a place to be made in.
        if (!parent.empty() && !DirectoryExistsUNC(parent)) ForceDirectoriesUNC(parent);
        prefix = parent + name + "-";
        std::string path, reason;
        if (!NativeCreateUniqueFolder(LongPathName(prefix), path, made, reason)) {
            if (TLogger* logger = GetLogger())
                logger->logf(LL_ERROR, "CreatePrivateDataWritePath: forType=%s, no folder %s could be made: %s",
                             {DataWritePathTypeName(kind), NativePath(prefix) + "XXXXXX", reason});
            return std::string();
        }
        if (TLogger* logger = GetLogger())
            logger->logf(LL_INFO, "CreatePrivateDataWritePath: forType=%s, result=%s",
                         {DataWritePathTypeName(kind), path + "/"});
        // Written as the template's folder is (the system's name ends in the same six characters).
        return IncludeTrailingPathDelimiter(prefix + path.substr(path.size() - 6));
    } catch (const Exception& e) {
        if (TLogger* logger = GetLogger())
            logger->logf(LL_ERROR, "CreatePrivateDataWritePath: %s, EXCEPTION: %s at address: %p",
                         {NativePath(prefix), e.message(), CallerAddress()});
    }
    return std::string();
}

std::string FindResourceFile(std::string_view name, std::string_view extension, std::string_view subFolder) {
    std::string sub(subFolder);
    for (char& c : sub)
        if (c == '/') c = '\\';
    std::string file(name);
    // An empty extension adds no dot.
    if (!extension.empty()) file += "." + std::string(extension);
    // Looks only in the executable's folder, or the given subfolder of it. A miss is logged and
    // returns empty.
    std::string path = GetExecutableDir() + sub;
    if (!sub.empty()) path = IncludeTrailingPathDelimiter(path);
    path += file;
    if (FileExistsUNC(path)) return path;
    if (TLogger* logger = GetLogger())
        logger->logf(LL_ERROR, "Cannot find resource (%s, %s, %s) at: %s",
                     {name, extension, subFolder, NativePath(path) + " or: " + NativePath(path) + " "});
    return std::string();
}

bool Launchwebbrowser(std::string target, bool noWait) {
    TLogger* logger = GetLogger();
    if (target.empty()) {
        if (logger) logger->log(LL_ERROR, "Launchwebbrowser: URL is empty!");
        return false;
    }
    if (target.find("http://") != std::string::npos)
        for (char& c : target)
            if (c == '\\') c = '/';
    replaceAll(target, "file://", "");
    if (logger) logger->logf(LL_INFO, "executing via shell: %s", {target});
    // Text containing "://" or starting with "mailto:" is passed to xdg-open unchanged. Anything
    // else is treated as a path.
    bool isAddress = target.find("://") != std::string::npos || target.rfind("mailto:", 0) == 0;
    const std::vector<std::string> argv =
        isAddress ? std::vector<std::string>{"xdg-open", target} : DesktopOpenCommand(target);
    int status = 0;
    std::string error;
    if (!ProcessLauncher().start(argv, !noWait, status, error)) return false;
    // A non-zero status, such as from a program that was waited for, counts as failure.
    if (status != 0) {
        if (logger) logger->logf(LL_ERROR, "ShellExecute return error code: %d", {status});
        return false;
    }
    return true;
}

int ExecuteCommandLine(const std::vector<std::string>& argv, bool noWait) { return startProgram(argv, noWait); }

std::vector<std::string> DesktopOpenCommand(const std::string& path) { return {"xdg-open", pathArgument(path)}; }

bool OpenInFileBrowser(const std::string& path) {
    // A path naming a file opens its containing folder. A path ending in a delimiter is opened as
    // it is.
    std::string folder = ExtractFileName(path).empty() ? path : ExtractFilePath(path);
    // Launch failures surface as the EOSError thrown by startProgram, not as a false result.
    startProgram(DesktopOpenCommand(folder), true);
    return true;
}

bool ShowImageInViewer(const std::string& file, bool noWait) {
    startProgram(DesktopOpenCommand(file), noWait);
    return true;
}

bool PlayInMediaPlayer(const std::string& file, bool noWait) {
    // A player named "mplayer" in the executable's "tools" folder is preferred. Otherwise the
    // desktop opener is used.
    std::string player = FindResourceFile("mplayer", "", "tools");
    if (!player.empty()) startProgram({NativePath(player), pathArgument(file)}, noWait);
    else startProgram(DesktopOpenCommand(file), noWait);
    return true;
}

void StartOSEnvironmentModule() {
    // Restores the empty values and the built-in templates, discarding any configured templates.
    gVars = TGlobalOSVars();
    for (int i = 0; i < kDataWritePathTypeCount; ++i) gTemplates[i] = kBuiltInTemplates[i];
}

// Only the values are cleared. The templates stay as they are until the next start.
void StopOSEnvironmentModule() { gVars = TGlobalOSVars(); }
