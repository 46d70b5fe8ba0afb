#include "updater/program_window.h"

#include <QApplication>

#include "foundation/logger.h"
#include "updater/form_main.h"

int RunUpdaterWindow(QApplication& application) {
    GlobalLog(LL_INFO, "Main: Starting GUI, creating forms");
    TFormMain window;
    if (window.FormNotActivated) {
        GlobalLog(LL_INFO, "Main: Application.Activate");
        window.show();
        window.FormActivate();
    }
    GlobalLog(LL_INFO, "Main: Application.BringToFront");
    window.raise();
    window.activateWindow();
    // A continued run may already have ended during its first activation (a close during the download).
    if (window.terminated()) return 0;
    GlobalLog(LL_INFO, "Main: Application.Run");
    return application.exec();
}
