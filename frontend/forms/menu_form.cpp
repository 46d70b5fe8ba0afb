#include "frontend/forms/menu_form.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "foundation/language.h"
#include "foundation/logger.h"
#include "frontend/config.h"
#include "frontend/forms/main_form.h"
#include "frontend/qt/pictures.h"

TMenuForm* MenuForm = nullptr;

namespace {

constexpr int kDefinedHeight = 655;  // the window's height as designed
constexpr int kLogoHeight = 303;

QString tx(const char* key) { return QString::fromStdString(translate(key)); }

QToolButton* taskButton(QWidget* parent, const char* name, int w, int h) {
    auto* b = new QToolButton(parent);
    b->setObjectName(name);
    b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    b->setFixedSize(w, h);
    return b;
}

}  // namespace

TMenuForm::TMenuForm(QWidget* parent) : QWidget(parent, Qt::Window | Qt::MSWindowsFixedSizeDialogHint) {
    setObjectName("MenuForm");
    setWindowFlag(Qt::WindowMaximizeButtonHint, false);

    ImageLogo = new QLabel(this);
    ImageLogo->setObjectName("ImageLogo");
    ImageLogo->setFixedHeight(kLogoHeight);
    ImageLogo->setAlignment(Qt::AlignCenter);
    ImageLogo->setScaledContents(true);
    PanelLabel = new QLabel(this);
    PanelLabel->setObjectName("PanelLabel");
    PanelLabel->setAlignment(Qt::AlignCenter);
    QFont heading = PanelLabel->font();
    heading.setPointSizeF(heading.pointSizeF() * 1.4);
    heading.setBold(true);
    PanelLabel->setFont(heading);
    PanelLabel->setMinimumHeight(36);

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
    auto* actionPage = new QHBoxLayout(TabSheetChooseAction);
    actionPage->addStretch();
    actionPage->addLayout(tasks);
    actionPage->addStretch();
    PageControlMenu->addWidget(TabSheetChooseAction);

    TabSheetChooseMedia = new QWidget;
    TabSheetChooseMedia->setObjectName("TabSheetChooseMedia");
    ListViewMedia = new QListWidget(TabSheetChooseMedia);
    ListViewMedia->setObjectName("ListViewMedia");
    ListViewMedia->setIconSize(QSize(32, 32));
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

    connect(ButtonExit, &QPushButton::clicked, this, &TMenuForm::ButtonExitClick);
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
    resize(520, height);
    InitFormContents();
    if (screen) move(screen->availableGeometry().center() - rect().center());
}

void TMenuForm::InitFormContents() {
    GlobalLog(LL_INFO, "TMenuForm.InitFormContents");
    for (const char* icon : {"ico_floppy", "ico_imagefile", "ico_hdd", "ico_cd"}) LoadPNG3(ImageListMedia, icon);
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
    PanelLabel->setText(tx(PageControlMenu->currentWidget() == TabSheetChooseMedia ? "drv_SelectDrive"
                                                                                   : "act_SelectAction"));
    const std::pair<QAbstractButton*, const char*> texts[] = {
        {BitBtnRecoverPhotos, "act_RecoverPhotos"}, {BitBtnRecoverAudioVideo, "act_RecoverVideos"},
        {BitBtnRecoverFiles, "act_RecoverFiles"},   {BitBtnBackupMedia, "act_BackupMedia"},
        {BitBtnWipeMedia, "act_WipeMedia"},         {BitBtnHelp, "act_Help"},
        {ButtonExit, "act_Exit"},                   {BitBtnBack, "act_Back"},
        {BitBtnStart, "drv_Start"},                 {BitBtnHelp2, "drv_Help"},
    };
    for (const auto& [button, key] : texts) button->setText(tx(key));
    setWindowTitle(QString::fromStdString(MainForm ? MainForm->getCaptionText() : std::string()));
}

void TMenuForm::ChooseAction() {
    GlobalLog(LL_INFO, "TMenuForm.ChooseAction");
    if (!isVisible()) show();
    PanelLabel->setText(tx("act_SelectAction"));
    PageControlMenu->setCurrentWidget(TabSheetChooseAction);
}

void TMenuForm::ButtonExitClick() {
    GlobalLog(LL_INFO, "TMenuForm.ButtonExitClick");
    close();
}

void TMenuForm::closeEvent(QCloseEvent* event) {
    GlobalLog(LL_INFO, "TMenuForm.FormClose");
    QWidget::closeEvent(event);
    if (event->isAccepted() && MainForm) MainForm->close();
}
