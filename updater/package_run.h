#pragma once
// Starting a program of an update package. Nothing is elevated on this system: the program runs as the user.
// A ".bat" program is run by the system shell; any other is run directly, once its owner may execute it. The
// environment assignment (NAME=VALUE, the hand-over file's variable) goes into the started program's
// environment only, never into the updater's own.

#include <string>

// True when the program was started; without noWait it waits for the program's end (its exit status is not
// examined).
bool RunElevatedWithEnvVar(const std::string& program, const std::string& assignment, bool noWait);
