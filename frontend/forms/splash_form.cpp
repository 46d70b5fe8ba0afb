/*
 * Builds a frameless splash window whose only child is a picture label at its top left corner,
 * then shows it centred on the primary screen. A repeating 100 ms timer decides on each tick
 * whether to hide the window or raise it again, and `finished` tells the waiting program body that
 * the splash is gone.
 */
#include "frontend/forms/splash_form.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTimer>

#include "foundation/sysutils.h"

TSplashForm::TSplashForm() : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint) {
    setObjectName("SplashForm");
    timer = new QTimer(this);
    timer->setInterval(100);
    connect(timer, &QTimer::timeout, this, &TSplashForm::onTimer);
    image = new QLabel(this);
    image->setObjectName("image");
    image->move(0, 0);
}

TSplashForm::~TSplashForm() = default;

void TSplashForm::ShowSplash() {
    image->adjustSize();
    resize(image->size());
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    show();
    // `finished` is reset here, so a splash that is shown again is waited for anew.
    finished = false;
    stopWatch.start();
    timer->start();
}

void TSplashForm::onTimer() {
    stopWatch.stop();
    if (stopWatch.getElapsedSeconds() > displaySeconds || IsModifierKeyDown(TModifierKey::Alt)) {
        hide();
        timer->stop();
        finished = true;
    } else {
        raise();
    }
}
