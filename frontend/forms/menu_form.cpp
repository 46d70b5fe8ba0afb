// TMenuForm: creation, layout, texts, pages, keys, logo and the plain buttons. The media list is in
// menu_media.cpp, the tasks with backup and wipe in menu_tasks.cpp.

#include "frontend/forms/menu_form.h"

#include <algorithm>
#include <cstdlib>

#include <QCloseEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "foundation/language.h"
#include "foundation/logger.h"
#include "foundation/os_environment.h"
#include "frontend/config.h"
#include "frontend/forms/language_form.h"
#include "frontend/forms/main_form.h"
#include "frontend/forms/media_lister.h"
#include "frontend/forms/screenshot_tour.h"
#include "frontend/help_page.h"
#include "frontend/qt/pictures.h"
#include "frontend/qt/qt_translations.h"
#include "frontend/qt/scroll_bars.h"
#include "frontend/version.h"

TMenuForm* MenuForm = nullptr;

namespace {

constexpr int kDefinedHeight = 655;  // the window's height as designed
constexpr int kLogoHeight = 303;
// The heading's strip: its height as designed, its margins on either side, and its font's size as a multiple
// of the window's.
constexpr int kHeadingHeight = 36;
constexpr int kHeadingMargin = 6;
constexpr qreal kHeadingScale = 1.4;

QString tx(const char* key) { return QString::fromStdString(translate(key)); }

QToolButton* taskButton(QWidget* parent, const char* name, int w, int h) {
    auto* b = new QToolButton(parent);
    b->setObjectName(name);
    b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    b->setFixedSize(w, h);
    return b;
}

// A task button's caption: on one line when it fits the button, otherwise broken at the blank nearest its
// middle, so that longer languages show the whole caption on two lines instead of cutting it.
QString fitCaption(const QToolButton* button, const QString& text) {
    const QFontMetrics metrics(button->font());
    const int room = button->width() - 8;  // the frame and the style's margins
    QString shown = text;
    shown.replace(QLatin1String("&&"), QLatin1String("&"));  // "&&" shows as one "&"
    if (metrics.horizontalAdvance(shown) <= room) return text;
    int best = -1;
    for (int i = 0; i < text.size(); ++i) {
        if (text[i] != QLatin1Char(' ')) continue;
        if (best < 0 || std::abs(i - text.size() / 2) < std::abs(best - text.size() / 2)) best = i;
    }
    if (best < 0) return text;
    return text.left(best) + QLatin1Char('\n') + text.mid(best + 1);
}

// The logo picture, with the build stamp painted over it by its window. The picture keeps its proportions
// whatever the shape of its strip (lower on a small screen, wider when a window manager stretches the
// window anyway): it covers the strip, centred, and what stands over is cut off.
class TLogoImage : public QLabel {
public:
    TLogoImage(TMenuForm* form) : QLabel(form), form_(form) {}

protected:
    void paintEvent(QPaintEvent* event) override {
        const QPixmap picture = pixmap();
        if (picture.isNull()) QLabel::paintEvent(event);
        QPainter painter(this);
        if (!picture.isNull()) {
            const QSize shown = picture.size().scaled(size(), Qt::KeepAspectRatioByExpanding);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawPixmap(QRect(QPoint((width() - shown.width()) / 2, (height() - shown.height()) / 2), shown),
                               picture);
        }
        form_->ImageLogoPaint(painter);
    }

private:
    TMenuForm* form_;
};

}  // namespace

