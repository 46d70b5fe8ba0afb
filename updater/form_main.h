#pragma once
// TFormMain: the updater's window. In update mode its update page checks the update list and lists the
// updates that apply; "Install Update" in a first run copies the updater into the relocation folder (below the
// user's own temporary folder), starts the copy there with "-cont", the row and the run's own arguments, and
// ends; the copy (a continued run) installs that row at once, shows the outcome, and on closing processes the
// hand-over file and starts the product again. Outside update mode the window shows no page.
//
// The product is started once per update, by the run that ends it: Cancel, Close or closing the window of a
// first run or of the copy; never by a first run that handed over to its copy.
//
// GUI thread only. During a download the downloader's wait processes events, so the progress timer, Cancel and
// closing the window run inside ButtonUpdateInstallClick; a close or Cancel then cancels the download and still
// restarts the product. Ending the application is asked of Qt (quit), which closes the window again, and is
// noted in terminated().
// Controls carry the names the tests look for (objectName).

#include <QWidget>

#include <string>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTimer;
class QTreeWidget;
class TImageList;
class TUpdateEntry;

class TFormMain : public QWidget {
public:
    TFormMain();
    ~TFormMain() override;

    // The first activation's work (once); later activations only stop the busy indicator.
    void FormActivate();
    void FormDeactivate();
    void ButtonUpdateInstallClick();
    void ButtonUpdateCancelClick();
    void getAvailableUpdates();
    void CopyToTempExecAndTerminate(const std::string& tempPath);
    void ExecuteFinishUpdate();
    void setUpdateTexts();

    bool FormNotActivated = true;
    bool restartProductOnExit = false;
    bool UpdateSuccessFull = false;
    bool closing = false;
    int spinnerFrame = 0;

    // Whether the window asked the application to end.
    bool terminated() const { return terminated_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void build();
    void loadPictures();
    bool updateMode() const;
    void ListViewUpdateChange();
    void TimerProgressTimer();
    void TimerSpinnerTimer();
    void stopBusyIndicator();
    void showStatus(const std::string& key);
    void terminateApplication();

    QLabel* imageLogo_ = nullptr;
    QLabel* imageUpdate_ = nullptr;
    QLabel* busyIndicator_ = nullptr;
    QStackedWidget* pageControl_ = nullptr;
    QWidget* tabSheetUpdate_ = nullptr;
    QWidget* blankPage_ = nullptr;
    QLabel* labelUpdateInfo_ = nullptr;
    QLabel* labelUpdateStatusOne_ = nullptr;
    QLabel* labelUpdateStatusTwo_ = nullptr;
    QTreeWidget* listViewUpdate_ = nullptr;
    QLabel* imageUpdateNote_ = nullptr;
    QLabel* labelUpdateNote_ = nullptr;
    QLabel* imageUpdateFailed_ = nullptr;
    QLabel* imageUpdateSuccess_ = nullptr;
    QProgressBar* progressBarUpdate_ = nullptr;
    QPushButton* buttonUpdateCancel_ = nullptr;
    QPushButton* buttonUpdateInstall_ = nullptr;
    QTimer* timerProgress_ = nullptr;
    QTimer* timerSpinner_ = nullptr;
    TImageList* spinnerImages_ = nullptr;
    // The entry of each row of the list, in row order.
    std::vector<TUpdateEntry*> rowEntries_;
    bool terminated_ = false;
    // The run's end is decided (ExecuteFinishUpdate, or the hand-over to the copy); later closes change
    // nothing.
    bool finished_ = false;
};
