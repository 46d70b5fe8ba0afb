#include "updater/program_window.h"

#include "foundation/logger.h"

int RunUpdaterWindow(QApplication& application) {
    (void)application;
    // The update window is not part of the program yet: an interactive run ends here.
    GlobalLog(LL_INFO, "Main: Starting GUI, creating forms");
    return 0;
}
