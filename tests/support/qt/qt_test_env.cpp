#include "tests/support/qt/qt_test_env.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <unistd.h>

namespace {

std::string runtimeDir;

void removeRuntimeDir() {
    std::error_code ec;
    if (!runtimeDir.empty()) std::filesystem::remove_all(runtimeDir, ec);
}

}  // namespace

void PrepareQtTestEnvironment() {
    if (getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::string pattern = (std::filesystem::temp_directory_path() / "qv-runtime-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) {
        runtimeDir = pattern;
        setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
        atexit(removeRuntimeDir);
    }
}

const char* QtTestRuntimeDir() { return runtimeDir.c_str(); }

void OnNextModalWindow(std::function<void(QWidget*)> action, int timeoutMs) {
    auto timer = new QTimer(qApp);
    auto elapsed = std::make_shared<QElapsedTimer>();
    elapsed->start();
    QObject::connect(timer, &QTimer::timeout, timer, [timer, elapsed, timeoutMs, action = std::move(action)] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            timer->stop();
            timer->deleteLater();
            action(modal);
        } else if (elapsed->elapsed() > timeoutMs) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(10);
}

bool ProcessEventsUntil(const std::function<bool()>& pred, int timeoutMs) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (!pred() && elapsed.elapsed() < timeoutMs) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        usleep(1000);
    }
    return pred();
}
