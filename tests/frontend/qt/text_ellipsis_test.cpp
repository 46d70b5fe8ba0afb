#include "frontend/qt/text_ellipsis.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTextBoundaryFinder>
#include <gtest/gtest.h>

namespace {

QFontMetrics metrics() { return QFontMetrics(QGuiApplication::font()); }

int widthOf(const QString& text) { return metrics().horizontalAdvance(text); }

}  // namespace

TEST(DrawTextEllipsis, KeepsWhatFitsAndShortensTheRestByWholeCharacters) {
    struct Case {
        const char* text;
        int room;              // pixels between x and the right edge, in widths of "x"
        const char* expected;  // nullptr: some shortened start of the text followed by "..."
    } cases[] = {
        {"photo.jpg", 100, "photo.jpg"},
        {"", 0, ""},
        {"Привет_мир_фотография.jpg", 8, nullptr},
        {"照片照片照片照片照片照片.jpg", 8, nullptr},
        {"e\xCC\x81" "e\xCC\x81" "e\xCC\x81" "e\xCC\x81" "e\xCC\x81" "e\xCC\x81" "e\xCC\x81" "e\xCC\x81", 4, nullptr},
        {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80x", 3, nullptr},
        {"a_rather_long_file_name.jpg", 0, "..."},
    };
    const int unit = widthOf("x");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const QRect rect(10, 0, 10 + c.room * unit, 20);
        const int x = 20;
        const QString shown = EllipsisText(metrics(), rect, x, c.text);
        const QString full = QString::fromUtf8(c.text);
        if (c.expected) {
            EXPECT_EQ(shown, QString::fromUtf8(c.expected));
            continue;
        }
        ASSERT_TRUE(shown.endsWith("..."));
        const QString kept = shown.chopped(3);
        EXPECT_TRUE(full.startsWith(kept));
        EXPECT_LT(kept.size(), full.size());
        // Whole characters only: no lone surrogate, no accent without its letter at the cut.
        EXPECT_EQ(QString::fromUtf8(kept.toUtf8()), kept);
        if (!kept.isEmpty()) {
            EXPECT_NE(full.at(kept.size()).category(), QChar::Mark_NonSpacing);
        }
        if (!kept.isEmpty()) {
            EXPECT_FALSE(kept.back().isHighSurrogate());
        }
        // The longest start that fits: it fits, and one more character would not.
        const int right = rect.left() + rect.width();
        if (!kept.isEmpty()) {
            EXPECT_LE(x + widthOf(shown), right);
        }
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, full);
        finder.setPosition(kept.size());
        const qsizetype next = finder.toNextBoundary();
        ASSERT_GT(next, kept.size());
        EXPECT_GT(x + widthOf(full.left(next) + "..."), right);
    }
}

// A file's name in its mark: where the text does not fit, the name gives way and the mark shows whole, wherever the
// language puts it; where not even "..." and the mark fit, the whole text is shortened at its end.
TEST(DrawTextEllipsis, TheNameGivesWayAndItsMarkShowsWhole) {
    const std::string damaged = "00000.jpg (may be damaged)";
    const std::string first = "(beschädigt) 00000.jpg";
    const size_t firstAt = first.find("00000");
    struct Case {
        const char* name;
        TShortenableText text;
        int room;  // pixels between x and the right edge
        int kept;  // characters of the name shown before "..."; -1: the whole text as it stands, -2: cut at its end
    } cases[] = {
        {"room for all", {damaged, 0, 9}, widthOf(QString::fromStdString(damaged)), -1},
        {"room for the mark and three characters", {damaged, 0, 9}, widthOf("000... (may be damaged)"), 3},
        {"room for the mark and part of a fourth character", {damaged, 0, 9}, widthOf("0000... (may be damaged)") - 1, 3},
        {"room for the mark alone", {damaged, 0, 9}, widthOf("... (may be damaged)"), 0},
        {"less room than the mark needs", {damaged, 0, 9}, widthOf("... (may be damaged)") - 1, -2},
        {"the mark before the name", {first, firstAt, 9}, widthOf(QString::fromUtf8("(beschädigt) 0000...")), 4},
        {"the whole text to shorten", {damaged}, widthOf("00000.jpg (may..."), -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QRect rect(10, 0, c.room, 20);
        const QString shown = EllipsisText(metrics(), rect, 10, c.text);
        const QString whole = QString::fromStdString(c.text.text);
        if (c.kept == -1) {
            EXPECT_EQ(shown, whole);
        } else if (c.kept == -2) {
            EXPECT_EQ(shown, EllipsisText(metrics(), rect, 10, c.text.text));
            EXPECT_LT(shown.size(), whole.size());
        } else {
            const std::string before = c.text.text.substr(0, c.text.from);
            const std::string name = c.text.text.substr(c.text.from, c.text.length);
            const std::string after = c.text.text.substr(c.text.from + c.text.length);
            EXPECT_EQ(shown, QString::fromStdString(before + name.substr(0, static_cast<size_t>(c.kept)) + "..." + after));
        }
        EXPECT_LE(10 + widthOf(shown), rect.left() + rect.width()) << shown.toStdString();
    }
}

TEST(DrawTextEllipsis, DrawsOnlyInsideTheRectangle) {
    QImage canvas(200, 40, QImage::Format_ARGB32);
    canvas.fill(Qt::white);
    {
        QPainter painter(&canvas);
        painter.setPen(Qt::black);
        // Not even "..." fits into 6 pixels: it is drawn alone and clipped.
        DrawTextEllipsis(painter, QRect(50, 10, 6, 20), 50, 10, "a_long_name.jpg", Qt::AlignLeft | Qt::AlignTop);
        DrawTextEllipsis(painter, QRect(100, 10, 60, 20), 100, 10, "another_long_name.jpg", Qt::AlignLeft | Qt::AlignTop);
    }
    int inside = 0;
    for (int y = 0; y < canvas.height(); ++y)
        for (int x = 0; x < canvas.width(); ++x) {
            const bool ink = canvas.pixelColor(x, y) != QColor(Qt::white);
            const bool allowed = (x >= 50 && x < 56 && y >= 10 && y < 30) || (x >= 100 && x < 160 && y >= 10 && y < 30);
            if (ink) {
                EXPECT_TRUE(allowed) << "ink at " << x << "," << y;
                ++inside;
            }
        }
    EXPECT_GT(inside, 0);
}
