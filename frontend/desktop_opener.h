#pragma once
// Showing a folder or a file with the program that the desktop has set up for it (its opener: a file manager
// for a folder, a web browser for a page). The window goes on while the opener starts. Where no such program is
// set up, the opener says so only by its exit status; so when it cannot be started, or ends with another status
// than 0 within kOpenerVerdictMs, the user is told where the folder or file lies, in an information box over
// the window. An opener still running by then is taken to show it. GUI thread.

#include <cstdint>
#include <string>

class QWidget;

// How long an opener's exit status is waited for.
inline constexpr int64_t kOpenerVerdictMs = 3000;

// Starts the opener with path. failureKey names the text of the box, filled with the path as the system
// writes it.
void OpenOnDesktop(QWidget* parent, const std::string& path, const char* failureKey);
