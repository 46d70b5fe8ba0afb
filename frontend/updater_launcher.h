#pragma once
// The launcher of the updater: quvex does not update itself, its "Upgrade" action starts tolvik from the
// sub-folder "tolvik" of the program folder in update mode and then ends.
//
// tolvik is started with an argument vector, never through a shell: {tolvik, "-lang", locale, "-update",
// install folder, start file}, where the install folder is [update] productInstallPath (default "%appPath%")
// expanded and made absolute, and the start file is the running quvex, which tolvik starts again when the
// update is over. The line the vector would make is written to the log only.

#include <string>
#include <vector>

// The path of the updater's program when it exists, else the empty text.
std::string GetTolvikExePath();

// The argument vector that starts the updater (its first element is GetTolvikExePath, possibly empty).
std::vector<std::string> UpdaterCommand();

// Starts the updater without waiting for it. Raises the process launcher's EOSError when it cannot be
// started (also when it is missing); the caller shows the error and the program stays open.
void DoUpdate();
