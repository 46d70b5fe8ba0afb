#include "frontend/qt/text_ellipsis.h"

#include <QFontMetrics>
#include <QPainter>
#include <QTextBoundaryFinder>

namespace {

const QString kSuffix = QStringLiteral("...");

// The position of the last grapheme boundary before the end of the text.
qsizetype lastCharacterStart(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.toEnd();
    const qsizetype previous = finder.toPreviousBoundary();
    return previous < 0 ? 0 : previous;
}

}  // namespace

QString EllipsisText(const QFontMetrics& metrics, const QRect& rect, int x, const std::string& text) {
    QString shown = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    const int right = rect.left() + rect.width();
    int w = metrics.horizontalAdvance(shown);
    bool shortened = false;
    while (x + w > right && !shown.isEmpty()) {
        shortened = true;
        shown.truncate(lastCharacterStart(shown));
        w = metrics.horizontalAdvance(shown + kSuffix);
    }
    return shortened ? shown + kSuffix : shown;
}

void DrawTextEllipsis(QPainter& painter, const QRect& rect, int x, int y, const std::string& text, int flags) {
    const QString shown = EllipsisText(painter.fontMetrics(), rect, x, text);
    painter.save();
    painter.setClipRect(rect, Qt::IntersectClip);
    const QRect target(x, y, std::max(0, rect.left() + rect.width() - x), std::max(0, rect.top() + rect.height() - y));
    // Where even "..." does not fit, the target is narrower than the text: let it run out and be clipped.
    painter.drawText(target, flags | Qt::TextDontClip, shown);
    painter.restore();
}
