#pragma once
// TProgressForm: the one modal progress window of the program, shared by every long operation (scan, save,
// backup, wipe): animation picture, title and status lines, percentage with a bar, estimated remaining time
// and Cancel. Created once at start-up and reused; GUI thread only.

#include <string>

#include <QDialog>

#include "foundation/stopwatch.h"

class QLabel;
class QProgressBar;
class QPushButton;

class TProgressForm : public QDialog {
public:
    explicit TProgressForm(QWidget* parent = nullptr);

    QLabel* Image1;
    QLabel* Label1;
    QLabel* Label2;
    QLabel* LabelProgress;
    QProgressBar* ProgressBar1;
    QLabel* Label3;
    QPushButton* BitBtnCancel;

    std::string animationName;
    std::string titleText;
    std::string statusText;
    bool cancelled = false;
    bool canClose = false;
    TStopWatch stopWatch;
};

// The program's progress window (null outside the program's run).
extern TProgressForm* ProgressForm;
