#pragma once
// DrawTextEllipsis: a text drawn from (x, y) that ends before the right edge of a rectangle, shortened at its
// end with "..." when it is too wide. Characters are dropped whole (a letter with its accents, an emoji with
// its modifiers), so a name in any script never shows half a character. Where not even "..." fits, "..." is
// drawn alone and clipped to the rectangle. GUI thread only (fonts).
//
// A text may name the one part of it that is shortened (TShortenableText): a file's name inside the mark that says
// what became of the file ("00001.jpg (may be damaged)"), so that the mark shows whole and the name gives way.

#include <cstddef>
#include <string>

#include <QRect>
#include <QString>

class QFontMetrics;
class QPainter;

// A text of which only the bytes [from, from + length) of its UTF-8 are shortened where it does not fit; by
// default the whole text.
struct TShortenableText {
    std::string text;
    size_t from = 0;
    size_t length = std::string::npos;
};

// The text as drawn: the whole text when x + its width stays within the rectangle's right edge (left + width),
// else the longest start of it followed by "..." that does, down to "..." alone.
QString EllipsisText(const QFontMetrics& metrics, const QRect& rect, int x, const std::string& text);
// The same for a text with its part to shorten: the rest whole, and the longest start of the part followed by
// "..." that lets the text fit (down to "..." alone in its place). Where the rest does not fit even so, the whole
// text is shortened at its end as above.
QString EllipsisText(const QFontMetrics& metrics, const QRect& rect, int x, const TShortenableText& text);
// Draws EllipsisText into the rectangle at (x, y) with Qt's alignment and text flags, clipped to it.
void DrawTextEllipsis(QPainter& painter, const QRect& rect, int x, int y, const std::string& text, int flags);
void DrawTextEllipsis(QPainter& painter, const QRect& rect, int x, int y, const TShortenableText& text, int flags);
