#pragma once
// TMenuForm: the start screen, the window the user meets first: a logo, a heading, and two pages, the tasks
// (three recoveries, backup, wipe, help, and Exit below them) and the media list. Closing it, by Exit or by
// the window's close box, closes the results window, which ends the program. GUI thread only.

#include <QWidget>

#include "frontend/qt/image_list.h"

class QLabel;
class QListWidget;
class QPushButton;
class QStackedWidget;
class QToolButton;

class TMenuForm : public QWidget {
public:
    explicit TMenuForm(QWidget* parent = nullptr);
    ~TMenuForm() override;

    // Pictures of the window (once, at creation).
    void InitFormContents();
    // Every text in the current language; also after a language change.
    void updateFormContents();
    // Shows the window on its task page.
    void ChooseAction();

    void ButtonExitClick();

    QLabel* ImageLogo;
    QLabel* PanelLabel;
    QStackedWidget* PageControlMenu;
    QWidget* TabSheetChooseAction;
    QWidget* TabSheetChooseMedia;
    QToolButton* BitBtnRecoverPhotos;
    QToolButton* BitBtnRecoverAudioVideo;
    QToolButton* BitBtnRecoverFiles;
    QToolButton* BitBtnBackupMedia;
    QToolButton* BitBtnWipeMedia;
    QToolButton* BitBtnHelp;
    QPushButton* ButtonExit;
    QListWidget* ListViewMedia;
    QToolButton* BitBtnBack;
    QToolButton* BitBtnStart;
    QToolButton* BitBtnHelp2;
    TImageList ImageListMedia{32, 32};

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void FormCreate();
};

// The program's start screen (null outside the program's run).
extern TMenuForm* MenuForm;
