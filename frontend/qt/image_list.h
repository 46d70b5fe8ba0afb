#pragma once
// TImageList: pictures of one size for the icons of lists, tool bars and buttons, addressed by index in the
// order they were added. GUI thread only (it holds QIcons).

#include <vector>

#include <QIcon>
#include <QImage>

class TImageList {
public:
    TImageList(int width, int height) : width_(width), height_(height) {}

    int width() const { return width_; }
    int height() const { return height_; }
    int count() const { return static_cast<int>(icons_.size()); }
    // Adds the picture as it is; returns its index.
    int add(const QImage& image);
    // The picture at the index; an empty icon outside the list.
    QIcon icon(int index) const;
    QImage image(int index) const;
    void clear();

private:
    int width_;
    int height_;
    std::vector<QImage> images_;
    std::vector<QIcon> icons_;
};
