#pragma once
// The window part of the program body: shows the update window and runs the message loop until the
// application ends. Its return value is the program's exit status.

class QApplication;

int RunUpdaterWindow(QApplication& application);
