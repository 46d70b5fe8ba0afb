#pragma once
// A thumbnail browser's owner for tests: it records every call it gets (thread-safe: onGetThumbnail comes from
// the collector thread), serves a picture of its own for each item (a solid colour per index), and can hold
// the collector inside onGetThumbnail until the test opens its gate.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <QColor>
#include <QImage>

#include "frontend/thumbs/thumb_browser_owner.h"

class RecordingThumbOwner : public IThumbBrowserOwner {
public:
    // The picture served for an item: 40 x 30, a colour that tells the index.
    static QImage pictureOf(int32_t index) {
        QImage picture(40, 30, QImage::Format_ARGB32_Premultiplied);
        picture.fill(QColor::fromHsv((index * 37) % 360, 200, 200));
        return picture;
    }

    void onGetThumbnail(int32_t index, QImage& picture) override {
        std::unique_lock<std::mutex> lock(mutex_);
        thumbnailCalls_.push_back(index);
        ++inside_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return gateOpen_; });
        --inside_;
        if (servePictures) picture = pictureOf(index);
    }
    void onGetCaption(int32_t index, TShortenableText& caption) override {
        caption = {"item " + std::to_string(index)};
    }
    void onSelectionChanged(int32_t index, bool selected) override { selections.emplace_back(index, selected); }
    void onClick(int32_t index) override { clicks.push_back(index); }
    void onDblClick(int32_t index) override { doubleClicks.push_back(index); }
    void onBusy(bool busy) override { busyReports.push_back(busy); }

    // Holds the collector in onGetThumbnail (closed) or lets it through (open, the start).
    void setGate(bool open) {
        std::lock_guard<std::mutex> lock(mutex_);
        gateOpen_ = open;
        changed_.notify_all();
    }
    // Whether the collector is inside onGetThumbnail now.
    bool collectorInside() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return inside_ > 0;
    }
    std::vector<int32_t> thumbnailCalls() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return thumbnailCalls_;
    }

    bool servePictures = true;
    // GUI-thread records.
    std::vector<std::pair<int32_t, bool>> selections;
    std::vector<int32_t> clicks;
    std::vector<int32_t> doubleClicks;
    std::vector<bool> busyReports;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool gateOpen_ = true;
    int inside_ = 0;
    std::vector<int32_t> thumbnailCalls_;
};
