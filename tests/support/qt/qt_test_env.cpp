/*
 * Prepares the process for Qt tests and drives windows from a test. PrepareQtTestEnvironment picks
 * the offscreen platform and a private runtime folder, and that folder is removed at exit.
 * OnNextModalWindow polls every 10 ms for a modal window and hands it to the action once.
 * ProcessEventsUntil pumps events while waiting, and LabelsNotShownWhole measures each label's
 * text against its room.
 */
#include "tests/support/qt/qt_test_env.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <QApplication>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QLabel>
#include <QTimer>
#include <QWidget>
#include <unistd.h>

namespace {

// Stays empty when mkdtemp fails; QtTestRuntimeDir then returns "".
std::string runtimeDir;

void removeRuntimeDir() {
    std::error_code ec;
    if (!runtimeDir.empty()) std::filesystem::remove_all(runtimeDir, ec);
}

}  // namespace

void PrepareQtTestEnvironment() {
    if (getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::string pattern = (std::filesystem::temp_directory_path() / "qv-runtime-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place and creates the folder with mode 0700; on failure
    // XDG_RUNTIME_DIR is left as it was.
    if (mkdtemp(pattern.data()) != nullptr) {
        runtimeDir = pattern;
        setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
        atexit(removeRuntimeDir);
    }
}

const char* QtTestRuntimeDir() { return runtimeDir.c_str(); }

OnNextModalWindow::OnNextModalWindow(std::function<void(QWidget*)> action)
    : timer_(new QTimer), fired_(std::make_shared<bool>(false)) {
    // The lambda holds copies of the timer pointer and of the shared bool, so fired() reads the
    // flag the lambda sets. The timer is stopped before the action, which may itself run a nested
    // event loop or open another window, so the action runs at most once.
    QObject::connect(timer_, &QTimer::timeout, timer_, [timer = timer_, fired = fired_, action = std::move(action)] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            timer->stop();
            *fired = true;
            action(modal);
        }
    });
    timer_->start(10);
}

OnNextModalWindow::~OnNextModalWindow() { delete timer_; }

bool ProcessEventsUntil(const std::function<bool()>& pred, int timeoutMs) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (!pred() && elapsed.elapsed() < timeoutMs) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        // A 1 ms pause between rounds keeps the loop from spinning while nothing is pending.
        usleep(1000);
    }
    return pred();
}

std::vector<std::string> LabelsNotShownWhole(const QWidget* window) {
    std::vector<std::string> cut;
    for (const QLabel* label : window->findChildren<QLabel*>()) {
        if (!label->isVisibleTo(window) || label->text().isEmpty()) continue;
        const int margin = label->margin();
        // The room is the contents rectangle shrunk by the margin on each side.
        const QRect room = label->contentsRect().adjusted(margin, margin, -margin, -margin);
        const int flags = static_cast<int>(label->alignment()) | (label->wordWrap() ? Qt::TextWordWrap : 0);
        // Measures the text with the label's alignment and, when the label wraps, word wrapping; a
        // width or height over the room counts as cut.
        const QRect need = QFontMetrics(label->font()).boundingRect(room, flags, label->text());
        if (need.width() > room.width() || need.height() > room.height())
            cut.push_back(label->objectName().toStdString() + ": " + label->text().toStdString());
    }
    return cut;
}
