#pragma once
// TStopWatch measures the time between start and stop from the local wall clock (millisecond resolution);
// TSpeedoMeter accumulates bytes and time during a scan and reports mean, minimum and maximum throughput.

#include <cstdint>

#include "foundation/base_object.h"

class TStopWatch {
public:
    void start();
    void stop();
    // Day counts (days since 1899-12-30) of the last start and stop; 0 before the first call.
    double startTime() const;
    double stopTime() const;
    // Absolute distance between start and stop, in whole clock milliseconds: microseconds come in steps of 1000.
    int64_t getElapsedMicroSeconds() const;
    int64_t getElapsedSeconds() const;

private:
    int64_t startMs_ = 0;
    int64_t stopMs_ = 0;
    bool started_ = false;
    bool stopped_ = false;
};

class TSpeedoMeter : public TBaseObject {
public:
    TSpeedoMeter();
    void reset();
    void setSnapshotInterval(int32_t seconds) { snapshotInterval_ = seconds; }
    void start() { stopWatch_.start(); }
    void addBytes(uint64_t count) {
        totalBytes_ += count;
        snapshotBytes_ += count;
    }
    void update();
    void dumpResults() const;

    uint64_t totalBytes() const { return totalBytes_; }
    uint64_t totalMicroSeconds() const { return totalMicroSeconds_; }
    int64_t snapshotCount() const { return snapshotCount_; }
    uint64_t minBytesPerSecond() const { return minBytesPerSecond_; }
    uint64_t maxBytesPerSecond() const { return maxBytesPerSecond_; }

private:
    uint64_t totalBytes_ = 0;
    uint64_t totalMicroSeconds_ = 0;
    uint64_t snapshotBytes_ = 0;
    uint64_t snapshotMicroSeconds_ = 0;
    int32_t snapshotInterval_ = 5;
    int64_t snapshotCount_ = 0;
    uint64_t minBytesPerSecond_ = 0;
    uint64_t maxBytesPerSecond_ = 0;
    TStopWatch stopWatch_;
};
