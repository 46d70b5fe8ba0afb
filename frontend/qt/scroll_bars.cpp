/*
 * Wraps the application's style in a proxy that changes only how scroll bars are painted: the
 * wrapped style draws the groove and arrows, then the thumb is painted over them as a rounded
 * rectangle. A single proxy is made on first use, parented to the application, and shared by every
 * bar handed to UseClearScrollBar.
 */
#include "frontend/qt/scroll_bars.h"

#include <algorithm>

#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QPainter>
#include <QProxyStyle>
#include <QScrollBar>
#include <QStyleOptionSlider>

namespace {

class TClearScrollBarStyle : public QProxyStyle {
public:
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override {
        // Null when the option is not a slider option; such calls, like every control other than a
        // scroll bar, go to the wrapped style unchanged.
        const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
        if (control != CC_ScrollBar || bar == nullptr) {
            QProxyStyle::drawComplexControl(control, option, painter, widget);
            return;
        }
        // The groove and the arrows as the style draws them, the thumb over them.
        QStyleOptionSlider rest(*bar);
        // Clearing the thumb bit keeps the wrapped style from painting its own thumb under ours.
        rest.subControls &= ~SC_ScrollBarSlider;
        QProxyStyle::drawComplexControl(control, &rest, painter, widget);
        // With minimum equal to maximum there is nothing to scroll, so only the groove shows.
        if (!(bar->subControls & SC_ScrollBarSlider) || bar->minimum == bar->maximum) return;
        // A 2-pixel inset on every side: a 16-pixel-wide thumb rectangle becomes 12 wide.
        const QRect thumb = subControlRect(CC_ScrollBar, bar, SC_ScrollBarSlider, widget).adjusted(2, 2, -2, -2);
        if (thumb.isEmpty()) return;
        const bool active = bar->activeSubControls & SC_ScrollBarSlider;
        QColor fill = bar->palette.color(QPalette::Dark);
        if (active && (bar->state & State_Sunken))
            fill = fill.darker(135);
        else if (active && (bar->state & State_MouseOver))
            fill = fill.darker(115);
        if (!(bar->state & State_Enabled)) fill = bar->palette.color(QPalette::Midlight);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(fill.darker(125), 1));
        painter->setBrush(fill);
        // A quarter of the shorter side: a 12-pixel-wide thumb gets a 3-pixel radius.
        const qreal radius = std::min(thumb.width(), thumb.height()) / 4.0;
        // Half a pixel inward so the 1-pixel antialiased pen falls on whole pixels.
        painter->drawRoundedRect(QRectF(thumb).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
        painter->restore();
    }
};

// One style for every such bar, made on first use and freed with the application.
QStyle* clearScrollBarStyle() {
    static QStyle* style = nullptr;
    if (style == nullptr) {
        style = new TClearScrollBarStyle;
        style->setParent(QCoreApplication::instance());
        // Resetting the static when the style is destroyed makes a later call build a new one
        // instead of returning a freed pointer.
        QObject::connect(style, &QObject::destroyed, [] { style = nullptr; });
    }
    return style;
}

}  // namespace

void UseClearScrollBar(QScrollBar* bar) {
    if (bar != nullptr) bar->setStyle(clearScrollBarStyle());
}

void UseClearScrollBars(QAbstractScrollArea* area) {
    if (area == nullptr) return;
    UseClearScrollBar(area->verticalScrollBar());
    UseClearScrollBar(area->horizontalScrollBar());
}
