/*
 * Builds the updater window in code and drives its update page. The constructor lays out the
 * widgets, loads the pictures and texts, and chooses the update page only in update mode. The
 * first activation checks the update list and fills the list with the entries that apply, keeping
 * rowEntries_ in step with the rows. In a continued run that activation selects the row it was
 * given and starts the install at once. Two timers update the progress bar and the busy spinner,
 * and closing the window while the update page is shown ends the run through ExecuteFinishUpdate.
 */
#include "updater/form_main.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cmath>

#include "foundation/language.h"
#include "foundation/logger.h"
#include "foundation/os_environment.h"
#include "frontend/qt/image_list.h"
#include "updater/controller.h"

namespace {

// The window has a fixed size that is set in build; it cannot be resized.
constexpr int kClientWidth = 708;
constexpr int kClientHeight = 500;
constexpr int kPictureSize = 48;
constexpr const char* kWindowTitle = "Quillavet Updater";

// QString::fromStdString reads the bytes as UTF-8.
QString qs(const std::string& text) { return QString::fromStdString(text); }

// A fixed square that scales any picture to fit. It stays hidden until the code shows it, so a
// missing picture leaves an empty, hidden label.
QLabel* pictureLabel(QWidget* parent, const char* name, int size) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setFixedSize(size, size);
    label->setScaledContents(true);
    label->hide();
    return label;
}

// A picture of the "resources" folder beside the program; none (logged by the finder) when it is missing.
bool loadResourcePicture(QLabel* label, const char* name) {
    const std::string path = FindResourceFile(name, "png", "resources");
    QPixmap picture;
    // An empty path or a picture that cannot be read leaves the label without a pixmap; callers
    // ignore the result.
    if (path.empty() || !picture.load(qs(path))) return false;
    label->setPixmap(picture);
    return true;
}

}  // namespace

TFormMain::TFormMain() {
    // build must come first: every later step here uses the widgets and timers it creates, and
    // stopBusyIndicator needs timerSpinner_.
    build();
    // FormCreate
    FormNotActivated = true;
    closing = false;
    stopBusyIndicator();
    restartProductOnExit = false;
    spinnerFrame = 0;
    loadPictures();
    setUpdateTexts();
    setWindowTitle(qs(std::string(kWindowTitle) + " " + TController::getProgramVersion()));
    // The blank page is the default; only update mode switches to the update page and swaps the
    // logo for the update picture.
    pageControl_->setCurrentWidget(blankPage_);
    if (updateMode()) {
        pageControl_->setCurrentWidget(tabSheetUpdate_);
        imageUpdate_->show();
        imageLogo_->hide();
    }
}

// Widgets and timers are children of the window and are freed by Qt; the image list has no parent,
// so it is deleted here.
TFormMain::~TFormMain() { delete spinnerImages_; }

