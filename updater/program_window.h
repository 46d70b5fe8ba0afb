#pragma once
// The window part of the program body: creates the update window, shows it and runs its first activation, then
// runs the message loop until the application ends. Its return value is the program's exit status.

class QApplication;

int RunUpdaterWindow(QApplication& application);
