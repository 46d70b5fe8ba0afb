#pragma once
// Scroll bars whose thumb reads as the thumb. The style Qt uses without a desktop of its own (Fusion) draws the
// thumb in a lighter grey than the groove it runs in: a person takes the darker groove for the thumb, so that the
// bar seems to run backwards (the "thumb" at the bottom while the list is at its top). Here the groove and the
// arrows stay the style's, and the thumb is drawn in a clearly darker grey, darker still under the pointer or
// while dragged. GUI thread.

class QAbstractScrollArea;
class QScrollBar;

// Gives both scroll bars of the area, or the one bar, that thumb.
void UseClearScrollBars(QAbstractScrollArea* area);
void UseClearScrollBar(QScrollBar* bar);
