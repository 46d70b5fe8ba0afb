// TMainForm: the current item and its preview, and the thumbnail page (the browser's events, its size slider
// and busy animation).

#include <algorithm>
#include <exception>

#include <QFontMetrics>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QSlider>
#include <QStackedWidget>
#include <QTimer>

#include "engine/volume_item.h"
#include "foundation/exceptions.h"
#include "foundation/file_stream.h"
#include "foundation/language.h"
#include "foundation/logger.h"
#include "frontend/forms/main_form.h"
#include "frontend/forms/preview_image.h"
#include "frontend/thumbs/thumb_browser.h"
#include "frontend/thumbs/thumb_generator.h"
#include "platform/native_file.h"

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

void setNote(QLabel* note, int pointSize, Qt::Alignment alignment, const std::string& text) {
    QFont font = note->font();
    font.setPointSize(pointSize);
    note->setFont(font);
    note->setAlignment(alignment);
    note->setText(qs(text));
}

// The picture of a saved file fitted into the box; null when none can be made. Decoding faults stay inside
// the generator; a file that cannot be opened raises.
QImage pictureOfFile(const std::string& fileName, const std::string& mime, int32_t width, int32_t height,
                     bool thumbnail) {
    QImage picture;
    TFileStreamUNC stream(fileName, 0);
    DrawThumbnail(fileName, stream, picture, width, height, thumbnail, mime);
    return picture;
}

}  // namespace

void TMainForm::setCurrItem(TVolumeItem* item) {
    GlobalLog(LL_INFO, "TMainForm.setCurrItem");
    if (item == currItem) return;
    currItem = item;
    updateActionStates();
    if (!item) {
        GlobalLog(LL_INFO, "setCurrItem=nil");
        return;
    }
    GlobalLogf(LL_INFO, "setCurrItem=%s", {item->name});
    ShowPreview();
}

void TMainForm::ShowPreview() {
    const int32_t serial = ++previewSerial;
    GlobalLog(LL_INFO, "ShowPreview");
    // The files' pictures show on black, white notes under them; a window without files shows a blank pane in its
    // own colours.
    QPalette pane = palette();
    if (!items.empty()) {
        pane.setColor(QPalette::Window, Qt::black);
        pane.setColor(QPalette::WindowText, Qt::white);
    }
    Panel1->setPalette(pane);
    LabelNote1->setPalette(pane);
    ImagePreview->clear();
    ImagePreview->hide();
    if (!currItem) {
        LabelNote1->clear();
        return;
    }
    const TSavedAs saved = savedAsOf(currItem);
    if (saved == TSavedAs::notSaved) {
        // No file to look at.
        setNote(LabelNote1, 16, Qt::AlignCenter, translate("main_label_NotSaved"));
        return;
    }
    setNote(LabelNote1, 16, Qt::AlignCenter, translate("main_label_CreatePreview"));
    // Painted now: the decoding below keeps the event loop waiting. The note takes the height of its new font
    // first (the layout would otherwise only catch up after the decoding, and the note be cut at its bottom).
    Panel1->layout()->activate();
    Panel1->repaint();

    const std::string mime = currItem->mime;
    const std::string fileName = NativePath(getItemFileName(currItem));
    QImage picture;
    try {
        GlobalLogf(LL_INFO, "MimeType=%s", {mime});
        GlobalLogf(LL_INFO, "file=%s", {fileName});
        picture = pictureOfFile(fileName, mime, Panel1->width(), Panel1->height(), false);
    } catch (const Exception& e) {
        GlobalLogf(LL_ERROR, "%s %s", {e.message(), e.className()});
    } catch (const std::exception& e) {
        GlobalLogf(LL_ERROR, "%s %s", {e.what(), "std::exception"});
    }
    // A newer request began meanwhile: it owns the view.
    if (serial != previewSerial) return;
    if (!picture.isNull()) {
        ImagePreview->setPicture(picture);
        ImagePreview->show();
        setNote(LabelNote1, 10, Qt::AlignLeft | Qt::AlignVCenter,
                translate(saved == TSavedAs::notWhole ? "main_label_NotWhole" : "main_label_PreviewNote"));
    } else {
        setNote(LabelNote1, 16, Qt::AlignCenter,
                translate(saved == TSavedAs::notWhole ? "main_label_NotWhole" : "main_label_NoPreview"));
    }
}

