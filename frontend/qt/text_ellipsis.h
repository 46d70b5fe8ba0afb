#pragma once
// DrawTextEllipsis: a text drawn from (x, y) that ends before the right edge of a rectangle, shortened at its
// end with "..." when it is too wide. Characters are dropped whole (a letter with its accents, an emoji with
// its modifiers), so a name in any script never shows half a character. Where not even "..." fits, "..." is
// drawn alone and clipped to the rectangle. GUI thread only (fonts).

#include <string>

#include <QRect>
#include <QString>

class QFontMetrics;
class QPainter;

// The text as drawn: the whole text when x + its width stays within the rectangle's right edge (left + width),
// else the longest start of it followed by "..." that does, down to "..." alone.
QString EllipsisText(const QFontMetrics& metrics, const QRect& rect, int x, const std::string& text);
// Draws EllipsisText into the rectangle at (x, y) with Qt's alignment and text flags, clipped to it.
void DrawTextEllipsis(QPainter& painter, const QRect& rect, int x, int y, const std::string& text, int flags);
