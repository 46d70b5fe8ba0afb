#pragma once
// The program's help: the page "index.html" of the "help" folder beside the program, opened in the desktop's
// web browser. Shared by the start screen and the results window. GUI thread.

// Logs the page's address; nothing more when the page is missing (the finder logs what it looked for).
void ShowHelpPage();
