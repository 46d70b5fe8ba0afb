#include "frontend/desktop_opener.h"

#include <atomic>
#include <memory>
#include <vector>

#include <QTimer>
#include <QWidget>

#include "foundation/language.h"
#include "foundation/logger.h"
#include "foundation/os_environment.h"
#include "frontend/qt/dialog_service.h"
#include "platform/clock.h"
#include "platform/native_file.h"
#include "platform/process.h"

namespace {

// How often the window looks whether the opener has ended: often while its failure would be told, seldom
// afterwards, when it only goes to the log.
constexpr int kPollMs = 100;
constexpr int kLatePollMs = 1000;

// The end of an opener, as the launcher's thread reports it: the status is written before `ended`.
struct OpenerEnd {
    std::atomic<bool> ended{false};
    std::atomic<int> status{0};
    std::atomic<int64_t> atMs{0};  // wall-clock time of the end
};

void tellWhere(QWidget* parent, const std::string& path, const char* failureKey) {
    ShowMessageBox(parent, TMsgDlgType::Information, translate("gui_Information"),
                   translatef(failureKey, {NativePath(path)}), translate("gui_OK"));
}

}  // namespace

void OpenOnDesktop(QWidget* parent, const std::string& path, const char* failureKey) {
    const std::vector<std::string> argv = DesktopOpenCommand(path);
    auto end = std::make_shared<OpenerEnd>();
    std::string error;
    const int64_t startMs = WallClock().utcMillis();
    const bool started = ProcessLauncher().startWatched(
        argv,
        [end](int status) {
            end->status = status;
            end->atMs = WallClock().utcMillis();
            end->ended = true;
        },
        error);
    if (!started) {
        GlobalLogf(LL_ERROR, "OpenOnDesktop: %s cannot be started: %s", {argv[0], error});
        tellWhere(parent, path, failureKey);
        return;
    }
    // The window's events go on; the timer goes with the window. Everything is told and logged from here, in
    // the GUI thread.
    const std::string what = argv.size() > 1 ? argv[0] + " " + argv[1] : argv[0];
    auto* timer = new QTimer(parent);
    QObject::connect(timer, &QTimer::timeout, parent, [timer, end, startMs, parent, path, failureKey, what] {
        if (!end->ended.load()) {
            if (timer->interval() == kPollMs && WallClock().utcMillis() - startMs > kOpenerVerdictMs) {
                GlobalLogf(LL_INFO, "OpenOnDesktop: %s still runs after %d ms: taken to show it",
                           {what, kOpenerVerdictMs});
                timer->setInterval(kLatePollMs);
            }
            return;
        }
        timer->stop();
        timer->deleteLater();
        const int status = end->status.load();
        const int64_t tookMs = end->atMs.load() - startMs;
        if (status == 0) return;
        if (tookMs > kOpenerVerdictMs) {
            GlobalLogf(LL_WARNING, "OpenOnDesktop: %s ended with the status %d after %d ms, when it was taken to "
                                   "show it already",
                       {what, status, tookMs});
            return;
        }
        GlobalLogf(LL_ERROR, "OpenOnDesktop: %s ended with the status %d after %d ms", {what, status, tookMs});
        tellWhere(parent, path, failureKey);
    });
    timer->start(kPollMs);
}
