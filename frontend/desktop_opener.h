#pragma once
// Showing a folder or a file with the program that the desktop has set up for it (its opener: a file manager
// for a folder, a web browser for a page). The window goes on while the opener starts; its exit status is
// awaited in the background. Where no such program is set up, the opener says so only by that status, and may
// take seconds to give up (xdg-open tries every browser it knows). So when it cannot be started, or ends with
// another status than 0 within kOpenerVerdictMs of its start, the user is told where the folder or file lies,
// in an information box over the window. An opener still running by then is taken to show it: a failure it
// reports later goes to the log only. GUI thread.
//
// The time is the wall clock's (platform/clock.h), which tests move on.

#include <cstdint>
#include <string>

class QWidget;

// How long an opener's failure is heard.
inline constexpr int64_t kOpenerVerdictMs = 30000;

// Starts the opener with path. failureKey names the text of the box, filled with the path as the system
// writes it.
void OpenOnDesktop(QWidget* parent, const std::string& path, const char* failureKey);
