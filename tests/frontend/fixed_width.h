#pragma once
// Whether a font, as this machine resolves it, gives every character the same width: what text laid out in
// columns with blanks needs (the name asked for may be missing and stand for another font).

#include <QFont>
#include <QFontMetrics>

inline bool IsFixedWidth(const QFont& font) {
    const QFontMetrics metrics(font);
    const int narrow = metrics.horizontalAdvance(QStringLiteral("iiiii....."));
    return narrow == metrics.horizontalAdvance(QStringLiteral("WWWWWMMMMM"));
}
