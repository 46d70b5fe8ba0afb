// The thumbnail browser paging through a million items offscreen, against the same paging through a thousand:
// the paint time per frame should not grow with the item count (a paint costs the visible cells and one page
// of requests, and adding or moving a request is O(1)). The owner serves small pictures at once, so the
// collector's hand-overs and the cache's evictions run as they do in use.
//
// bench_thumb_browser [frames]    (default 2000 frames per run)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <QApplication>
#include <QScrollBar>
#include <QWidget>

#include "frontend/qt/qt_dispatcher.h"
#include "frontend/thumbs/thumb_browser.h"

namespace {

struct Figures {
    double meanMs;
    double medianMs;
    double worstMs;
    int served;
    int requestsLeft;
};

Figures page(int32_t count, int frames) {
    QWidget panel;
    panel.resize(1060, 800);
    auto* browser = new TThumbBrowser(&panel);
    std::atomic<int> served{0};
    QImage picture(200, 150, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::darkCyan);
    browser->OnGetThumbnail = [&](TThumbCollectorThread*, int32_t, QImage& out) {
        out = picture;
        served.fetch_add(1, std::memory_order_relaxed);
    };
    browser->OnGetCaption = [](TThumbBrowser*, int32_t index, TShortenableText& caption) {
        caption = {std::to_string(index) + ".jpg"};
    };
    panel.show();
    browser->setThumbSize(130);
    browser->setThumbCount(count);
    while (browser->thumbCount() != count) QApplication::processEvents();
    QApplication::processEvents();

    std::vector<double> times;
    times.reserve(static_cast<size_t>(frames));
    const int64_t positions = int64_t{browser->scrollBar()->maximum()} + 1;
    const int64_t screen = browser->height() / TThumbBrowser::kScrollStep;
    for (int f = 0; f < frames; ++f) {
        // A screen further each frame, from the top again at the end: every frame shows cells it did not show.
        browser->scrollBar()->setValue(static_cast<int>((screen * f) % positions));
        const auto start = std::chrono::steady_clock::now();
        browser->repaint();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        QApplication::processEvents();
    }
    Figures out{};
    std::vector<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    double sum = 0;
    for (double t : times) sum += t;
    out.meanMs = sum / static_cast<double>(times.size());
    out.medianMs = sorted[sorted.size() / 2];
    out.worstMs = sorted.back();
    out.requestsLeft = static_cast<int>(browser->pendingRequests().size());
    delete browser;
    out.served = served.load();
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (!getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    TQtEventHooks hooks;
    const int frames = argc > 1 ? std::max(2, std::atoi(argv[1])) : 2000;
    std::printf("thumbnail browser, 1060 x 800, cells 130, %d frames, a screen further each frame\n", frames);
    const Figures small = page(1000, frames);
    const Figures large = page(1000000, frames);
    auto show = [](const char* name, const Figures& f) {
        std::printf("%-16s paint mean %.3f ms, median %.3f ms, worst %.3f ms; pictures served %d, requests left %d\n",
                    name, f.meanMs, f.medianMs, f.worstMs, f.served, f.requestsLeft);
    };
    show("1,000 items", small);
    show("1,000,000 items", large);
    std::printf("paint time ratio (1,000,000 / 1,000 items): mean %.2f, median %.2f\n", large.meanMs / small.meanMs,
                large.medianMs / small.medianMs);
    return 0;
}
