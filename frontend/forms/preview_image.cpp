/*
 * Keeps a copy of the picture and paints it into the widget, at the size FitProportional gives,
 * centred in the widget's rectangle; a null picture paints nothing.
 */
#include "frontend/forms/preview_image.h"

#include <QPainter>

#include "frontend/previews/picture_helpers.h"

void TPreviewImage::setPicture(const QImage& picture) {
    picture_ = picture;
    update();
}

void TPreviewImage::paintEvent(QPaintEvent*) {
    if (picture_.isNull()) return;
    int32_t w = width();
    int32_t h = height();
    FitProportional(picture_.width(), picture_.height(), w, h);
    if (w <= 0 || h <= 0) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The offsets centre the fitted rectangle: for example, a 400 by 200 fit in a 400 by 300
    // widget starts at y = 50.
    painter.drawImage(QRect((width() - w) / 2, (height() - h) / 2, w, h), picture_);
}
