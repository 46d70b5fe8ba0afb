#pragma once
// The programs' view of the machine: global values computed once (the program's path and names, the user's
// folders, temporary and configuration folders, date and time texts, the locale), path templates that name
// the folders in which data is written, resources beside the program, and the starting of other programs.
// Global values and templates are written only on the GUI thread at start-up; afterwards they are read only.

#include <string>
#include <string_view>
#include <vector>

#include "foundation/exceptions.h"
#include "platform/native_file.h"

class TMemIniFile;

// A program could not be started.
QV_DECLARE_EXCEPTION(EOSError, Exception);

// Every folder is held without a delimiter at its end.
struct TGlobalOSVars {
    std::string appID, dateStr, timeStr, dateTimeStr;
    std::string userTempDir, globalTempDir, userAppConfigDir, globalAppConfigDir;
    std::string binaryName, binaryNameOnly, binaryPath;
    std::string homeDir, desktopDir, exeDir, exeVol, windir, systemroot, appPath, locale;
};
TGlobalOSVars& GlobalOSVars();

// Data-write kinds.
enum TDataWritePathType : int {
    dwptUserConfig = 0,
    dwptLogging = 1,
    dwptSessionData = 2,
    dwptSave = 3,
    dwptDatabase = 4,
    dwptTempData = 5,
};
constexpr int kDataWritePathTypeCount = 6;
// "dwptUserConfig", ...; the number as text for anything else.
std::string DataWritePathTypeName(int kind);
const char* DataWritePathBuiltInTemplate(int kind);
const char* DataWritePathConfigKey(int kind);
std::string GetDataWritePathTemplate(int kind);
void SetDataWritePathTemplate(int kind, std::string pathTemplate);
// The configuration's templates: the keys "dwptUserConfig_Win", ... of section "main", in that order, each
// defaulting to the built-in template.
void ConfigureDataWritePathTemplates(const TMemIniFile& config);

// The running program's full path; empty when the system does not tell.
std::string GetExecutableFileName();
// Its folder, with a delimiter at the end.
std::string GetExecutableDir();
std::string GetBinaryFileName();
// Replaces the program path that the system reports (a program embedded in another, and tests).
void OverrideExecutableFileName(std::string path);
// The user's folder by special-folder number, with a delimiter at the end; empty when unknown.
std::string GetSpecialFolderPath(int csidl);
std::string GetHomeDir();
std::string GetDesktopDir();
// The application title, which names the application-data folders once it is set.
void SetApplicationTitle(std::string title);

// Computes the global values; with log true also writes them to the log.
void InitGlobalOSVars(bool log);
// Expands the placeholders of a path template ("%homedir%\%appid%\") with the global values.
std::string ReplaceCmdLineVariablesUTF8(std::string_view pathTemplate);
// The folder of a data kind, with a delimiter at the end, created when missing.
std::string GetAllowedDataWritePath(int kind);
// The same with the kind's built-in template, whatever the configuration says (the log file's folder).
std::string GetAllowedDataWritePathBuiltIn(int kind);
// A new folder of the calling user alone for one run's data of a kind (the engine's temporary data). The
// template's folder is not used itself, since its fixed name may lie in a folder that every user can write
// (the system's temporary folder): the run's folder is made beside it, named as it is followed by "-" and six
// random characters, with mode 0700 (the parent folder is created when missing). A folder or link that
// someone else put anywhere is therefore never taken. Its path with a delimiter at the end, and in made the
// facts that tell it from any folder put in its place later; empty (with an ERROR line) when none was made.
std::string CreatePrivateDataWritePath(int kind, NativeFileInfo& made);
// The path of name.extension in the sub-folder of the program's folder; empty (with an ERROR line) when missing.
std::string FindResourceFile(std::string_view name, std::string_view extension, std::string_view subFolder);

// Launchers. Programs are started with an argument vector and no shell; paths arrive as single arguments.
// The desktop's opener with a file or folder: the argument vector that shows it with the program the desktop
// has set up for its kind.
std::vector<std::string> DesktopOpenCommand(const std::string& path);
// Opens a web address or a file with the desktop's default handler; true on success.
bool Launchwebbrowser(std::string target, bool noWait);
// Runs argv; the exit status (0 without waiting). Raises EOSError when the program cannot be started.
int ExecuteCommandLine(const std::vector<std::string>& argv, bool noWait);
// Shows the folder (of a file path: the folder that holds the file) in the file manager; raises EOSError.
bool OpenInFileBrowser(const std::string& path);
// Shows a picture in the desktop's viewer; raises EOSError.
bool ShowImageInViewer(const std::string& file, bool noWait);
// Plays a media file with the player in the tools folder, else the desktop's default player; raises EOSError.
bool PlayInMediaPlayer(const std::string& file, bool noWait);

// Module start-up: empty values, built-in templates. Shut-down: values cleared.
void StartOSEnvironmentModule();
void StopOSEnvironmentModule();
