#pragma once
// The picture routines of the windows: PNG files named without extension in the "images" folder beside the
// program, loaded into a QImage, an image list, a label or a button; and the scaled copy of a picture that an
// image list takes when a picture is larger than its cells.
//
// A missing file is logged at ERROR ("LoadPNG4: "name" (resolved to "...") does not exist!") and leaves the
// target as it was; so does a file that does not decode as PNG (logged too), so a damaged picture never stops
// a window from opening. GUI thread only, except LoadPNG1 and ScaleGraphicInPlace, which touch no widget.

#include <string>

#include <QImage>

class QAbstractButton;
class QLabel;
class TImageList;

// The path of name.png in the "images" folder; empty when it is missing (the finder logs its error).
std::string ResolveImagePath(const std::string& name);
// The picture; a null image when missing or not decodable.
QImage LoadPNG1(const std::string& name);
// Appends the picture to the list, scaled into the list's cell size first when it is wider or higher.
void LoadPNG3(TImageList& list, const std::string& name);
// The picture becomes the label's picture.
void LoadPNG4(QLabel* label, const std::string& name);
// The picture becomes the button's icon, shown in its own size.
void LoadPNG5(QAbstractButton* button, const std::string& name);

// Replaces the picture by a copy whose longer side is the given width (wider than high) or height (higher
// than wide, or square); the other side follows the picture's proportion, cut to a whole pixel and not held
// to the other bound. The copy has an alpha channel: what the scaled picture does not cover stays transparent.
// Nothing happens to a picture without pixels; a side that would be cut to 0 becomes 1.
void ScaleGraphicInPlace(QImage& picture, int width, int height);
