// The updater program tolvik: its start-up and shutdown. The controller made here decides from the command
// line whether a window opens; a run without one ends as soon as the controller is done.

#include <QApplication>

#include <memory>
#include <string>
#include <vector>

#include "foundation/language.h"
#include "foundation/logger.h"
#include "foundation/modules.h"
#include "foundation/os_environment.h"
#include "frontend/qt/qt_dispatcher.h"
#include "updater/controller.h"
#include "updater/program_window.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    // Unit initialisation: the global logger with its log file beside the program, and the language object.
    StartFoundationModules(args);
    TLogger* logger = GetLogger();
    logger->setLevel(LL_INFO);
    // "-v" anywhere makes the controller's own start-up verbose.
    for (size_t i = 1; i < args.size(); ++i)
        if (args[i] == "-v") logger->setLevel(LL_DEBUG);
    InitGlobalOSVars(true);
    logger->log(LL_INFO, "Main: Application.Initialize");
    int status = 0;
    {
        QApplication application(argc, argv);
        TQtEventHooks hooks;
        const std::string languageFolder = "languages";
        GetLanguage()->setliffoldername(languageFolder);
        logger->log(LL_INFO, "Main: liffoldername=" + languageFolder);
        logger->log(LL_INFO, "Main: Creating controller...");
        auto controller = std::make_unique<TController>();
        control = controller.get();
        logger->log(LL_INFO, "Main: controller creation done");
        if (control->gui) status = RunUpdaterWindow(application);
        logger->log(LL_INFO, "Main: freeing controller");
        control = nullptr;
        controller.reset();
        logger->log(LL_INFO, "Main: Done");
    }
    StopFoundationModules();
    return status;
}