void TFormMain::build() {
    setObjectName("FormMain");
    // The title bar gets minimize and close buttons but no maximize button, matching the fixed
    // size.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(kClientWidth, kClientHeight);
    // Centres the window on the primary screen when there is one; otherwise it stays where Qt puts
    // it.
    if (QScreen* screen = QApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    auto* left = new QVBoxLayout;
    imageLogo_ = new QLabel(this);
    imageLogo_->setObjectName("ImageLogo");
    imageLogo_->setFixedSize(180, 180);
    imageLogo_->setScaledContents(true);
    imageUpdate_ = new QLabel(this);
    imageUpdate_->setObjectName("ImageUpdate");
    imageUpdate_->setFixedSize(180, 180);
    imageUpdate_->setScaledContents(true);
    imageUpdate_->hide();
    busyIndicator_ = pictureLabel(this, "ImageBusy", 16);
    left->addWidget(imageLogo_);
    left->addWidget(imageUpdate_);
    left->addWidget(busyIndicator_, 0, Qt::AlignHCenter);
    left->addStretch();

    pageControl_ = new QStackedWidget(this);
    pageControl_->setObjectName("PageControl");
    blankPage_ = new QWidget(pageControl_);
    tabSheetUpdate_ = new QWidget(pageControl_);
    tabSheetUpdate_->setObjectName("TabSheetUpdate");
    pageControl_->addWidget(blankPage_);
    pageControl_->addWidget(tabSheetUpdate_);

    auto* page = new QVBoxLayout(tabSheetUpdate_);
    labelUpdateInfo_ = new QLabel(tabSheetUpdate_);
    labelUpdateInfo_->setObjectName("LabelUpdateInfo");
    labelUpdateInfo_->setWordWrap(true);
    labelUpdateStatusOne_ = new QLabel(tabSheetUpdate_);
    labelUpdateStatusOne_->setObjectName("LabelUpdateStatusOne");
    labelUpdateStatusOne_->hide();
    labelUpdateStatusTwo_ = new QLabel(tabSheetUpdate_);
    labelUpdateStatusTwo_->setObjectName("LabelUpdateStatusTwo");
    labelUpdateStatusTwo_->setWordWrap(true);
    imageUpdateFailed_ = pictureLabel(tabSheetUpdate_, "ImageUpdateFailed", kPictureSize);
    imageUpdateSuccess_ = pictureLabel(tabSheetUpdate_, "ImageUpdateSuccess", kPictureSize);
    auto* status = new QHBoxLayout;
    status->addWidget(imageUpdateFailed_);
    status->addWidget(imageUpdateSuccess_);
    status->addWidget(labelUpdateStatusTwo_, 1);

    listViewUpdate_ = new QTreeWidget(tabSheetUpdate_);
    listViewUpdate_->setObjectName("ListViewUpdate");
    listViewUpdate_->setColumnCount(2);
    listViewUpdate_->setRootIsDecorated(false);
    listViewUpdate_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    listViewUpdate_->setSelectionBehavior(QAbstractItemView::SelectRows);
    listViewUpdate_->setSelectionMode(QAbstractItemView::SingleSelection);
    listViewUpdate_->setColumnWidth(0, 170);
    listViewUpdate_->setColumnWidth(1, 120);
    listViewUpdate_->hide();
    // Each change of the current row copies that row's entry into the updater's selectedEntry.
    connect(listViewUpdate_, &QTreeWidget::currentItemChanged, this, [this] { ListViewUpdateChange(); });

    imageUpdateNote_ = pictureLabel(tabSheetUpdate_, "ImageUpdateNote", 24);
    labelUpdateNote_ = new QLabel(tabSheetUpdate_);
    labelUpdateNote_->setObjectName("LabelUpdateNote");
    labelUpdateNote_->setWordWrap(true);
    labelUpdateNote_->hide();
    auto* note = new QHBoxLayout;
    note->addWidget(imageUpdateNote_);
    note->addWidget(labelUpdateNote_, 1);

    progressBarUpdate_ = new QProgressBar(tabSheetUpdate_);
    progressBarUpdate_->setObjectName("ProgressBarUpdate");
    progressBarUpdate_->setRange(0, 100);
    progressBarUpdate_->hide();

    buttonUpdateInstall_ = new QPushButton(tabSheetUpdate_);
    buttonUpdateInstall_->setObjectName("ButtonUpdateInstall");
    buttonUpdateInstall_->setEnabled(false);
    connect(buttonUpdateInstall_, &QPushButton::clicked, this, [this] { ButtonUpdateInstallClick(); });
    buttonUpdateCancel_ = new QPushButton(tabSheetUpdate_);
    buttonUpdateCancel_->setObjectName("ButtonUpdateCancel");
    connect(buttonUpdateCancel_, &QPushButton::clicked, this, [this] { ButtonUpdateCancelClick(); });
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(buttonUpdateInstall_);
    buttons->addWidget(buttonUpdateCancel_);

    page->addWidget(labelUpdateInfo_);
    page->addWidget(labelUpdateStatusOne_);
    page->addLayout(status);
    page->addWidget(listViewUpdate_, 1);
    page->addLayout(note);
    page->addWidget(progressBarUpdate_);
    page->addStretch();
    page->addLayout(buttons);

    auto* main = new QHBoxLayout(this);
    main->addLayout(left);
    main->addWidget(pageControl_, 1);

    timerProgress_ = new QTimer(this);
    timerProgress_->setObjectName("TimerProgress");
    // The progress bar is refreshed every 500 ms; the spinner moves to its next frame every 30 ms.
    timerProgress_->setInterval(500);
    connect(timerProgress_, &QTimer::timeout, this, [this] { TimerProgressTimer(); });
    timerSpinner_ = new QTimer(this);
    timerSpinner_->setObjectName("TimerSpinner");
    timerSpinner_->setInterval(30);
    connect(timerSpinner_, &QTimer::timeout, this, [this] { TimerSpinnerTimer(); });
}

void TFormMain::loadPictures() {
    loadResourcePicture(imageLogo_, "imagelogo");
    loadResourcePicture(imageUpdate_, "imageupdate");
    loadResourcePicture(imageUpdateFailed_, "imageerror");
    loadResourcePicture(imageUpdateSuccess_, "imagesuccess");
    loadResourcePicture(imageUpdateNote_, "imagenote");
    // The spinner strip is cut into 16x16 frames from the left. A 200 px wide strip gives frames
    // at x = 0 to 176, which is 12 frames, and the last 8 px are dropped. A missing strip leaves
    // the list empty.
    spinnerImages_ = new TImageList(16, 16);
    const std::string strip = FindResourceFile("spinner", "png", "resources");
    QImage frames;
    if (!strip.empty() && frames.load(qs(strip)))
        for (int x = 0; x + 16 <= frames.width(); x += 16) spinnerImages_->add(frames.copy(x, 0, 16, 16));
}

// False when there is no controller, so the window then shows only the blank page.
bool TFormMain::updateMode() const { return control != nullptr && control->mode == "-update"; }

void TFormMain::setUpdateTexts() {
    tabSheetUpdate_->setWindowTitle(qs(translate("update")));
    labelUpdateInfo_->setText(qs(translate("update_info")));
    labelUpdateStatusOne_->setText(qs(translate("update_check")));
    labelUpdateStatusTwo_->setText(qs(translate("update_avail")));
    listViewUpdate_->setHeaderLabels({qs(translate("update_name")), qs(translate("update_version"))});
    labelUpdateNote_->setText(qs(translate("update_backup")));
    buttonUpdateCancel_->setText(qs(translate("update_cancel")));
    buttonUpdateInstall_->setText(qs(translate("update_install")));
}

// Shows the translated text for key in the second status line, which can be hidden before this.
void TFormMain::showStatus(const std::string& key) {
    labelUpdateStatusTwo_->setText(qs(translate(key)));
    labelUpdateStatusTwo_->show();
}

void TFormMain::stopBusyIndicator() {
    timerSpinner_->stop();
    busyIndicator_->hide();
}

// Only activation changes are handled; every other change goes to QWidget alone.
void TFormMain::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::ActivationChange) return;
    if (isActiveWindow()) FormActivate();
    else FormDeactivate();
}

