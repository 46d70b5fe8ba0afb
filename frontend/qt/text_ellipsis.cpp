/*
 * Fits UTF-8 text between x and a rectangle's right edge by removing whole grapheme clusters from
 * the end and appending "...", measuring each candidate with the font metrics. A
 * TShortenableText's byte range splits its text into before, part and after, and only the part is
 * cut. When even "..." in the part's place overflows, the whole text is cut at its end instead.
 * The drawing functions compute that string and paint it clipped to the rectangle.
 */
#include "frontend/qt/text_ellipsis.h"

#include <algorithm>
#include <optional>

#include <QFontMetrics>
#include <QPainter>
#include <QTextBoundaryFinder>

namespace {

const QString kSuffix = QStringLiteral("...");

// The position of the last grapheme boundary before the end of the text.
qsizetype lastCharacterStart(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.toEnd();
    // Minus one when there is no earlier boundary, as for empty text, so it is clamped to 0; for
    // "ab" the result is 1.
    const qsizetype previous = finder.toPreviousBoundary();
    return previous < 0 ? 0 : previous;
}

QString fromUtf8(const std::string& text, size_t from, size_t length) {
    from = std::min(from, text.size());
    // Clamping turns an npos length into the rest of the text: a 10-byte text with from 4 yields
    // its last 6 bytes.
    length = std::min(length, text.size() - from);
    return QString::fromUtf8(text.data() + from, static_cast<qsizetype>(length));
}

// before + the longest start of part followed by "..." + after that ends by right from x; nothing when even "..."
// in the part's place does not.
std::optional<QString> shortenPart(const QFontMetrics& metrics, int right, int x, const QString& before, QString part,
                                   const QString& after) {
    // right is left + width, one past the last pixel column, so a text ending exactly there counts
    // as fitting.
    const auto fits = [&](const QString& shown) { return x + metrics.horizontalAdvance(shown) <= right; };
    if (fits(before + part + after)) return before + part + after;
    if (!fits(before + kSuffix + after)) return std::nullopt;
    // The check above showed that an empty part fits, so this loop always ends with a fitting
    // string, at worst "..." alone between before and after.
    while (!part.isEmpty()) {
        part.truncate(lastCharacterStart(part));
        if (fits(before + part + kSuffix + after)) break;
    }
    return before + part + kSuffix + after;
}

}  // namespace

QString EllipsisText(const QFontMetrics& metrics, const QRect& rect, int x, const std::string& text) {
    QString shown = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    const int right = rect.left() + rect.width();
    int w = metrics.horizontalAdvance(shown);
    bool shortened = false;
    // The first test measures the text without a suffix, and each test after a cut includes "...".
    // Once every character is gone the result is "..." alone even if it overflows, and empty input
    // stays empty.
    while (x + w > right && !shown.isEmpty()) {
        shortened = true;
        shown.truncate(lastCharacterStart(shown));
        w = metrics.horizontalAdvance(shown + kSuffix);
    }
    return shortened ? shown + kSuffix : shown;
}

QString EllipsisText(const QFontMetrics& metrics, const QRect& rect, int x, const TShortenableText& text) {
    const size_t from = std::min(text.from, text.text.size());
    const size_t length = std::min(text.length, text.text.size() - from);
    if (from == 0 && length == text.text.size()) return EllipsisText(metrics, rect, x, text.text);
    const std::optional<QString> shown =
        shortenPart(metrics, rect.left() + rect.width(), x, fromUtf8(text.text, 0, from),
                    fromUtf8(text.text, from, length), fromUtf8(text.text, from + length, std::string::npos));
    return shown ? *shown : EllipsisText(metrics, rect, x, text.text);
}

void DrawTextEllipsis(QPainter& painter, const QRect& rect, int x, int y, const std::string& text, int flags) {
    DrawTextEllipsis(painter, rect, x, y, TShortenableText{text}, flags);
}

void DrawTextEllipsis(QPainter& painter, const QRect& rect, int x, int y, const TShortenableText& text, int flags) {
    const QString shown = EllipsisText(painter.fontMetrics(), rect, x, text);
    painter.save();
    painter.setClipRect(rect, Qt::IntersectClip);
    const QRect target(x, y, std::max(0, rect.left() + rect.width() - x), std::max(0, rect.top() + rect.height() - y));
    // Where even "..." does not fit, the target is narrower than the text: let it run out and be clipped.
    painter.drawText(target, flags | Qt::TextDontClip, shown);
    painter.restore();
}
