#pragma once
// The machine and the user as the programs see them: the running program's path, environment variables,
// the user's folders (home and XDG folders), the user's language, the system's version and memory.

#include <cstdint>
#include <string>

// The running program's full path (native); empty when the system cannot tell.
std::string ExecutablePath();
// An environment variable; empty when it is not set.
std::string EnvironmentVariable(const char* name);

// The user's folders by the classic special-folder numbers, mapped to this system:
//   40 profile            -> $HOME (else the password database)
//   16 desktop            -> XDG_DESKTOP_DIR of ~/.config/user-dirs.dirs, else ~/Desktop
//   28 local app data     -> $XDG_CONFIG_HOME, else ~/.config
//   35 all users app data -> the first folder of $XDG_CONFIG_DIRS, else /etc/xdg
//   36, 37 (system folders) and any other number -> unknown (empty)
// Without a trailing delimiter. With create true a missing folder is created (failures are ignored).
std::string SpecialFolder(int csidl, bool create);
// The temporary folder: TEMP, else TMP, else TMPDIR, else /tmp.
std::string TempFolder();

// The user's language from LC_ALL, LC_MESSAGES or LANG: "de_DE" and "de"; "en_US" and "en" for the C locale
// or when nothing is set.
void UserLanguage(std::string& languageAndCountry, std::string& language);

// Kernel version numbers and the kernel's build text; false when the system does not tell.
bool OSVersion(int& major, int& minor, int& build, std::string& extra);
// Memory in bytes; swap stands for the page file.
bool MemoryStatus(uint64_t& totalPhys, uint64_t& availPhys, uint64_t& totalSwap, uint64_t& availSwap);
uint32_t CurrentProcessId();
// The calling process's effective user id.
uint32_t CurrentUserId();
