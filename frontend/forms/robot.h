#pragma once
// TRobot: takes and edits the screenshot tour's pictures. The picture is a capture of the whole screen,
// which the robot can frame a control on (a red rounded rectangle), crop to the foreground window or to a
// control, scale, and write as a BMP file. Positions are the controls' places on the screen, so a control is
// framed or cropped where it is shown at the time of the call. Every operation but capture does nothing
// without a picture. GUI thread only (Qt grabs the screen there and nowhere else).

#include <cstdint>
#include <string>

#include <QImage>
#include <QRect>

class QWidget;

class TRobot {
public:
    TRobot() = default;
    ~TRobot() = default;
    TRobot(const TRobot&) = delete;
    TRobot& operator=(const TRobot&) = delete;

    // The whole screen as a 24-bit picture of the screen's size; then, with playSound, the click
    // ("images/click.wav" in the program's folder), which is left out when that file is missing.
    void captureScreen();
    // Crops to the frame of the foreground window; unchanged without one.
    void cropToForegroundWindow();
    // Crops to the control's client area.
    void cropToControl(const QWidget* control);
    // A red (0xFF0000) rounded rectangle (corners of 30 x 30) with a solid pen 4 wide and no fill around the
    // control's client area.
    void markControl(const QWidget* control);
    // A smoothly scaled copy of width x factor by height x factor, each rounded to the nearest whole pixel
    // (halves to the even one), at least 1.
    void scale(double factor);
    // Writes the picture to fileName as a BMP file (24 bits a pixel).
    void save();
    // Waits that long while the GUI goes on handling its events.
    void wait(uint32_t milliseconds);
    // A key press and its release, 40 ms apart, sent to the modal box that is up (to its control that has
    // or gets the focus, else to the box itself), whether or not it is the active window yet; without a
    // modal box, to the widget that has the focus, else to the foreground window's; key is a Qt::Key.
    void pressKey(int key);

    // The on-screen rectangle of a window's frame, and of a control's client area.
    static QRect frameOnScreen(const QWidget* window);
    static QRect clientOnScreen(const QWidget* control);
    // The window that cropToForegroundWindow crops to: the active modal box, else the active window, else
    // the one window that is shown; null when there is none (or several, none of them active).
    static QWidget* foregroundWindow();

    bool playSound = true;
    std::string fileName = "screenshot.bmp";
    // The current capture; a null image when there is none.
    QImage picture;

private:
    // The rectangle (in screen coordinates) as a rectangle of the picture.
    QRect onPicture(const QRect& screenRect) const;
    void crop(const QRect& screenRect);

    // Where the captured screen lies on the desktop.
    QPoint screenOrigin_;
};