TMenuForm::TMenuForm(QWidget* parent) : QWidget(parent, Qt::Window | Qt::MSWindowsFixedSizeDialogHint) {
    setObjectName("MenuForm");
    setWindowFlag(Qt::WindowMaximizeButtonHint, false);

    ImageLogo = new TLogoImage(this);
    ImageLogo->setObjectName("ImageLogo");
    ImageLogo->setFixedHeight(kLogoHeight);
    ImageLogo->setAlignment(Qt::AlignCenter);
    PanelLabel = new QLabel(this);
    PanelLabel->setObjectName("PanelLabel");
    PanelLabel->setAlignment(Qt::AlignCenter);
    PanelLabel->setWordWrap(true);
    PanelLabel->setContentsMargins(kHeadingMargin, 0, kHeadingMargin, 0);
    PanelLabel->setMinimumHeight(kHeadingHeight);

    PageControlMenu = new QStackedWidget(this);
    PageControlMenu->setObjectName("PageControlMenu");

    TabSheetChooseAction = new QWidget;
    TabSheetChooseAction->setObjectName("TabSheetChooseAction");
    BitBtnRecoverPhotos = taskButton(TabSheetChooseAction, "BitBtnRecoverPhotos", 142, 128);
    BitBtnRecoverAudioVideo = taskButton(TabSheetChooseAction, "BitBtnRecoverAudioVideo", 142, 128);
    BitBtnRecoverFiles = taskButton(TabSheetChooseAction, "BitBtnRecoverFiles", 142, 128);
    BitBtnBackupMedia = taskButton(TabSheetChooseAction, "BitBtnBackupMedia", 142, 128);
    BitBtnWipeMedia = taskButton(TabSheetChooseAction, "BitBtnWipeMedia", 142, 128);
    BitBtnHelp = taskButton(TabSheetChooseAction, "BitBtnHelp", 142, 128);
    ButtonExit = new QPushButton(TabSheetChooseAction);
    ButtonExit->setObjectName("ButtonExit");
    ButtonExit->setMinimumHeight(36);
    auto* tasks = new QGridLayout;
    tasks->setSpacing(8);
    QToolButton* grid[2][3] = {{BitBtnRecoverPhotos, BitBtnRecoverAudioVideo, BitBtnRecoverFiles},
                               {BitBtnBackupMedia, BitBtnWipeMedia, BitBtnHelp}};
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c) tasks->addWidget(grid[r][c], r, c);
    tasks->addWidget(ButtonExit, 2, 0, 1, 3);
    taskRows_ = {{BitBtnRecoverPhotos, BitBtnRecoverAudioVideo, BitBtnRecoverFiles},
                 {BitBtnBackupMedia, BitBtnWipeMedia, BitBtnHelp},
                 {ButtonExit}};
    auto* actionPage = new QHBoxLayout(TabSheetChooseAction);
    actionPage->addStretch();
    actionPage->addLayout(tasks);
    actionPage->addStretch();
    PageControlMenu->addWidget(TabSheetChooseAction);

    TabSheetChooseMedia = new QWidget;
    TabSheetChooseMedia->setObjectName("TabSheetChooseMedia");
    ListViewMedia = new TMediaList(TabSheetChooseMedia);
    ListViewMedia->setObjectName("ListViewMedia");
    ListViewMedia->setIconSize(QSize(32, 32));
    ListViewMedia->setSelectionMode(QAbstractItemView::SingleSelection);
    ListViewMedia->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListViewMedia->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListViewMedia->setUniformItemSizes(true);
    // A row longer than the list gives way in its middle: its start (the disk) and its end (a partition's name, an
    // image's folder, the size) stay, which tell media of one name apart.
    ListViewMedia->setTextElideMode(Qt::ElideMiddle);
    ListViewMedia->setSpacing(1);
    QFont large = ListViewMedia->font();
    large.setPointSizeF(large.pointSizeF() * 1.25);
    ListViewMedia->setFont(large);
    BitBtnBack = taskButton(TabSheetChooseMedia, "BitBtnBack", 120, 96);
    BitBtnStart = taskButton(TabSheetChooseMedia, "BitBtnStart", 120, 96);
    BitBtnHelp2 = taskButton(TabSheetChooseMedia, "BitBtnHelp2", 120, 96);
    auto* mediaButtons = new QHBoxLayout;
    mediaButtons->addWidget(BitBtnBack);
    mediaButtons->addStretch();
    mediaButtons->addWidget(BitBtnStart);
    mediaButtons->addWidget(BitBtnHelp2);
    auto* mediaPage = new QVBoxLayout(TabSheetChooseMedia);
    mediaPage->addWidget(ListViewMedia, 1);
    mediaPage->addLayout(mediaButtons);
    PageControlMenu->addWidget(TabSheetChooseMedia);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 8);
    layout->addWidget(ImageLogo);
    layout->addWidget(PanelLabel);
    layout->addWidget(PageControlMenu, 1);

    connect(BitBtnRecoverPhotos, &QToolButton::clicked, this, &TMenuForm::BitBtnRecoverPhotosClick);
    connect(BitBtnRecoverAudioVideo, &QToolButton::clicked, this, &TMenuForm::BitBtnRecoverAudioVideoClick);
    connect(BitBtnRecoverFiles, &QToolButton::clicked, this, &TMenuForm::BitBtnRecoverFilesClick);
    connect(BitBtnBackupMedia, &QToolButton::clicked, this, &TMenuForm::BitBtnBackupMediaClick);
    connect(BitBtnWipeMedia, &QToolButton::clicked, this, &TMenuForm::BitBtnWipeMediaClick);
    connect(BitBtnHelp, &QToolButton::clicked, this, &TMenuForm::BitBtnHelpClick);
    connect(BitBtnHelp2, &QToolButton::clicked, this, &TMenuForm::BitBtnHelpClick);
    connect(BitBtnBack, &QToolButton::clicked, this, &TMenuForm::BitBtnBackClick);
    connect(BitBtnStart, &QToolButton::clicked, this, &TMenuForm::BitBtnStartClick);
    connect(ButtonExit, &QPushButton::clicked, this, &TMenuForm::ButtonExitClick);
    connect(ListViewMedia, &QListWidget::itemSelectionChanged, this, &TMenuForm::ListViewMediaSelectItem);
    connect(ListViewMedia, &QListWidget::itemDoubleClicked, this, &TMenuForm::ListViewMediaDblClick);
    ListViewMedia->onReturn = [this](int row) { ListViewMediaKeyAction(row, true); };
    ListViewMedia->onSpace = [this](int row) { ListViewMediaKeyAction(row, false); };

    UseClearScrollBars(ListViewMedia);

    // Return and Enter press the focused button: the window sees them before the control does.
    installEventFilter(this);
    for (QWidget* child : findChildren<QWidget*>()) child->installEventFilter(this);
    mediaLister_ = std::make_unique<TMediaLister>();
    mediaTimer_ = new QTimer(this);
    mediaTimer_->setInterval(50);
    connect(mediaTimer_, &QTimer::timeout, this, &TMenuForm::pollMedia);

    FormCreate();
}

