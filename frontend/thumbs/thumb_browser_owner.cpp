/*
 * Binds each of the browser's six events to the matching method of the owner, dropping the sender
 * argument. The lambdas hold a raw pointer, so the owner must outlive every call the browser can
 * still make, including the collector's, and the binding must happen before the first
 * setThumbCount.
 */
#include "frontend/thumbs/thumb_browser_owner.h"

#include "frontend/thumbs/thumb_browser.h"

void ConnectThumbBrowserOwner(TThumbBrowser& browser, IThumbBrowserOwner& owner) {
    IThumbBrowserOwner* o = &owner;
    // This one runs on the collector thread, so the owner's onGetThumbnail must be callable from
    // there.
    browser.OnGetThumbnail = [o](TThumbCollectorThread*, int32_t index, QImage& picture) {
        o->onGetThumbnail(index, picture);
    };
    browser.OnGetCaption = [o](TThumbBrowser*, int32_t index, TShortenableText& caption) {
        o->onGetCaption(index, caption);
    };
    browser.OnSelectionChanged = [o](TThumbBrowser*, int32_t index, bool selected) {
        o->onSelectionChanged(index, selected);
    };
    browser.OnClick = [o](TThumbBrowser*, int32_t index) { o->onClick(index); };
    browser.OnDblClick = [o](TThumbBrowser*, int32_t index) { o->onDblClick(index); };
    browser.OnBusy = [o](TThumbBrowser*, bool busy) { o->onBusy(busy); };
}
