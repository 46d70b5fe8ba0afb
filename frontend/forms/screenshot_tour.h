#pragma once
// The screenshot tour, a developer's tool inside the program: the key "s" on the start screen drives the
// program's windows through one recovery per language of the language folder and stores pictures of them,
// for translators and reviewers, as BMP files in "screenshots/<language>/" of the program's folder:
//
//   info1, warn2, warn3   three sample message boxes (an information, two warning questions)
//   screenshot            the start screen's task page (scaled to 0.7, like all start-screen and results shots)
//   options1, 2, 5        the same, Recover Photos, Backup Media, Wipe Media framed in red
//   selectdrv             the media page, cropped to the page
//   options3, options4    the media page with its first, then its last row chosen
//   scancomplete          the results window after a photo recovery of the test image, its Path button framed
//
// The recovery runs on the disk manager's test image "fat_ok.img" (GVTESTROOT/images/); without it the tour
// only says how to set it up, and the program goes on as before. A capture plays the click sound. Holding
// Ctrl when a new language begins ends the tour there; the finished languages' pictures stay. A tour that
// began ends by closing the start screen, which ends the program. It leaves both windows unattended: no file
// dialog for the image-file row, no question before a results folder is emptied. GUI thread only.

#include <string>

#include <QObject>

class TRobot;

// The file name of the test image the tour recovers from (in the test images' folder).
inline constexpr const char* kTourImageName = "fat_ok.img";
// What the tour says when that disk is missing.
inline constexpr const char* kTourSetupMessage = "you need to set up GVTESTROOT and thereunder a file  images/fat_ok.img";

// The tour; nothing when one runs already.
void RunScreenshotTour();
// The three sample boxes, each pictured and closed by a TInputThread, saved as info1, warn2 and warn3 into
// the current language's folder; nothing outside a tour.
void ShowTourMessages();
// The folder of one language's pictures, with a trailing delimiter: the program's folder + "screenshots" +
// the language's display name. A language the program does not know is shown by its code, which comes from
// a file name: the name passes MakeValidFileName, and "", "." and ".." are renamed, so the pictures stay
// inside "screenshots".
std::string TourLanguageFolder(const std::string& locale);

// Pictures and closes the message box that the GUI thread shows next. Not a thread: a single-shot timer of
// 500 ms on the GUI thread, which fires inside the box's modal loop (Qt grabs the screen on the GUI thread
// only), captures the screen, crops it to the box, presses Enter there and sets `done`. The picture stays in
// the robot for the caller to save once `done` is set. When no modal box is up at that time it looks again
// every 100 ms, for at most 5 s more, before it goes ahead all the same.
class TInputThread : public QObject {
public:
    static constexpr int kDelayMs = 500;
    static constexpr int kRetryMs = 100;
    static constexpr int kMaxRetries = 50;

    explicit TInputThread(TRobot& robot);
    bool done = false;

private:
    void Execute();
    TRobot& robot_;
    int retries_ = 0;
};
