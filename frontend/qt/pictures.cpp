/*
 * Loads the program's PNG pictures by name and hands them to an image, an image list, a label or a
 * button. Every public loader goes through loadPng, which resolves the path, reads the file into a
 * memory stream and decodes it as PNG. loadPng logs under the caller's routine name whenever it
 * returns a null image, and the callers then leave their target alone. ScaleGraphicInPlace fits a
 * picture to an image list's cell size before LoadPNG3 adds it.
 */
#include "frontend/qt/pictures.h"

#include <QAbstractButton>
#include <QByteArray>
#include <QLabel>
#include <QPainter>
#include <QPixmap>

#include "foundation/file_unc.h"
#include "foundation/logger.h"
#include "foundation/os_environment.h"
#include "foundation/stream.h"
#include "foundation/sysutils.h"
#include "frontend/qt/image_list.h"

namespace {

// The decoded picture of name.png, or a null image after logging why there is none.
QImage loadPng(const char* routine, const std::string& name) {
    const std::string path = ResolveImagePath(name);
    // An unresolved name (empty path) and a path with no file are both reported as missing.
    if (path.empty() || !FileExistsUNC(path)) {
        GlobalLogf(LL_ERROR, std::string(routine) + ": \"%s\" (resolved to \"%s\") does not exist!", {name, NativePath(path)});
        return QImage();
    }
    QImage image;
    try {
        TMemoryStream content;
        LoadFileToStream(path, content);
        const std::string bytes = content.Text();
        // fromRawData wraps the string's bytes without copying them, so decoding must finish while
        // bytes is alive.
        image.loadFromData(QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size())), "PNG");
        image = image.copy();  // detach from the bytes that go out of scope
    } catch (const Exception& e) {
        GlobalLogf(LL_ERROR, std::string(routine) + ": \"%s\" cannot be read: %s", {NativePath(path), e.message()});
        return QImage();
    }
    if (image.isNull()) GlobalLogf(LL_ERROR, std::string(routine) + ": \"%s\" is no PNG picture", {NativePath(path)});
    return image;
}

}  // namespace

std::string ResolveImagePath(const std::string& name) { return FindResourceFile(name, "png", "images"); }

QImage LoadPNG1(const std::string& name) { return loadPng("LoadPNG1", name); }

void LoadPNG3(TImageList& list, const std::string& name) {
    QImage image = loadPng("LoadPNG3", name);
    if (image.isNull()) return;
    // Only pictures larger than a cell in either direction are scaled. Smaller ones are added at
    // their own size.
    if (image.width() > list.width() || image.height() > list.height())
        ScaleGraphicInPlace(image, list.width(), list.height());
    list.add(image);
}

void LoadPNG4(QLabel* label, const std::string& name) {
    QImage image = loadPng("LoadPNG4", name);
    if (!image.isNull() && label) label->setPixmap(QPixmap::fromImage(image));
}

void LoadPNG5(QAbstractButton* button, const std::string& name) {
    QImage image = loadPng("LoadPNG5", name);
    if (image.isNull() || !button) return;
    button->setIcon(QIcon(QPixmap::fromImage(image)));
    // Setting the icon size to the picture's size shows it at that size rather than at the
    // button's default icon size.
    button->setIconSize(image.size());
}

void ScaleGraphicInPlace(QImage& picture, int width, int height) {
    if (picture.width() < 1 || picture.height() < 1) return;
    int w, h;
    // The longer side takes its bound and the other side follows the proportion, truncated.
    // Example: 64x32 into 16x16 gives w=16, h=32/64*16=8. A square picture takes the else branch.
    if (picture.width() > picture.height()) {
        w = width;
        h = static_cast<int>(static_cast<double>(picture.height()) / picture.width() * width);
    } else {
        w = static_cast<int>(static_cast<double>(picture.width()) / picture.height() * height);
        h = height;
    }
    w = std::max(w, 1);
    h = std::max(h, 1);
    // The target is filled transparent, so any area the drawn picture does not cover keeps zero
    // alpha.
    QImage scaled(w, h, QImage::Format_ARGB32_Premultiplied);
    scaled.fill(Qt::transparent);
    {
        // The painter is scoped so that painting is finished before scaled replaces the picture.
        QPainter painter(&scaled);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRect(0, 0, w, h), picture);
    }
    picture = std::move(scaled);
}
