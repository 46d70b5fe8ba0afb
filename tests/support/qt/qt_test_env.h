#pragma once
// The environment of the Qt suites and helpers for driving windows from a test.

#include <functional>

class QWidget;

// Sets QT_QPA_PLATFORM to "offscreen" when it is not set, and XDG_RUNTIME_DIR to a fresh folder (mode 0700)
// that is removed when the process ends. Call before the QApplication exists.
void PrepareQtTestEnvironment();
// The folder that PrepareQtTestEnvironment made.
const char* QtTestRuntimeDir();

// Runs action on the next modal window that opens (checked every 10 ms from the event loop, for at most
// timeoutMs); the action gets that window. Use it before the call that runs the modal window.
void OnNextModalWindow(std::function<void(QWidget*)> action, int timeoutMs = 10000);
// Processes events until pred holds or timeoutMs have passed; returns pred().
bool ProcessEventsUntil(const std::function<bool()>& pred, int timeoutMs = 10000);
