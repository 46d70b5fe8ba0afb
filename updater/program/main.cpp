// The updater program tolvik: its start-up and shutdown. The controller made here decides from the command
// line whether a window opens; a run without one ends as soon as the controller is done. "-help" is also
// answered on the terminal, and a run without a display ends with one line on standard error
// (updater/program_console.h).

#include <QApplication>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "foundation/language.h"
#include "foundation/logger.h"
#include "foundation/modules.h"
#include "foundation/os_environment.h"
#include "frontend/qt/qt_dispatcher.h"
#include "platform/process.h"
#include "updater/controller.h"
#include "updater/program_console.h"
#include "updater/program_window.h"

int main(int argc, char** argv) {
    // A file-size limit fails the write that reaches it (a download, a file of a package, the log) and does not end
    // the program.
    IgnoreFileSizeLimitSignal();
    std::vector<std::string> args(argv, argv + argc);
    // Unit initialisation: the global logger with its log file beside the program, and the language object.
    StartFoundationModules(args);
    TLogger* logger = GetLogger();
    logger->setLevel(LL_INFO);
    // "-v" anywhere makes the controller's own start-up verbose.
    for (size_t i = 1; i < args.size(); ++i)
        if (args[i] == "-v") logger->setLevel(LL_DEBUG);
    InitGlobalOSVars(true);
    const std::vector<std::string> options(args.size() > 1 ? args.begin() + 1 : args.end(), args.end());
    if (AsksForHelp(options)) {
        std::fputs(UsageForTerminal().c_str(), stdout);
        std::fflush(stdout);
    }
    logger->log(LL_INFO, "Main: Application.Initialize");
    int status = 0;
    {
        std::unique_ptr<QApplication> created = CreateApplicationOrEnd(argc, argv, OnlyAsksForHelp(options));
        QApplication& application = *created;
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