TMenuForm::~TMenuForm() = default;

void TMenuForm::FormCreate() {
    GlobalLog(LL_INFO, "TMenuForm.FormCreate");
    int height = kDefinedHeight;
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen && screen->availableGeometry().height() < kDefinedHeight) {
        ImageLogo->setFixedHeight(200);
        height = 540;
    }
    showFixedDisks = false;
    unattended = false;
    InitFormContents();
    // A window of a single size: nothing to maximise or to drag larger (nor smaller than its contents).
    setFixedSize(QSize(520, height).expandedTo(minimumSizeHint()));
    designedHeight_ = this->height();
    if (screen) move(screen->availableGeometry().center() - rect().center());
}

void TMenuForm::setHeading(const QString& text) {
    // On one line in the heading's own size when the text fits the strip, else in a smaller size, down to the
    // window's own; a text longer even so wraps, and the window grows by the lines that its strip cannot hold.
    QFont heading = font();
    heading.setBold(true);
    const qreal least = heading.pointSizeF();
    const int room = width() - 2 * kHeadingMargin;
    qreal size = least * kHeadingScale;
    heading.setPointSizeF(size);
    while (size > least && QFontMetrics(heading).horizontalAdvance(text) > room) {
        size = std::max(least, size - 0.5);
        heading.setPointSizeF(size);
    }
    PanelLabel->setFont(heading);
    PanelLabel->setText(text);
    const int lines = PanelLabel->heightForWidth(width());
    setFixedHeight(designedHeight_ + std::max(0, lines - kHeadingHeight));
}

void TMenuForm::InitFormContents() {
    GlobalLog(LL_INFO, "TMenuForm.InitFormContents");
    // The rows address the icons by index: a missing picture keeps its place as an empty one.
    for (const char* icon : {"ico_floppy", "ico_imagefile", "ico_hdd", "ico_cd"}) {
        const int before = ImageListMedia.count();
        LoadPNG3(ImageListMedia, icon);
        if (ImageListMedia.count() == before) ImageListMedia.add(QImage());
    }
    const TConfig* config = GetConfig();
    LoadPNG4(ImageLogo, config ? config->read("logo", "name", "logo") : std::string("logo"));
    LoadPNG5(BitBtnRecoverPhotos, "btn_scanphotos");
    LoadPNG5(BitBtnRecoverAudioVideo, "btn_scanvideos");
    LoadPNG5(BitBtnRecoverFiles, "btn_scanfiles");
    LoadPNG5(BitBtnBackupMedia, "btn_backupmedia");
    LoadPNG5(BitBtnWipeMedia, "btn_wipemedia");
    LoadPNG5(BitBtnHelp, "btn_help");
    LoadPNG5(BitBtnHelp2, "btn_help");
    LoadPNG5(BitBtnBack, "btn_back");
    LoadPNG5(BitBtnStart, "btn_start");
}

