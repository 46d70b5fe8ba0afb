#pragma once
// The environment of the Qt suites and helpers for driving windows from a test.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QEvent>
#include <QObject>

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
// An event filter that calls fn at each event of the type that reaches an object it is installed on, and lets the
// event go on.
class OnEvent : public QObject {
public:
    OnEvent(QEvent::Type type, std::function<void()> fn) : type_(type), fn_(std::move(fn)) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == type_) fn_();
        return false;
    }

private:
    QEvent::Type type_;
    std::function<void()> fn_;
};
// Processes events until pred holds or timeoutMs have passed; returns pred().
bool ProcessEventsUntil(const std::function<bool()>& pred, int timeoutMs = 30000);
// The labels of a window, shown and holding a text, whose text does not show whole in their rectangle (in their
// font, wrapped where they wrap): "objectName: text" each.
std::vector<std::string> LabelsNotShownWhole(const QWidget* window);
