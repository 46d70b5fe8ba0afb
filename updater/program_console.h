#pragma once
// What tolvik tells a terminal. A command-line switch is also read from a terminal: "-help" prints the usage
// text on standard output (with line feeds) before anything needs a display, and when no display can be
// opened the run says so in one line on standard error and ends with a non-zero status instead of aborting.
// A run that only asked for help ends with status 0 then, its usage printed.
//
// Program body only (the main thread, before and while the application object is made).

#include <memory>
#include <string>
#include <vector>

class QApplication;

// The exit status of a run that needed a display and could not open one.
constexpr int kNoDisplayExitStatus = 1;

// The usage text of "-help" with a line feed after each line.
std::string UsageForTerminal();
// True when the arguments (after the program) hold the option "-help" (not as the value of another option,
// as the controller reads them).
bool AsksForHelp(const std::vector<std::string>& args);
// True when they ask for help and nothing that needs more than printing it: only "-help", "-v" and "-lang"
// with its value.
bool OnlyAsksForHelp(const std::vector<std::string>& args);
// Makes the application object on the platform Qt chooses. When that platform cannot open a display, the
// process ends here: after one line on standard error ("tolvik: no display can be opened ..."; none when
// helpOnly) and the log lines, with status 0 when helpOnly and kNoDisplayExitStatus otherwise. Qt's own
// messages while it opens the display go to the log when it fails, and on as usual when it succeeds.
std::unique_ptr<QApplication> CreateApplicationOrEnd(int& argc, char** argv, bool helpOnly);
