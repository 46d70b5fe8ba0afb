/*
 * execute() runs the whole life of the thread: each pass applies a waiting item count on the GUI
 * thread, takes the browser's newest request and passes it to serve(), which makes, stores or
 * drops the picture, ends the request and asks for a repaint. The destructor ends the loop by
 * setting the terminate flag, waking the thread and joining it.
 */
#include "frontend/thumbs/thumb_collector.h"

#include <exception>
#include <string>

#include <QImage>

#include "foundation/exceptions.h"
#include "foundation/logger.h"
#include "frontend/previews/picture_helpers.h"
#include "frontend/thumbs/thumb_browser.h"
#include "platform/main_thread_dispatcher.h"

TThumbCollectorThread::TThumbCollectorThread(TThumbBrowser& browser) : browser_(browser) {
    GlobalLog(LL_INFO, "TThumbCollectorThread.create");
    if (!thread_.start([this] { execute(); }, kStackSize)) {
        GlobalLog(LL_ERROR, "TThumbCollector: the thread could not be started");
        // No thread will ever set the flag, so it is set here for an owner that waits for
        // finished().
        finished_.store(true, std::memory_order_release);
    }
}

TThumbCollectorThread::~TThumbCollectorThread() {
    // The flag is set before the wake: a thread woken first could reset the event in peekRequest,
    // see no termination yet and sleep again, and the join would not return.
    terminate();
    wake();
    thread_.join();
}

void TThumbCollectorThread::applyPendingCount() {
    // exchange takes the count and marks none pending in one step; the loop repeats so that a
    // count set during the GUI rebuild is applied too. For example, 50 and then 80 set meanwhile
    // give two rebuilds, and the third exchange returns -1.
    for (int32_t count = pendingCount_.exchange(-1, std::memory_order_acq_rel); count != -1;
         count = pendingCount_.exchange(-1, std::memory_order_acq_rel)) {
        MainThreadDispatcher().invokeBlocking([this, count] {
            browser_.resetItems(count);
            browser_.updateLayout();
        });
    }
}

void TThumbCollectorThread::serve(int32_t index) {
    GlobalLogf(LL_DEBUG2, "got: %d", {index});
    QImage picture;
    if (browser_.OnGetThumbnail) browser_.OnGetThumbnail(this, index, picture);
    GlobalLog(LL_DEBUG2, ", done");
    if (picture.isNull()) {
        const QImage fallback = browser_.fallbackPicture();
        if (!fallback.isNull()) {
            int32_t w = kFallbackBox, h = kFallbackBox;
            FitProportional(fallback.width(), fallback.height(), w, h);
            if (w > 0 && h > 0)
                picture = fallback.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        }
    }
    // A picture made for the old items while a new count waits would be stored into items that are about to
    // go (or into a different item of the same number): it is dropped.
    if (pending() != -1 || !browser_.storeBitmap(index, picture))
        GlobalLog(LL_INFO, "***freeing unused bitmap***");
    // The request is finished whether the picture was kept or dropped; a terminated collector asks
    // the GUI thread for no repaint.
    browser_.finishRequest(index);
    if (!terminated() && browser_.isVisible(index))
        MainThreadDispatcher().invokeBlocking([this] { browser_.requestRepaint(); });
}

void TThumbCollectorThread::execute() {
    bool busy = false;
    GlobalLog(LL_INFO, "TThumbCollector executing");
    try {
        while (!terminated()) {
            applyPendingCount();
            // applyPendingCount may have waited on the GUI thread, and terminate() can have been
            // called during that wait.
            if (terminated()) break;
            if (auto step = betweenCountAndRequest.load(std::memory_order_acquire)) step();
            const int32_t index = browser_.peekRequest();
            if (index == -1) {
                if (busy) {
                    MainThreadDispatcher().invokeBlocking([this] {
                        if (browser_.OnBusy) browser_.OnBusy(&browser_, false);
                    });
                    busy = false;
                }
                // peekRequest reset the wake-up event: a count set before that reset is seen here, one set after
                // it sets the event again (setThumbCount sets the count, then wakes), so none is lost.
                if (!terminated() && pending() == -1) {
                    GlobalLog(LL_DEBUG2, "TThumbCollector suspending");
                    wakeEvent_.wait();
                    GlobalLog(LL_DEBUG2, "TThumbCollector active again");
                }
                continue;
            }
            if (!busy) {
                MainThreadDispatcher().invokeBlocking([this] {
                    if (browser_.OnBusy) browser_.OnBusy(&browser_, true);
                });
                busy = true;
            }
            serve(index);
        }
    } catch (const Exception& e) {
        GlobalLog(LL_ERROR, "TThumbCollector: " + e.message());
    } catch (const std::exception& e) {
        GlobalLog(LL_ERROR, std::string("TThumbCollector: ") + e.what());
    } catch (...) {
        GlobalLog(LL_ERROR, "TThumbCollector: unknown exception");
    }
    GlobalLog(LL_INFO, "TThumbCollector finished");
    finished_.store(true, std::memory_order_release);
}
