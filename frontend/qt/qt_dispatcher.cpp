/*
 * Runs work on the GUI thread for the foundation and installs the Qt hooks it needs. TQtDispatcher
 * is a QObject bound to the application's thread, so calls queued on it run in that thread's event
 * loop. invokeBlocking and post run their function at once when they are already on that thread.
 * TQtEventHooks installs the dispatcher, the event pump and the modifier-key query on
 * construction, and undoes them in reverse order on destruction.
 */
#include "frontend/qt/qt_dispatcher.h"

#include <exception>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QThread>

#include "foundation/sysutils.h"

TQtDispatcher::TQtDispatcher() {
    // Without an application object, the dispatcher stays on the thread that built it.
    if (QCoreApplication* app = QCoreApplication::instance()) moveToThread(app->thread());
}

bool TQtDispatcher::isMainThread() const { return QThread::currentThread() == thread(); }

void TQtDispatcher::invokeBlocking(const std::function<void()>& fn) {
    if (isMainThread()) {
        fn();
        return;
    }
    // The lambda captures error and fn by reference. This is valid because the blocking connection
    // holds the worker until the lambda has returned.
    std::exception_ptr error;
    QMetaObject::invokeMethod(
        this,
        [&fn, &error] {
            try {
                fn();
            } catch (...) {
                error = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    if (error) std::rethrow_exception(error);
}

void TQtDispatcher::post(std::function<void()> fn) {
    if (isMainThread()) {
        fn();
        return;
    }
    // fn is moved into the queued call, so it lives on after post returns.
    QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}

void TQtDispatcher::processPendingEvents() {
    if (isMainThread()) QCoreApplication::processEvents();
}

namespace {

// Qt's keyboard state belongs to the GUI thread; another thread learns nothing from it.
bool modifierDown(const TQtDispatcher& dispatcher, TModifierKey key) {
    // Off the GUI thread, or without a QGuiApplication, every modifier reads as released.
    if (!dispatcher.isMainThread() || qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr)
        return false;
    const Qt::KeyboardModifiers mods = QGuiApplication::queryKeyboardModifiers();
    switch (key) {
        case TModifierKey::Shift: return mods.testFlag(Qt::ShiftModifier);
        case TModifierKey::Ctrl: return mods.testFlag(Qt::ControlModifier);
        case TModifierKey::Alt: return mods.testFlag(Qt::AltModifier);
    }
    return false;
}

}  // namespace

TQtEventHooks::TQtEventHooks() {
    previous_ = SetMainThreadDispatcher(&dispatcher_);
    SetProcessMessagesHandler([this] { dispatcher_.processPendingEvents(); });
    SetModifierKeyQuery([this](TModifierKey key) { return modifierDown(dispatcher_, key); });
}

// The hooks are cleared in reverse order of installation, and the previous dispatcher is put back.
TQtEventHooks::~TQtEventHooks() {
    SetModifierKeyQuery(nullptr);
    SetProcessMessagesHandler(nullptr);
    SetMainThreadDispatcher(previous_);
}
