#pragma once
// The environment of the Qt suites and helpers for driving windows from a test.

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QTimer;

class QWidget;

// Sets QT_QPA_PLATFORM to "offscreen" when it is not set, and XDG_RUNTIME_DIR to a fresh folder (mode 0700)
// that is removed when the process ends. Call before the QApplication exists.
void PrepareQtTestEnvironment();
// The folder that PrepareQtTestEnvironment made.
const char* QtTestRuntimeDir();

// Runs the action on the next modal window that opens while the object lives (checked every 10 ms from the
// event loop); the action gets that window. Make it before the call that runs the modal window.
class OnNextModalWindow {
public:
    explicit OnNextModalWindow(std::function<void(QWidget*)> action);
    ~OnNextModalWindow();
    OnNextModalWindow(const OnNextModalWindow&) = delete;
    OnNextModalWindow& operator=(const OnNextModalWindow&) = delete;
    bool fired() const { return *fired_; }

private:
    QTimer* timer_;
    std::shared_ptr<bool> fired_;
};
// Processes events until pred holds or timeoutMs have passed; returns pred().
bool ProcessEventsUntil(const std::function<bool()>& pred, int timeoutMs = 30000);
// The labels of a window, shown and holding a text, whose text does not show whole in their rectangle (in their
// font, wrapped where they wrap): "objectName: text" each.
std::vector<std::string> LabelsNotShownWhole(const QWidget* window);
