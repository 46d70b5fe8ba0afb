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

// How often the window looks whether the opener has ended.
constexpr int kPollMs = 100;

// The end of an opener, as the launcher's thread reports it.
struct OpenerEnd {
    std::atomic<bool> ended{false};
    std::atomic<int> status{0};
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
    const bool started = ProcessLauncher().startWatched(
        argv,
        [end](int status) {
            end->status = status;
            end->ended = true;
        },
        error);
    if (!started) {
        GlobalLogf(LL_ERROR, "OpenOnDesktop: %s cannot be started: %s", {argv[0], error});
        tellWhere(parent, path, failureKey);
        return;
    }
    // The window's events go on; the timer goes with the window.
    auto* timer = new QTimer(parent);
    const int64_t deadline = MonotonicMillis() + kOpenerVerdictMs;
    QObject::connect(timer, &QTimer::timeout, parent, [timer, end, deadline, parent, path, failureKey, argv] {
        if (end->ended.load()) {
            timer->stop();
            timer->deleteLater();
            const int status = end->status.load();
            if (status == 0) return;
            GlobalLogf(LL_ERROR, "OpenOnDesktop: %s %s ended with the status %d",
                       {argv[0], argv.size() > 1 ? argv[1] : std::string(), status});
            tellWhere(parent, path, failureKey);
        } else if (MonotonicMillis() >= deadline) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(kPollMs);
}
