#pragma once
// IRecoveryEventListener: how the engine reaches the user. The front end's windows implement it and
// register themselves with their engine facade (TRecovery::listener); the facade does not own the listener.
//
// While a worker runs an operation, every call except onTranslate is made on the main (GUI) thread and the
// worker waits until it has returned; onTranslate runs in whatever thread asks, so it must only read the
// language table. The save's status line for each file is the one call the worker does not wait for: it
// reaches the main thread in order with the others, but a save of many small files is not held up by the
// main thread once per file. Without a worker the facade calls the listener directly.

#include <cstdint>
#include <string>

class TRecoveryStatistic;
class TRecoveryThread;
class TVolumeItem;

class IRecoveryEventListener {
public:
    virtual ~IRecoveryEventListener() = default;

    // percent is 0..100, or -1 when the operation cannot tell; false asks the operation to stop.
    virtual bool onProgress(double percent) = 0;
    // Not called by the engine.
    virtual void onNotify(int32_t code, const std::string& text) = 0;
    // The operation of the worker has ended; the last event of an operation. It must not wait for the
    // worker: the worker is waiting for this call to return.
    virtual void onRecoveryThreadFinished(TRecoveryThread* thread) = 0;
    // One line about the item being processed (saves and wipes).
    virtual void onStatusLine(const std::string& text) = 0;
    // An existing destination file: 1 overwrite, 2 skip, 3 cancel the save, 4 overwrite all, 5 skip all;
    // any other value counts as 1.
    virtual int32_t onQuestion(const std::string& text) = 0;
    // The list of found volumes changed.
    virtual void diskListChanged() = 0;
    // Items were added below item (their parent, or the scan's root item).
    virtual void onItemFound(TVolumeItem* item) = 0;
    // The text of a language key.
    virtual void onTranslate(const std::string& key, std::string& text) = 0;
    // A short translated message about the phase of an operation.
    virtual void onRecoveryInfoMsg(const std::string& text, int32_t kind) = 0;
    // The destination lacks room for an item of size bytes: 0 try again, anything else cancels the save.
    virtual int32_t onRecoveryDiskFull(const std::string& text, int64_t size) = 0;
    // The scan's statistics; the result is not used.
    virtual int32_t onScanPrepared(TRecoveryStatistic* statistic) = 0;
};