void TMenuForm::updateFormContents() {
    GlobalLog(LL_INFO, "TMenuForm.updateFormContents");
    setHeading(tx(PageControlMenu->currentWidget() == TabSheetChooseMedia ? "drv_SelectDrive" : "act_SelectAction"));
    const std::pair<QAbstractButton*, const char*> texts[] = {
        {BitBtnRecoverPhotos, "act_RecoverPhotos"}, {BitBtnRecoverAudioVideo, "act_RecoverVideos"},
        {BitBtnRecoverFiles, "act_RecoverFiles"},   {BitBtnBackupMedia, "act_BackupMedia"},
        {BitBtnWipeMedia, "act_WipeMedia"},         {BitBtnHelp, "act_Help"},
        {ButtonExit, "act_Exit"},                   {BitBtnBack, "act_Back"},
        {BitBtnStart, "drv_Start"},                 {BitBtnHelp2, "drv_Help"},
    };
    for (const auto& [button, key] : texts) {
        auto* tool = qobject_cast<QToolButton*>(button);
        button->setText(tool ? fitCaption(tool, tx(key)) : tx(key));
    }
    // The media rows speak the new language too (image files are named by their kind), the choice kept.
    updateDiskListTexts();
    showMediumInTitle(titleMedium_);
}

void TMenuForm::showMediumInTitle(const TDisk* medium) {
    titleMedium_ = medium;
    setWindowTitle(QString::fromStdString(TMainForm::captionText(medium)));
}

void TMenuForm::ImageLogoPaint(QPainter& painter) {
    if (ImageLogo->width() <= 0 || ImageLogo->height() <= 0) return;
    const QString stamp = QString("r") + kBuildStamp;
    const QFontMetrics metrics(painter.font());
    painter.setPen(QColor(0x80, 0x80, 0x80));
    painter.setBackgroundMode(Qt::TransparentMode);
    const int x = ImageLogo->width() - 10 - metrics.horizontalAdvance(stamp);
    const int y = ImageLogo->height() - 2 - metrics.descent();
    painter.drawText(x, y, stamp);
}

void TMenuForm::showActionPage() {
    setHeading(tx("act_SelectAction"));
    PageControlMenu->setCurrentWidget(TabSheetChooseAction);
}

void TMenuForm::ChooseAction() {
    GlobalLog(LL_INFO, "TMenuForm.ChooseAction");
    if (!isVisible()) show();
    showActionPage();
}

void TMenuForm::BitBtnBackClick() {
    GlobalLog(LL_INFO, "TMenuForm.BitBtnBackClick");
    // The choice stays on the page left behind: a Start waiting for the list starts nothing, and no row is chosen.
    startPending_ = false;
    ListViewMedia->clearSelection();
    chosenDisk = nullptr;
    BitBtnStart->setEnabled(false);
    ChooseAction();
}

void TMenuForm::BitBtnHelpClick() {
    GlobalLog(LL_INFO, "TMenuForm.BitBtnHelpClick");
    ShowHelpPage(this);
}

void TMenuForm::ButtonExitClick() {
    GlobalLog(LL_INFO, "TMenuForm.ButtonExitClick");
    close();
}

void TMenuForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    setAttribute(Qt::WA_KeyboardFocusChange);
}

void TMenuForm::closeEvent(QCloseEvent* event) {
    GlobalLog(LL_INFO, "TMenuForm.FormClose");
    QWidget::closeEvent(event);
    if (event->isAccepted() && MainForm) MainForm->close();
}