void TFormMain::FormActivate() {
    GlobalLogf(LL_INFO, "TFormMain.FormActivate: FormNotActivated=%d", {FormNotActivated ? 1 : 0});
    stopBusyIndicator();
    // Activations after the first only stop the busy indicator.
    if (!FormNotActivated) return;
    GlobalLog(LL_INFO, "TFormMain.FormActivate: FirstExec");
    FormNotActivated = false;
    // An already filled list means the check has run, so it is not repeated.
    if (!updateMode() || listViewUpdate_->topLevelItemCount() != 0) return;
    GlobalLog(LL_INFO, "TFormMain.FormActivate: updater activated");
    // From here on, ending the run restarts the product unless a later step clears this.
    restartProductOnExit = true;
    UpdateSuccessFull = false;
    labelUpdateStatusTwo_->hide();
    getAvailableUpdates();
    const int32_t row = control->continueWithUpdateEntry;
    // A row outside the list (including the -1 of a first run) installs nothing and leaves the
    // choice to the user.
    if (row >= 0 && row < listViewUpdate_->topLevelItemCount()) {
        GlobalLogf(LL_INFO, "TFormMain.FormActivate: Continue with update entry=%d", {row});
        listViewUpdate_->setCurrentItem(listViewUpdate_->topLevelItem(row));
        // selectedEntry is set directly because setCurrentItem emits no change when that row is
        // already current.
        control->updater->selectedEntry = rowEntries_[static_cast<size_t>(row)];
        ButtonUpdateInstallClick();
    }
}

