#pragma once
// IThumbBrowserOwner: what a window that owns a thumbnail browser answers and hears, as one interface instead
// of six events. ConnectThumbBrowserOwner binds every event of the browser to it; the owner must outlive the
// browser (or the browser's events must be cleared first).
//
// onGetThumbnail runs in the browser's collector thread, never in the GUI thread, and may take its time (it
// decodes a file); everything else runs in the GUI thread.

#include <cstdint>
#include <string>

#include <QImage>

#include "frontend/qt/text_ellipsis.h"

class TThumbBrowser;

class IThumbBrowserOwner {
public:
    virtual ~IThumbBrowserOwner() = default;
    // The item's picture, left null when none can be made (the browser's fallback picture is used then).
    virtual void onGetThumbnail(int32_t index, QImage& picture) = 0;
    // The item's caption, drawn under its picture, and the part of it that gives way where it does not fit (by
    // default the whole caption).
    virtual void onGetCaption(int32_t index, TShortenableText& caption) = 0;
    // An item's selection changed through the mouse or keyboard; index -1 after an operation on every item.
    virtual void onSelectionChanged(int32_t index, bool selected) = 0;
    virtual void onClick(int32_t index) = 0;
    virtual void onDblClick(int32_t index) = 0;
    // True when the collector starts working through requests, false when it has run out of them.
    virtual void onBusy(bool busy) = 0;
};

void ConnectThumbBrowserOwner(TThumbBrowser& browser, IThumbBrowserOwner& owner);
