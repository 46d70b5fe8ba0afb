/*
 * Keeps each added picture twice, as the QImage and as a QIcon built from it, in parallel vectors
 * that add and clear change together.
 */
#include "frontend/qt/image_list.h"

#include <QPixmap>

int TImageList::add(const QImage& image) {
    images_.push_back(image);
    icons_.emplace_back(QPixmap::fromImage(image));
    return count() - 1;
}

// Out-of-range indices, negative ones included, give an empty icon instead of failing.
QIcon TImageList::icon(int index) const {
    return index >= 0 && index < count() ? icons_[static_cast<size_t>(index)] : QIcon();
}

QImage TImageList::image(int index) const {
    return index >= 0 && index < count() ? images_[static_cast<size_t>(index)] : QImage();
}

void TImageList::clear() {
    images_.clear();
    icons_.clear();
}
