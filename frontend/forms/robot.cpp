#include "frontend/forms/robot.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QWidget>

#include "foundation/file_unc.h"
#include "foundation/logger.h"
#include "foundation/os_environment.h"
#include "foundation/sysutils.h"
#include "platform/native_file.h"
#include "platform/sound.h"

namespace {

constexpr int kKeyGapMs = 40;

}  // namespace

QRect TRobot::frameOnScreen(const QWidget* window) { return window->frameGeometry(); }

QRect TRobot::clientOnScreen(const QWidget* control) {
    return QRect(control->mapToGlobal(QPoint(0, 0)), control->size());
}

QWidget* TRobot::foregroundWindow() {
    if (QWidget* modal = QApplication::activeModalWidget()) return modal;
    if (QWidget* active = QApplication::activeWindow()) return active;
    // Without a window manager (a bare X server) no window becomes active: the one window shown is the
    // foreground window then.
    QWidget* shown = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        const Qt::WindowType type = widget->windowType();
        if (!widget->isVisible() || (type != Qt::Window && type != Qt::Dialog)) continue;
        if (shown != nullptr) return nullptr;
        shown = widget;
    }
    return shown;
}

QRect TRobot::onPicture(const QRect& screenRect) const { return screenRect.translated(-screenOrigin_); }

void TRobot::captureScreen() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        GlobalLog(LL_ERROR, "TRobot.captureScreen: no screen");
        return;
    }
    screenOrigin_ = screen->geometry().topLeft();
    picture = screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB888);
    if (playSound) PlaySoundFile(IncludeTrailingPathDelimiter(GetExecutableDir() + "images") + "click.wav");
}

void TRobot::crop(const QRect& screenRect) {
    if (picture.isNull()) return;
    // Parts of the rectangle off the screen come out black.
    picture = picture.copy(onPicture(screenRect));
}

void TRobot::cropToForegroundWindow() {
    QWidget* window = foregroundWindow();
    if (window == nullptr) {
        GlobalLog(LL_WARNING, "TRobot.cropToForegroundWindow: no active window");
        return;
    }
    crop(frameOnScreen(window));
}

void TRobot::cropToControl(const QWidget* control) {
    if (control != nullptr) crop(clientOnScreen(control));
}

void TRobot::markControl(const QWidget* control) {
    if (picture.isNull() || control == nullptr) return;
    QPainter painter(&picture);
    QPen pen(QColor(0xFF, 0x00, 0x00));
    pen.setWidth(4);
    pen.setStyle(Qt::SolidLine);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(onPicture(clientOnScreen(control)), 15, 15);
}

void TRobot::scale(double factor) {
    if (picture.isNull()) return;
    const auto side = [factor](int length) {
        return std::max(1, static_cast<int>(std::nearbyint(length * factor)));
    };
    picture = picture.scaled(side(picture.width()), side(picture.height()), Qt::IgnoreAspectRatio,
                             Qt::SmoothTransformation)
                  .convertToFormat(QImage::Format_RGB888);
}

void TRobot::save() {
    if (picture.isNull()) return;
    GlobalLogf(LL_INFO, "TRobot.save: %s", {NativePath(fileName)});
    if (!picture.save(QString::fromStdString(NativePath(fileName)), "BMP"))
        GlobalLogf(LL_ERROR, "TRobot.save: cannot write %s", {NativePath(fileName)});
}

void TRobot::wait(uint32_t milliseconds) { DelayWithMessages(milliseconds); }

void TRobot::pressKey(int key) {
    // A modal box takes the key as soon as it is up: the window system makes it the active window only some
    // time later (on a busy machine, seconds), and until then the application's focus is still in the window
    // below, where the key would press whatever control has the focus and leave the box open.
    QWidget* target = QApplication::activeModalWidget();
    if (target == nullptr) target = QApplication::focusWidget();
    else if (target->focusWidget() != nullptr) target = target->focusWidget();
    if (target == nullptr) {
        if (QWidget* window = foregroundWindow()) target = window->focusWidget() ? window->focusWidget() : window;
    }
    if (target == nullptr) {
        GlobalLog(LL_WARNING, "TRobot.pressKey: no widget to send the key to");
        return;
    }
    const QString text = key == Qt::Key_Return || key == Qt::Key_Enter ? QString("\r") : QString();
    QPointer<QWidget> receiver(target);
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(receiver, &press);
    std::this_thread::sleep_for(std::chrono::milliseconds(kKeyGapMs));
    // The press may have closed the receiver's window; the release goes where it still can.
    if (receiver.isNull()) return;
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(receiver, &release);
}
