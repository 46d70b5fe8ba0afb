/*
 * Finds a sound player by walking PATH and starts it without waiting, through whatever process
 * launcher is installed. FindProgramOnPath accepts only a regular file that is executable;
 * PlaySoundFile first checks that the sound file exists and is a regular file.
 */
#include "platform/sound.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/native_file.h"
#include "platform/process.h"

std::string FindProgramOnPath(std::string_view name) {
    if (name.empty() || name.find('/') != std::string_view::npos) return {};
    const char* path = std::getenv("PATH");
    if (path == nullptr) return {};
    const std::string_view folders(path);
    size_t from = 0;
    // The <= lets a trailing empty entry be seen: for "/usr/bin:" (size 9) from reaches 9, that
    // entry is skipped, from becomes 10 and the loop ends.
    while (from <= folders.size()) {
        size_t to = folders.find(':', from);
        if (to == std::string_view::npos) to = folders.size();
        // An empty entry means the current folder; a player is never looked for there.
        if (to > from) {
            std::string candidate(folders.substr(from, to - from));
            candidate += '/';
            candidate += name;
            struct stat info {};
            if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        from = to + 1;
    }
    return {};
}

bool PlaySoundFile(std::string_view path) {
    const std::string file = NativePath(path);
    struct stat info {};
    if (file.empty() || stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    // Only the first player found is ever tried; whatever its start returns is the answer, even a
    // failure.
    for (const char* player : kSoundPlayers) {
        const std::string program = FindProgramOnPath(player);
        if (program.empty()) continue;
        int status = 0;
        std::string error;
        // A relative path could start with "-" and read as an option.
        const std::string argument = file.front() == '/' ? file : "./" + file;
        return ProcessLauncher().start({program, argument}, false, status, error);
    }
    return false;
}
