#pragma once
// The main-thread dispatcher of a Qt program: the GUI thread is the thread of the QApplication; a worker's
// call reaches it as a blocking queued call, which the GUI thread runs in its event loop or in any wait that
// processes events. An exception that the call raises is captured on the GUI thread and raised again in the
// worker, so none crosses the event loop.
//
// TQtEventHooks installs the dispatcher together with the foundation's message pump (ProcessMessages runs
// QCoreApplication::processEvents) and key query (Shift, Ctrl and Alt from Qt's keyboard state), and restores
// what was there before when it ends. Create it on the GUI thread right after the QApplication, and end it
// after every engine facade is gone: a worker that still waits on a queued call would wait for ever once
// nothing processes events.

#include <QObject>

#include "platform/main_thread_dispatcher.h"

class TQtDispatcher final : public QObject, public IMainThreadDispatcher {
public:
    // Binds to the thread of the running QApplication (which must exist).
    TQtDispatcher();

    bool isMainThread() const override;
    // On the GUI thread fn runs at once; elsewhere the caller blocks until the GUI thread has run it.
    void invokeBlocking(const std::function<void()>& fn) override;
    // On the GUI thread fn runs at once; elsewhere it is queued as a call of the event loop, behind the calls
    // queued before it, and the caller goes on.
    void post(std::function<void()> fn) override;
    // Only on the GUI thread; elsewhere it does nothing.
    void processPendingEvents() override;
};

class TQtEventHooks {
public:
    TQtEventHooks();
    ~TQtEventHooks();
    TQtEventHooks(const TQtEventHooks&) = delete;
    TQtEventHooks& operator=(const TQtEventHooks&) = delete;

    TQtDispatcher& dispatcher() { return dispatcher_; }

private:
    TQtDispatcher dispatcher_;
    IMainThreadDispatcher* previous_;
};