// ---- Thumbnail page

QImage NotSavedPicture(const std::string& words) {
    constexpr int kSize = 260;  // a thumbnail's largest size
    constexpr int kMargin = 24;
    QImage picture(kSize, kSize, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0x90, 0x90, 0x90), 6, Qt::DashLine));
    painter.setBrush(QColor(0xf2, 0xf2, 0xf2));
    painter.drawRoundedRect(QRectF(4, 4, kSize - 8, kSize - 8), 18, 18);
    // As large as the words fit on the card, broken between them where they need more than one line.
    const QRect room(kMargin, kMargin, kSize - 2 * kMargin, kSize - 2 * kMargin);
    constexpr int kFlags = Qt::AlignCenter | Qt::TextWordWrap;
    QFont font = painter.font();
    font.setBold(true);
    for (int pixels = 48; pixels >= 10; pixels -= 2) {
        font.setPixelSize(pixels);
        if (room.contains(QFontMetrics(font).boundingRect(room, kFlags, qs(words)))) break;
    }
    painter.setFont(font);
    painter.setPen(QColor(0x50, 0x50, 0x50));
    painter.drawText(room, kFlags, qs(words));
    painter.end();
    return picture;
}

void TMainForm::onGetThumbnail(int32_t index, QImage& picture) {
    // Collector thread: the snapshot only, never `items` or the engine's items.
    const std::shared_ptr<const TResultsSnapshot> files = snapshot();
    if (!files || index < 0 || static_cast<size_t>(index) >= files->entries.size()) return;
    const TResultsSnapshot::Entry& entry = files->entries[static_cast<size_t>(index)];
    if (entry.savedAs == TSavedAs::notSaved) {
        // No file to make a picture of: the thumbnail says so.
        picture = files->notSavedPicture;
        return;
    }
    try {
        picture = pictureOfFile(entry.fileName, entry.mime, 260, 260, true);
    } catch (const Exception& e) {
        GlobalLogf(LL_ERROR, "%s", {e.message()});
    } catch (const std::exception& e) {
        GlobalLogf(LL_ERROR, "%s", {e.what()});
    }
}

void TMainForm::onGetCaption(int32_t index, TShortenableText& caption) {
    if (index >= 0 && static_cast<size_t>(index) < items.size()) caption = shownNameParts(index);
}

void TMainForm::onSelectionChanged(int32_t, bool) {
    if (PageControlFiles->currentWidget() == TabSheetThumbnails) currentItemFromMarks();
}

void TMainForm::onClick(int32_t) {}

void TMainForm::onDblClick(int32_t) { ActionOpenExecute(); }

void TMainForm::onBusy(bool busy) {
    ImageSpinner->setVisible(busy);
    if (busy)
        TimerSpinner->start();
    else
        TimerSpinner->stop();
}

void TMainForm::TimerSpinnerTimer() {
    if (ImageListSpinner.count() == 0) return;
    if (spinnerFrame >= ImageListSpinner.count()) spinnerFrame = 0;
    ImageSpinner->setPixmap(QPixmap::fromImage(ImageListSpinner.image(spinnerFrame)));
    if (++spinnerFrame >= ImageListSpinner.count()) spinnerFrame = 0;
}

void TMainForm::TrackBarThumbnailsChange() {
    GlobalLog(LL_INFO, "TMainForm.TrackBarThumbnailsChange");
    if (thumbBrowser) thumbBrowser->setThumbSize(TrackBarThumbnails->value());
}