bool TMenuForm::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusIn) rememberTaskColumn(watched);
    if (event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    if (moveAmongTasks(watched, key)) return true;
    // Escape on the media page goes back, as Back does.
    if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier && !key->isAutoRepeat() &&
        PageControlMenu->currentWidget() == TabSheetChooseMedia && isVisible()) {
        BitBtnBackClick();
        return true;
    }
    // Return (or Enter) presses the button that has the focus, as Space does.
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && !key->isAutoRepeat()) {
        auto* button = qobject_cast<QAbstractButton*>(watched);
        if (button && button->isEnabled() && button->isVisible()) {
            button->click();
            return true;
        }
    }
    // On the media page 'h' and 'r' (the keys the help names for it) act wherever the focus is, also in the list,
    // before its search by first letters.
    if (watched == ListViewMedia && PageControlMenu->currentWidget() == TabSheetChooseMedia &&
        !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
        const QString text = key->text().toLower();
        if ((text == QLatin1String("h") || text == QLatin1String("r")) && FormKeyPress(key->text())) return true;
    }
    // Every other key goes to the control that has the focus first (see keyPressEvent).
    return false;
}

bool TMenuForm::moveAmongTasks(QObject* watched, const QKeyEvent* key) {
    if (key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
    int rowStep = 0;
    int columnStep = 0;
    switch (key->key()) {
        case Qt::Key_Up: rowStep = -1; break;
        case Qt::Key_Down: rowStep = 1; break;
        case Qt::Key_Left: columnStep = -1; break;
        case Qt::Key_Right: columnStep = 1; break;
        default: return false;
    }
    const int rows = static_cast<int>(taskRows_.size());
    for (int r = 0; r < rows; ++r) {
        const std::vector<QAbstractButton*>& row = taskRows_[static_cast<size_t>(r)];
        const auto at = std::find(row.begin(), row.end(), watched);
        if (at == row.end()) continue;
        // A button alone in its row (Exit) spans the columns: from it the focus goes back up the column it came from.
        const int column = row.size() > 1 ? static_cast<int>(at - row.begin()) : taskColumn_;
        QAbstractButton* to = nullptr;
        if (columnStep != 0) {
            if (column + columnStep >= 0 && column + columnStep < static_cast<int>(row.size()))
                to = row[static_cast<size_t>(column + columnStep)];
        } else if (r + rowStep >= 0 && r + rowStep < rows) {
            const std::vector<QAbstractButton*>& next = taskRows_[static_cast<size_t>(r + rowStep)];
            to = next[static_cast<size_t>(std::min(column, static_cast<int>(next.size()) - 1))];
        }
        if (to) to->setFocus(Qt::TabFocusReason);
        return true;  // at an edge the focus stays where it is
    }
    return false;
}

void TMenuForm::rememberTaskColumn(QObject* watched) {
    for (const std::vector<QAbstractButton*>& row : taskRows_) {
        const auto at = std::find(row.begin(), row.end(), watched);
        if (at != row.end() && row.size() > 1) taskColumn_ = static_cast<int>(at - row.begin());
    }
}

void TMenuForm::keyPressEvent(QKeyEvent* event) {
    // A key reaches the window itself when the window has the focus or the control that has it passed the key
    // on (buttons have no use for letters); the media list keeps its other letters for its own search, so typing
    // there never asks the language or starts the screenshot tour.
    const QString text = event->text();
    if (!text.isEmpty() && text.at(0).isPrint() && FormKeyPress(text)) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool TMenuForm::FormKeyPress(const QString& text) {
    GlobalLogf(LL_INFO, "keypress: %s", {text.toStdString()});
    const char16_t key = text.isEmpty() ? u'\0' : text.at(0).toLower().unicode();
    switch (key) {
        case u'h':
            showFixedDisks = !showFixedDisks;
            updateDiskList();
            return true;
        case u'l': {
            if (LanguageForm) LanguageForm->exec();
            TLanguage* language = GetLanguage();
            if (TConfig* config = GetConfig(); config && language) config->write("lang", "locale", language->locale);
            if (language) LoadQtTranslations(language->locale);
            if (MainForm) MainForm->UpdateFormContents();
            updateFormContents();
            return true;
        }
        case u'r':
            RefreshDiskList();
            updateDiskList();
            return true;
        case u's':
            // The tour starts once this key's event is handled: it shows windows and ends by closing this
            // one, which is better not done from inside the window's own key handling.
            QTimer::singleShot(0, this, [] { RunScreenshotTour(); });
            return true;
        default:
            return false;
    }
}
