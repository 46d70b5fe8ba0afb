#include "updater/program_console.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

#include "foundation/logger.h"
#include "updater/controller.h"

namespace {

// A message Qt gave while the application object was being made.
struct HeldMessage {
    QtMsgType type;
    std::string category;
    QString text;
};

// The state of the one CreateApplicationOrEnd call in progress.
struct Opening {
    QtMessageHandler previous = nullptr;
    std::vector<HeldMessage> held;
    bool helpOnly = false;
};
Opening* opening = nullptr;

std::string firstLine(const QString& text) { return text.section('\n', 0, 0).toStdString(); }

// Qt ends the process after a fatal message; the only fatal one while the application object is made is
// that no platform could be opened. The run ends here itself, as the terminal is told, instead of aborting.
void holdMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type != QtFatalMsg) {
        opening->held.push_back({type, context.category ? context.category : "", text});
        return;
    }
    for (const HeldMessage& message : opening->held) GlobalLog(LL_ERROR, "Main: " + firstLine(message.text));
    GlobalLog(LL_ERROR, "Main: " + firstLine(text));
    const char* display = std::getenv("DISPLAY");
    const std::string where =
        display != nullptr && *display != 0 ? std::string("DISPLAY=") + display : "DISPLAY is not set";
    if (!opening->helpOnly) std::fprintf(stderr, "tolvik: no display can be opened (%s)\n", where.c_str());
    GlobalLog(LL_INFO, "Main: Done");
    if (TLogger* logger = GetLogger()) logger->flush();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(opening->helpOnly ? 0 : kNoDisplayExitStatus);
}

}  // namespace

std::string UsageForTerminal() {
    std::string text = TController::usageText();
    for (char& c : text)
        if (c == '\r') c = '\n';
    return text;
}

bool AsksForHelp(const std::vector<std::string>& args) {
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "-help") return true;
        if (args[i] == "-lang" || args[i] == "-cont") ++i;
        else if (args[i] == "-update" && i + 2 < args.size()) i += 2;
    }
    return false;
}

bool OnlyAsksForHelp(const std::vector<std::string>& args) {
    bool help = false;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "-help") help = true;
        else if (args[i] == "-lang") ++i;
        else if (args[i] != "-v") return false;
    }
    return help;
}

std::unique_ptr<QApplication> CreateApplicationOrEnd(int& argc, char** argv, bool helpOnly) {
    Opening state;
    state.helpOnly = helpOnly;
    opening = &state;
    state.previous = qInstallMessageHandler(&holdMessage);
    auto application = std::make_unique<QApplication>(argc, argv);
    qInstallMessageHandler(state.previous);
    opening = nullptr;
    // It opened: Qt's messages go on as they would have.
    for (const HeldMessage& message : state.held) {
        const QMessageLogContext context(nullptr, 0, nullptr, message.category.c_str());
        if (state.previous != nullptr) state.previous(message.type, context, message.text);
    }
    return application;
}
