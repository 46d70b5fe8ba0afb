/*
 * Answers questions about the running program, its user and the machine from environment
 * variables, the password database, the XDG user-dirs file, /proc and the kernel's uname and
 * sysinfo calls. SpecialFolder resolves the home and config folders first, then picks one folder
 * by number, strips trailing slashes and, when asked, creates the path's folders one level at a
 * time. MemoryStatus starts from the sysinfo figures and replaces available memory with the
 * kernel's MemAvailable line when /proc/meminfo has one.
 */
#include "platform/os_env.h"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

namespace {

std::string homeFolder() {
    std::string home = EnvironmentVariable("HOME");
    if (!home.empty()) return home;
    passwd pw{};
    passwd* result = nullptr;
    char buf[4096];
    // The password entry of the effective user id is asked only when HOME is empty or unset; any
    // failure, including a 4096-byte buffer that is too small, gives an empty home.
    if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &result) == 0 && result && result->pw_dir)
        return result->pw_dir;
    return std::string();
}

std::string stripTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// XDG_DESKTOP_DIR="$HOME/Desktop" from user-dirs.dirs.
std::string xdgDesktop(const std::string& home, const std::string& configHome) {
    std::ifstream in(configHome + "/user-dirs.dirs");
    std::string line;
    while (std::getline(in, line)) {
        const std::string key = "XDG_DESKTOP_DIR=";
        if (line.rfind(key, 0) != 0) continue;
        std::string value = line.substr(key.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        // Only a leading $HOME is replaced, so "$HOME/Desktop" with home "/home/u" gives
        // "/home/u/Desktop"; a value that is still not absolute is skipped and the search goes on.
        if (value.rfind("$HOME", 0) == 0) value = home + value.substr(5);
        if (!value.empty() && value[0] == '/') return value;
    }
    return home.empty() ? std::string() : home + "/Desktop";
}

void makeFolders(const std::string& path) {
    // Calls mkdir on each prefix that ends before a "/" and on the whole path, so "/a/b" tries
    // "/a" and then "/a/b". Starting at 1 skips the empty prefix, and errors such as an existing
    // folder are ignored.
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') ::mkdir(path.substr(0, i).c_str(), 0700);
    }
}

}  // namespace

std::string ExecutablePath() {
    std::string buf(4096, '\0');
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    // readlink writes no terminator, and a result that fills the whole buffer may be cut short, so
    // it is treated as unknown.
    if (n <= 0 || static_cast<size_t>(n) >= buf.size()) return std::string();
    buf.resize(static_cast<size_t>(n));
    return buf;
}

std::string EnvironmentVariable(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string SpecialFolder(int csidl, bool create) {
    std::string home = homeFolder();
    std::string configHome = EnvironmentVariable("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored, like an unset one.
    if (configHome.empty() || configHome[0] != '/') configHome = home.empty() ? std::string() : home + "/.config";
    std::string result;
    switch (csidl) {
        case 40: result = home; break;
        case 16: result = xdgDesktop(home, configHome); break;
        case 28: result = configHome; break;
        case 35: {
            std::string dirs = EnvironmentVariable("XDG_CONFIG_DIRS");
            std::string first = dirs.substr(0, dirs.find(':'));
            result = !first.empty() && first[0] == '/' ? first : "/etc/xdg";
            break;
        }
        default: return std::string();
    }
    result = stripTrailingSlash(result);
    if (create && !result.empty()) makeFolders(result);
    return result;
}

std::string TempFolder() {
    for (const char* name : {"TEMP", "TMP", "TMPDIR"}) {
        std::string v = EnvironmentVariable(name);
        if (!v.empty()) return stripTrailingSlash(v);
    }
    return "/tmp";
}

void UserLanguage(std::string& languageAndCountry, std::string& language) {
    std::string value;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        value = EnvironmentVariable(name);
        if (!value.empty()) break;
    }
    value = value.substr(0, value.find_first_of(".@"));  // de_DE.UTF-8@euro -> de_DE
    if (value.empty() || value == "C" || value == "POSIX") value = "en_US";
    languageAndCountry = value;
    language = value.substr(0, value.find('_'));
}

bool OSVersion(int& major, int& minor, int& build, std::string& extra) {
    utsname u{};
    if (uname(&u) != 0) return false;
    major = minor = build = 0;
    // Only the major number must parse: a release of "6.1-foo" gives 6, 1 and build 0.
    if (std::sscanf(u.release, "%d.%d.%d", &major, &minor, &build) < 1) return false;
    extra = u.version;
    return true;
}

bool MemoryStatus(uint64_t& totalPhys, uint64_t& availPhys, uint64_t& totalSwap, uint64_t& availSwap) {
    struct sysinfo si {};
    if (sysinfo(&si) != 0) return false;
    // sysinfo counts memory in units of mem_unit bytes; a zero unit is taken as one byte.
    uint64_t unit = si.mem_unit ? si.mem_unit : 1;
    totalPhys = si.totalram * unit;
    availPhys = (si.freeram + si.bufferram) * unit;
    // MemAvailable counts reclaimable cache too; prefer it when the kernel reports it.
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    uint64_t kb;
    std::string unitText;
    while (meminfo >> key >> kb >> unitText) {
        if (key == "MemAvailable:") {
            // The line reads, for example, "MemAvailable: 2048 kB", so the number is multiplied by
            // 1024 to give bytes.
            availPhys = kb * 1024;
            break;
        }
    }
    totalSwap = si.totalswap * unit;
    availSwap = si.freeswap * unit;
    return true;
}

uint32_t CurrentUserId() { return static_cast<uint32_t>(::geteuid()); }

uint32_t CurrentProcessId() { return static_cast<uint32_t>(::getpid()); }
