#pragma once
// The program's help: the page "index.html" of the "help" folder beside the program, opened in the desktop's
// web browser without waiting for it (desktop_opener.h: where no browser serves, a box over the window names
// the page's file). Shared by the start screen and the results window. GUI thread.

class QWidget;

// Logs the page's address; nothing more when the page is missing (the finder logs what it looked for).
void ShowHelpPage(QWidget* parent);
