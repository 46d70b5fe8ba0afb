#pragma once
// Whether a font, as this machine resolves it, gives every character the same width: what text laid out in
// columns with blanks needs (the name asked for may be missing and stand for another font).

#include <QFont>
#include <QFontMetrics>

inline bool IsFixedWidth(const QFont& font) {
    const QFontMetrics metrics(font);
    return metrics.horizontalAdvance(QStringLiteral("iiiiiiiiii")) == metrics.horizontalAdvance(QStringLiteral("WWWWWWWWWW")) &&
           metrics.horizontalAdvance(QStringLiteral("..........")) == metrics.horizontalAdvance(QStringLiteral("MMMMMMMMMM"));
}
