#pragma once
// TPreviewImage: the results window's large preview, a picture drawn into the widget's rectangle keeping its
// proportions and centred (scaled down when the widget is smaller than the picture, never enlarged), over the
// black of the panel behind it. GUI thread only.

#include <QImage>
#include <QWidget>

class TPreviewImage : public QWidget {
public:
    explicit TPreviewImage(QWidget* parent = nullptr) : QWidget(parent) {}

    void setPicture(const QImage& picture);
    const QImage& picture() const { return picture_; }
    void clear() { setPicture(QImage()); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage picture_;
};