void TFormMain::FormDeactivate() { stopBusyIndicator(); }

void TFormMain::getAvailableUpdates() {
    GlobalLog(LL_INFO, "TFormMain.getAvailableUpdates");
    labelUpdateStatusOne_->show();
    TUpdater& updater = *control->updater;
    // There are three outcomes: the check failed, updates apply, or none apply. Only the middle
    // one fills the list and enables Install.
    if (!updater.check()) {
        showStatus("update_connecterror");
        imageUpdateFailed_->show();
    } else if (updater.hasApplicableUpdates()) {
        for (const auto& entry : updater.entries) {
            // Entries that do not apply get no row, so a row index matches rowEntries_ and not the
            // updater's entries.
            if (!entry->applicable) continue;
            // The item belongs to the tree through its parent; the local is not used.
            auto* item = new QTreeWidgetItem(listViewUpdate_, {qs(entry->UpdateID), qs(entry->Version.asString())});
            (void)item;
            rowEntries_.push_back(entry.get());
        }
        listViewUpdate_->setFocus();
        // Selecting row 0 fires ListViewUpdateChange, so the first entry is the selected one from
        // the start.
        listViewUpdate_->setCurrentItem(listViewUpdate_->topLevelItem(0));
        labelUpdateStatusOne_->hide();
        showStatus("update_avail");
        listViewUpdate_->show();
        labelUpdateNote_->show();
        imageUpdateNote_->show();
        buttonUpdateInstall_->setEnabled(true);
    } else {
        showStatus("update_uptodate");
        imageUpdateSuccess_->show();
    }
    // Hidden in every outcome, including a failed check.
    labelUpdateStatusOne_->hide();
    progressBarUpdate_->hide();
}

void TFormMain::ListViewUpdateChange() {
    // indexOfTopLevelItem gives -1 when there is no current item, and the range check then skips
    // it.
    const int row = listViewUpdate_->indexOfTopLevelItem(listViewUpdate_->currentItem());
    if (row >= 0 && static_cast<size_t>(row) < rowEntries_.size() && control != nullptr)
        control->updater->selectedEntry = rowEntries_[static_cast<size_t>(row)];
}

void TFormMain::TimerProgressTimer() {
    // The percentage is rounded to the bar's 0 to 100 range: 42.6 gives 43.
    if (control != nullptr) progressBarUpdate_->setValue(static_cast<int>(std::lround(control->updater->getProgress())));
}

void TFormMain::TimerSpinnerTimer() {
    // Without frames the timer does nothing; otherwise the frame index wraps back to 0 after the
    // last one.
    if (spinnerImages_->count() == 0) return;
    busyIndicator_->setPixmap(QPixmap::fromImage(spinnerImages_->image(spinnerFrame)));
    if (++spinnerFrame >= spinnerImages_->count()) spinnerFrame = 0;
}

void TFormMain::closeEvent(QCloseEvent* event) {
    // The close is always accepted. closing makes any later close, such as the one from quit, do
    // nothing.
    event->accept();
    if (closing) return;
    closing = true;
    GlobalLog(LL_INFO, "TFormMain.FormClose");
    // Only the update page's run has anything to finish; the blank page just closes.
    if (pageControl_->currentWidget() == tabSheetUpdate_) {
        GlobalLog(LL_INFO, "Closing update process");
        ExecuteFinishUpdate();
    }
}

void TFormMain::terminateApplication() {
    // Noted before quit, so terminated() is already true while Qt closes the window again.
    terminated_ = true;
    QCoreApplication::quit();
}
