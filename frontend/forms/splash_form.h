#pragma once
// TSplashForm: the picture shown without a frame in the middle of the screen while the program starts. Once
// shown, a 100 ms timer hides it when more than displaySeconds whole seconds have passed (the first tick
// after 4 seconds) or while Alt is held down (the foundation's key query), and brings it to the front
// otherwise. The program body waits, processing events, until it is hidden. GUI thread only.

#include <QWidget>

#include "foundation/stopwatch.h"

class QLabel;
class QTimer;

class TSplashForm : public QWidget {
public:
    TSplashForm();
    ~TSplashForm() override;

    // Sizes the window to its picture, centres it on the screen, shows it and starts the timer.
    void ShowSplash();
    // One tick of the timer.
    void onTimer();

    bool finished = false;
    TStopWatch stopWatch;
    QTimer* timer;
    QLabel* image;  // the picture; the program body loads it
    int32_t displaySeconds = 3;
};
