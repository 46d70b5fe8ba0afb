// The results window with a million found files, offscreen: the grid's reset to the new items, a scroll to
// its end, the paint of one page, and the found-files count of the status bar during a synthetic scan that
// finds the files one by one (the count walks the whole tree; it runs at most twice a second of the scan's
// clock). Usage: bench_results_window [items]   (default 1000000)
//
// The count is compared with counting at every found file, the way a count without pacing would run, over
// a smaller scan, since that one grows with the square of the files.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QScrollBar>

#include "engine/recovery.h"
#include "engine/volume_item.h"
#include "foundation/format.h"
#include "frontend/forms/main_form.h"
#include "frontend/qt/qt_dispatcher.h"
#include "fs/kinds.h"
#include "platform/clock.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

class TBenchItem : public TVolumeItem {
public:
    TBenchItem(const std::string& name, bool folder) : TVolumeItem(name, folder, nullptr, "TBenchItem") {}
    int64_t getSize() override { return 123456; }
    int32_t readFileAt(void*, int32_t, int64_t) override { return 0; }
    bool addChildren(int32_t) override { return true; }
};

// A wall clock that the bench moves: the scan's time.
class StepClock : public IWallClock {
public:
    StepClock() { previous_ = SetWallClock(this); }
    ~StepClock() override { SetWallClock(previous_); }
    int64_t utcMillis() override { return nowMs; }
    int64_t localMillis() override { return nowMs; }
    int64_t nowMs = 1700000000000;

private:
    IWallClock* previous_;
};

// A synthetic scan: found files arrive in type folders below the root, one event each, the scan's clock
// moving msPerFile between two. Returns the milliseconds spent in the events.
double synthetic_scan(TMainForm& form, int32_t files, double msPerFile, bool pacedCount) {
    StepClock clock;
    auto* root = new TBenchItem("Deleted", true);
    TVolumeItem* folders[3] = {root->findOrAddFolder("image"), root->findOrAddFolder("video"),
                               root->findOrAddFolder("document")};
    form.recovery->setRootItem(root);
    double inEvents = 0;
    double scanMs = 0;
    for (int32_t i = 0; i < files; ++i) {
        folders[i % 3]->addChild(new TBenchItem(std::to_string(i) + ".jpg", false));
        scanMs += msPerFile;
        clock.nowMs = 1700000000000 + static_cast<int64_t>(scanMs);
        const Clock::time_point start = Clock::now();
        if (pacedCount) {
            form.onItemFound(folders[i % 3]);
        } else {
            // Counting at every event: what the count cost without pacing.
            const size_t count = root->getItemList(false, true).size();
            form.StatusPanels[1]->setText(QString::number(count));
        }
        inEvents += msSince(start);
    }
    const Clock::time_point start = Clock::now();
    form.onRecoveryThreadFinished(nullptr);
    inEvents += msSince(start);
    form.recovery->deleteRootItem();
    return inEvents;
}

}  // namespace

int main(int argc, char** argv) {
    const int32_t itemCount = argc > 1 ? std::atoi(argv[1]) : 1000000;
    if (getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    TQtEventHooks hooks;
    RegisterEngineKinds();
    auto form = std::make_unique<TMainForm>();
    form->resize(1024, 768);
    form->show();
    QApplication::processEvents();

    std::vector<std::unique_ptr<TBenchItem>> owned;
    owned.reserve(static_cast<size_t>(itemCount));
    for (int32_t i = 0; i < itemCount; ++i) {
        owned.push_back(std::make_unique<TBenchItem>(Format("%.5d.jpg", {int64_t{i}}), false));
        owned.back()->mime = i % 5 == 0 ? "video/mp4" : "image/jpeg";
        form->items.push_back(owned.back().get());
    }

    Clock::time_point start = Clock::now();
    form->showResults();
    const double resetMs = msSince(start);
    TFileGrid* grid = form->DrawGridFileList;
    std::printf("items: %d in %d rows x %d columns\n", itemCount, grid->gridModel()->rows(),
                grid->gridModel()->columns());
    std::printf("grid reset (model, snapshot, browser count): %.1f ms\n", resetMs);

    QImage page(grid->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    auto paintPage = [&] {
        const Clock::time_point t = Clock::now();
        grid->viewport()->render(&page);
        return msSince(t);
    };
    paintPage();
    double firstPage = 0;
    for (int i = 0; i < 5; ++i) firstPage += paintPage();
    start = Clock::now();
    grid->horizontalScrollBar()->setValue(grid->horizontalScrollBar()->maximum());
    QApplication::processEvents();
    const double scrollMs = msSince(start);
    double lastPage = 0;
    for (int i = 0; i < 5; ++i) lastPage += paintPage();
    std::printf("scroll to the end: %.2f ms\n", scrollMs);
    std::printf("page paint: %.2f ms at the start, %.2f ms at the end (mean of 5)\n", firstPage / 5, lastPage / 5);
    form->dropFoundItems();
    owned.clear();

    // The found-files count: 10,000 files a second of scan time.
    const int32_t small = std::min(itemCount, 20000);
    const double paced = synthetic_scan(*form, small, 0.1, true);
    const double everyEvent = synthetic_scan(*form, small, 0.1, false);
    std::printf("found count over %d files: %.1f ms paced, %.1f ms counting at every file (ratio %.1f)\n", small,
                paced, everyEvent, everyEvent / std::max(paced, 0.001));
    const double pacedAll = synthetic_scan(*form, itemCount, 0.1, true);
    std::printf("found count over %d files, paced: %.1f ms in all, %.2f us a file\n", itemCount, pacedAll,
                pacedAll * 1000.0 / itemCount);
    return 0;
}
