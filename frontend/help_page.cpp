/*
 * Looks up index.html in the help folder, logs it as a file URL, and opens it on the desktop only
 * when the lookup found it.
 */
#include "frontend/help_page.h"

#include <string>

#include "foundation/logger.h"
#include "foundation/os_environment.h"
#include "frontend/desktop_opener.h"
#include "platform/native_file.h"

void ShowHelpPage(QWidget* parent) {
    const std::string page = FindResourceFile("index", "html", "help");
    GlobalLogf(LL_INFO, "help url=%s", {"file://" + NativePath(page)});
    if (page.empty()) return;
    OpenOnDesktop(parent, page, "act_HelpNotShown");
}
