// TMainForm: creation, layout, pictures and texts, the grid, window states and destruction. The recovery run
// is in main_run.cpp, the preview and the thumbnail page in main_preview.cpp, actions in main_actions.cpp.

#include "frontend/forms/main_form.h"
#include "frontend/medium_name.h"

#include <algorithm>
#include <exception>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QScreen>
#include <QSlider>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include "carving/raw_analyser.h"
#include "disk/disk.h"
#include "disk/disk_manager.h"
#include "engine/recovery.h"
#include "engine/recovery_mounter.h"
#include "engine/volume_item.h"
#include "foundation/file_unc.h"
#include "foundation/language.h"
#include "foundation/logger.h"
#include "foundation/mem_ini_file.h"
#include "foundation/os_environment.h"
#include "foundation/sysutils.h"
#include "frontend/config.h"
#include "frontend/forms/preview_image.h"
#include "frontend/forms/progress_form.h"
#include "frontend/previews/picture_helpers.h"
#include "frontend/qt/pictures.h"
#include "frontend/qt/scroll_bars.h"
#include "frontend/thumbs/thumb_browser.h"

// The single results window, set outside this file; captionText reaches the disk manager through
// it and passes null to WholeMediumName while it is unset.
TMainForm* MainForm = nullptr;

namespace {

// Converts with QString::fromStdString, which reads the bytes as UTF-8, so translated and
// configured texts keep their non-ASCII characters.
QString qs(const std::string& text) { return QString::fromStdString(text); }

// The smallest thumbnail cell (the size slider's least position) and the slider's bar under the thumbnails.
constexpr int kFilesMinimumHeight = 120 + 29;

// The frames of the busy animation: a ring of twelve dots whose bright dot moves on clockwise.
void drawSpinnerFrames(TImageList& list) {
    // The dots are drawn one after the other at the top of the ring, each followed by a 30-degree
    // turn, so dot k sits k steps clockwise from the top. Its age is how many steps it trails the
    // frame's bright dot. Example for frame 3: dot 3 has age 0 and alpha 255, dot 2 has age 1 and
    // alpha 237, and dot 4 has age 11 and alpha 57. The size is the list's width, and every frame
    // is a square.
    constexpr int kFrames = 12;
    const int size = list.width();
    for (int frame = 0; frame < kFrames; ++frame) {
        // A premultiplied image filled with transparent leaves only the dots visible; the corners
        // stay clear against any background.
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.translate(size / 2.0, size / 2.0);
        for (int dot = 0; dot < kFrames; ++dot) {
            const int age = (frame - dot + kFrames) % kFrames;
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(40, 90, 160, 255 - age * 18));
            // The ring's radius is 0.36 of the size and each dot's radius is 0.09. For the
            // 16-pixel spinner list that is about 5.8 and 1.4 pixels, drawn antialiased.
            painter.drawEllipse(QPointF(0, -size * 0.36), size * 0.09, size * 0.09);
            painter.rotate(360.0 / kFrames);
        }
        // Painting is finished before the image is handed to the list.
        painter.end();
        list.add(image);
    }
}

}  // namespace

// The order matters: createControls places the actions that createActions makes, and FormCreate
// fills controls that already exist and puts the thumbnail browser into PanelThumbnails.
TMainForm::TMainForm(QWidget* parent) : QMainWindow(parent), mimeIconMap(-1) {
    setObjectName("MainForm");
    setMinimumSize(600, 400);
    createActions();
    createControls();
    FormCreate();
}

void TMainForm::createActions() {
    // Makes a named action whose trigger runs the given member handler, and adds it to the window.
    // The handler is only connected through this helper, so actions made with a plain new QAction
    // get their behaviour from the lambdas that follow them.
    auto action = [this](const char* name, void (TMainForm::*handler)()) {
        auto* a = new QAction(this);
        a->setObjectName(name);
        connect(a, &QAction::triggered, this, handler);
        addAction(a);  // the window's keys reach it wherever it is shown
        return a;
    };
    ActionRescan = action("ActionRescan", &TMainForm::ActionRescanExecute);
    ActionPreview = action("ActionPreview", &TMainForm::ActionPreviewExecute);
    ActionProperties = action("ActionProperties", &TMainForm::ActionPropertiesExecute);
    ActionOpen = action("ActionOpen", &TMainForm::ActionOpenExecute);
    ActionSave = new QAction(this);
    ActionSave->setObjectName("ActionSave");
    ActionSelectAll = action("ActionSelectAll", &TMainForm::ActionSelectAllExecute);
    ActionSelectAll->setShortcut(QKeySequence::SelectAll);
    ActionPath = action("ActionPath", &TMainForm::ActionPathExecute);
    ActionUpgrade = action("ActionUpgrade", &TMainForm::ActionUpgradeExecute);
    ActionHelp = action("ActionHelp", &TMainForm::ActionHelpExecute);
    ActionHelp->setShortcut(QKeySequence::HelpContents);
    ActionAbout = action("ActionAbout", &TMainForm::ActionAboutExecute);
    ActionWebSite = action("ActionWebSite", &TMainForm::ActionWebSiteExecute);
    ActionExit = new QAction(this);
    ActionExit->setObjectName("ActionExit");
    // Exit closes the window, which runs closeEvent and from there ends the message loop.
    connect(ActionExit, &QAction::triggered, this, [this] { close(); });
    MenuItemList = new QAction(this);
    MenuItemList->setObjectName("MenuItemList");
    connect(MenuItemList, &QAction::triggered, this, [this] {
        GlobalLog(LL_INFO, "Menu ListViewClick");
        showFilesPage(TabSheetFileList);
    });
    MenuItemThumbnails = new QAction(this);
    MenuItemThumbnails->setObjectName("MenuItemThumbnails");
    connect(MenuItemThumbnails, &QAction::triggered, this, [this] {
        GlobalLog(LL_INFO, "Menu ThumbnailClick");
        showFilesPage(TabSheetThumbnails);
    });
}

void TMainForm::createControls() {
    // Tool bar: big pictures with their captions under them. Save and Select all have no button.
    ToolBar1 = new QToolBar(this);
    ToolBar1->setObjectName("ToolBar1");
    ToolBar1->setMovable(false);
    ToolBar1->setFloatable(false);
    ToolBar1->setIconSize(QSize(64, 64));
    ToolBar1->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    // The tool bar is fixed: no entry to hide it, no context menu to do so, and it can neither
    // move nor float.
    ToolBar1->toggleViewAction()->setVisible(false);
    ToolBar1->setContextMenuPolicy(Qt::PreventContextMenu);
    for (QAction* a : {ActionRescan, ActionPreview, ActionProperties, ActionOpen, ActionPath, ActionUpgrade})
        ToolBar1->addAction(a);
    // The Help button has a caption of its own ("Help" of the tool bar, not of the menu).
    auto* toolHelp = ToolBar1->addAction(QString());
    toolHelp->setObjectName("ToolButtonHelp");
    connect(toolHelp, &QAction::triggered, this, &TMainForm::ActionHelpExecute);
    // This runs after the Help button is added, so that button also gets the minimum size for a
    // 64-pixel picture with its caption under it.
    for (QAction* a : ToolBar1->actions())
        if (QWidget* button = ToolBar1->widgetForAction(a)) button->setMinimumSize(54, 84);
    addToolBar(Qt::TopToolBarArea, ToolBar1);

    // Menus.
    MenuFile = menuBar()->addMenu(QString());
    MenuFile->setObjectName("MenuFile");
    MenuFile->addActions({ActionRescan, ActionPath, ActionProperties, ActionOpen});
    MenuFile->addSeparator();
    MenuFile->addAction(ActionExit);
    MenuView = menuBar()->addMenu(QString());
    MenuView->setObjectName("MenuView");
    MenuView->addActions({MenuItemList, MenuItemThumbnails});
    MenuHelp = menuBar()->addMenu(QString());
    MenuHelp->setObjectName("MenuHelp");
    MenuHelp->addAction(ActionAbout);
    // The Help menu entry is a separate action named "MenuItemHelp". InitFormContents and
    // UpdateFormContents find it by that name to give it ActionHelp's picture and its own text.
    auto* menuHelpEntry = MenuHelp->addAction(QString());
    menuHelpEntry->setObjectName("MenuItemHelp");
    connect(menuHelpEntry, &QAction::triggered, this, &TMainForm::ActionHelpExecute);
    MenuHelp->addAction(ActionWebSite);

    // Preview: a panel with the picture and a note along its bottom, black while there are files (ShowPreview).
    PageControlPreview = new QStackedWidget;
    PageControlPreview->setObjectName("PageControlPreview");
    Panel1 = new QWidget;
    Panel1->setObjectName("Panel1");
    Panel1->setAutoFillBackground(true);
    ImagePreview = new TPreviewImage(Panel1);
    ImagePreview->setObjectName("ImagePreview");
    LabelNote1 = new QLabel(Panel1);
    LabelNote1->setObjectName("LabelNote1");
    LabelNote1->setWordWrap(true);
    LabelNote1->setAlignment(Qt::AlignCenter);
    auto* previewLayout = new QVBoxLayout(Panel1);
    previewLayout->setContentsMargins(4, 4, 4, 4);
    previewLayout->addWidget(ImagePreview, 1);
    // The picture takes all the free height (stretch 1), so the note stays at the panel's bottom
    // however tall the preview is.
    previewLayout->addStretch(0);
    previewLayout->addWidget(LabelNote1);
    auto* TabSheet1 = new QWidget;
    TabSheet1->setObjectName("TabSheet1");
    auto* sheetLayout = new QVBoxLayout(TabSheet1);
    sheetLayout->setContentsMargins(0, 0, 0, 0);
    sheetLayout->addWidget(Panel1);
    PageControlPreview->addWidget(TabSheet1);

    // Files: the grid page and the thumbnail page.
    PageControlFiles = new QStackedWidget;
    PageControlFiles->setObjectName("PageControlFiles");
    TabSheetFileList = new QWidget;
    TabSheetFileList->setObjectName("TabSheetFileList");
    // The grid is built with the form, which privately implements IFileGridSource, the gridItem*
    // methods further down.
    DrawGridFileList = new TFileGrid(this, TabSheetFileList);
    DrawGridFileList->setObjectName("DrawGridFileList");
    UseClearScrollBars(DrawGridFileList);
    DrawGridFileList->onSelectCell = [this](int32_t c, int32_t r, bool ctrl) { DrawGridFileListSelectCell(c, r, ctrl); };
    DrawGridFileList->onDblClick = [this] {
        GlobalLog(LL_INFO, "TMainForm.DrawGridFileListDblClick");
        ActionOpenExecute();
    };
    // A change of the grid's height changes how many rows fit, so the shape is recalculated on
    // every resize.
    DrawGridFileList->onResize = [this] { RecalcDrawGridFileList(); };
    auto* listLayout = new QVBoxLayout(TabSheetFileList);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->addWidget(DrawGridFileList);
    PageControlFiles->addWidget(TabSheetFileList);

    TabSheetThumbnails = new QWidget;
    TabSheetThumbnails->setObjectName("TabSheetThumbnails");
    PanelThumbnails = new QWidget(TabSheetThumbnails);
    PanelThumbnails->setObjectName("PanelThumbnails");
    Panel3 = new QWidget(TabSheetThumbnails);
    Panel3->setObjectName("Panel3");
    // The 29 pixels of this bar are the second term of kFilesMinimumHeight.
    Panel3->setFixedHeight(29);
    TrackBarThumbnails = new QSlider(Qt::Horizontal, Panel3);
    TrackBarThumbnails->setObjectName("TrackBarThumbnails");
    // Eight sizes from 120 to 260 in steps of 20. Ticks, arrow keys and page keys all move by one
    // step.
    TrackBarThumbnails->setRange(120, 260);
    TrackBarThumbnails->setTickInterval(20);
    TrackBarThumbnails->setTickPosition(QSlider::TicksBelow);
    TrackBarThumbnails->setSingleStep(20);
    TrackBarThumbnails->setPageStep(20);
    TrackBarThumbnails->setValue(120);
    TrackBarThumbnails->setFixedWidth(200);
    ImageSpinner = new QLabel(Panel3);
    ImageSpinner->setObjectName("ImageSpinner");
    ImageSpinner->setFixedSize(16, 16);
    ImageSpinner->hide();
    auto* barLayout = new QHBoxLayout(Panel3);
    barLayout->setContentsMargins(6, 0, 6, 0);
    barLayout->addWidget(TrackBarThumbnails);
    barLayout->addStretch(1);
    barLayout->addWidget(ImageSpinner);
    auto* thumbLayout = new QVBoxLayout(TabSheetThumbnails);
    thumbLayout->setContentsMargins(0, 0, 0, 0);
    thumbLayout->setSpacing(0);
    thumbLayout->addWidget(PanelThumbnails, 1);
    thumbLayout->addWidget(Panel3);
    PageControlFiles->addWidget(TabSheetThumbnails);
    // Connected only after setValue(120), so no change is signalled while the thumbnail browser
    // does not exist yet. FormCreate runs the handler once the browser exists.
    connect(TrackBarThumbnails, &QSlider::valueChanged, this, &TMainForm::TrackBarThumbnailsChange);

    Splitter1 = new QSplitter(Qt::Vertical);
    Splitter1->setObjectName("Splitter1");
    Splitter1->setHandleWidth(7);
    Splitter1->setChildrenCollapsible(false);
    Splitter1->addWidget(PageControlPreview);
    Splitter1->addWidget(PageControlFiles);
    // Extra height goes to the files; the preview keeps its size. Neither pane can be collapsed,
    // and both start at 289 and 400 pixels.
    Splitter1->setStretchFactor(0, 0);
    Splitter1->setStretchFactor(1, 1);
    Splitter1->setSizes({289, 400});
    PageControlPreview->setMinimumHeight(60);
    // The preview gives way first when the window gets small: the files keep room for a row of the smallest
    // thumbnails with the size slider under them (on the list page, about seven rows of names).
    PageControlFiles->setMinimumHeight(kFilesMinimumHeight);
    // Under the files: the folder they were saved in, which a person may select and copy.
    LabelDestFolder = new QLabel;
    LabelDestFolder->setObjectName("LabelDestFolder");
    LabelDestFolder->setWordWrap(true);
    LabelDestFolder->setTextInteractionFlags(Qt::TextSelectableByMouse);
    LabelDestFolder->setContentsMargins(6, 3, 6, 3);
    // Hidden until showDestFolder finds a saved file in the run's folder.
    LabelDestFolder->hide();
    auto* central = new QWidget;
    auto* centralLayout = new QVBoxLayout(central);
    centralLayout->setContentsMargins(0, 0, 0, 0);
    centralLayout->setSpacing(0);
    centralLayout->addWidget(Splitter1, 1);
    centralLayout->addWidget(LabelDestFolder);
    setCentralWidget(central);

    // Status bar: read errors, files found, build stamp.
    const int widths[3] = {300, 300, 50};
    // The first two panels are at least 300 pixels wide. The third (the build stamp) has stretch
    // 1, so it takes whatever width is left.
    for (int i = 0; i < 3; ++i) {
        StatusPanels[i] = new QLabel;
        StatusPanels[i]->setObjectName(QString("StatusPanel%1").arg(i));
        StatusPanels[i]->setMinimumWidth(widths[i]);
        statusBar()->addWidget(StatusPanels[i], i == 2 ? 1 : 0);
    }
    statusBar()->setObjectName("StatusBar1");
    statusBar()->setSizeGripEnabled(true);

    TimerSpinner = new QTimer(this);
    TimerSpinner->setObjectName("TimerSpinner");
    // Every 100 ms while the timer runs, TimerSpinnerTimer is called; the timer is only created
    // here, not started.
    TimerSpinner->setInterval(100);
    connect(TimerSpinner, &QTimer::timeout, this, &TMainForm::TimerSpinnerTimer);
}

void TMainForm::FormCreate() {
    GlobalLog(LL_INFO, "TMainForm.FormCreate");
    unattended = false;
    previewSerial = 0;
    spinnerFrame = 0;
    // The pictures must be loaded before the browser below gets its fallback picture and before
    // the actions' states are set.
    InitFormContents();

    thumbBrowser = new TThumbBrowser(PanelThumbnails);
    thumbBrowser->setObjectName("ThumbBrowser");
    UseClearScrollBar(thumbBrowser->scrollBar());
    ConnectThumbBrowserOwner(*thumbBrowser, *this);
    thumbBrowser->setFallbackPicture(LoadPNG1("unknown"));
    // Applies the slider's starting 120 to the new browser, since the slider's signal was not
    // connected when that value was set.
    TrackBarThumbnailsChange();

    loadMimeIcons();
    updateActionStates();

    // The disk manager is created before the facade, and the destructor frees them in the reverse
    // order.
    diskManager = createDiskManager();
    // Images without a partition table are listed as file systems when one of the engine's kinds mounts.
    diskManager->mountProbe = AutomountProbe;
    recovery = std::make_unique<TRecovery>();
    // The facade reports to this form through IRecoveryEventListener.
    recovery->listener = this;
    disk = nullptr;
    // Each run gets a numbered folder below this one (findFreeSessionDir, getDestPath).
    resultsFolder = IncludeTrailingPathDelimiter(GetAllowedDataWritePath(dwptSessionData)) + "Recovered";
    runNumber = 0;

    // 1024 x 768 fitted into the screen less 150 pixels each way, at least 700 x 500.
    int32_t w = 1024 + 150, h = 768 + 150;
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        w = screen->availableGeometry().width();
        h = screen->availableGeometry().height();
    }
    w -= 150;
    h -= 150;
    FitProportional(1024, 768, w, h);
    resize(std::max(w, 700), std::max(h, 500));
    // rect() already has the new size here, so the window is centred in the available area.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void TMainForm::InitFormContents() {
    GlobalLog(LL_INFO, "TMainForm.InitFormContents");
    const std::pair<QAction*, const char*> pictures[] = {
        {ActionRescan, "tb_rescan"}, {ActionPreview, "tb_preview"},   {ActionProperties, "tb_properties"},
        {ActionOpen, "tb_open"},     {ActionSave, "tb_save"},         {ActionSelectAll, "tb_selectall"},
        {ActionPath, "tb_path"},     {ActionUpgrade, "tb_upgrade"},   {ActionHelp, "tb_help"}};
    // An action gets a picture only if LoadPNG3 actually added one. The new image is at the old
    // count, so a missing file leaves that action without a picture and does not shift the others.
    for (const auto& [action, name] : pictures) {
        const int before = ImageListActions.count();
        LoadPNG3(ImageListActions, name);
        if (ImageListActions.count() > before) action->setIcon(ImageListActions.icon(before));
    }
    // The Help entries of the tool bar and the menu are separate actions, found by their object
    // names, that take over ActionHelp's picture.
    for (QAction* a : ToolBar1->actions())
        if (a->objectName() == "ToolButtonHelp") a->setIcon(ActionHelp->icon());
    for (QAction* a : MenuHelp->actions())
        if (a->objectName() == "MenuItemHelp") a->setIcon(ActionHelp->icon());
    // Save stays in the picture list and has a text but is never shown.
    ActionSave->setVisible(false);
    PageControlFiles->setCurrentWidget(TabSheetFileList);
    StatusPanels[2]->setText(qs(Format("r%s", {"7686M"})));
    // Fills the 16-pixel spinner list with the twelve frames.
    drawSpinnerFrames(ImageListSpinner);
}

void TMainForm::loadMimeIcons() {
    GlobalLog(LL_INFO, "loading mime type icons...");
    // The file-type pictures are looked for in the folder that holds the photo icon. If that icon
    // is not found, nothing is listed and the map stays empty.
    const std::string photoIcon = FindResourceFile("ico_photoicon", "png", "images");
    std::vector<std::string> files;
    if (!photoIcon.empty()) ListFilesRecursive(files, ExtractFilePath(photoIcon), "ico_*.png", false, false);
    // Each picture's key is its lower-cased file name without extension, mapped to its place in
    // ImageListFileList. An exception only skips that one file.
    for (size_t i = 0; i < files.size(); ++i) {
        try {
            GlobalLogf(LL_INFO, "ImageListFileList - ico%d found: %s", {static_cast<int64_t>(i), NativePath(files[i])});
            std::string name = ExtractFileName(files[i]);
            // Drops the extension, so a file named "ico_x.png" becomes the key "ico_x".
            name.resize(name.size() - ExtractFileExt(name).size());
            // A picture that does not load keeps its place with an empty icon, so the indexes of the others
            // stay right.
            const int before = ImageListFileList.count();
            LoadPNG3(ImageListFileList, name);
            if (ImageListFileList.count() == before) ImageListFileList.add(QImage());
            mimeIconMap.set(LowerCaseAscii(name), static_cast<int32_t>(ImageListFileList.count() - 1));
        } catch (const std::exception& e) {
            GlobalLogf(LL_ERROR, "Exception: %s", {e.what()});
        }
    }
    GlobalLogf(LL_INFO, "icons found: %d", {mimeIconMap.count()});
}

// The guard object sets the wait cursor for the whole of the teardown, and its destructor restores
// the cursor on every way out of this body.
TMainForm::~TMainForm() {
    GlobalLog(LL_INFO, "TMainForm.FormDestroy");
    struct WaitCursor {
        WaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
        ~WaitCursor() { QGuiApplication::restoreOverrideCursor(); }
    } cursor;
    if (thumbBrowser) {
        // The browser's thumbnail callback is cleared before deleting the browser ends its
        // collector thread.
        thumbBrowser->OnGetThumbnail = nullptr;
        delete thumbBrowser;  // ends the collector
        thumbBrowser = nullptr;
    }
    recovery.reset();  // waits for a running worker
    diskManager.reset();
}

void TMainForm::UpdateFormContents() {
    GlobalLog(LL_INFO, "TMainForm.UpdateFormContents");
    const std::pair<QAction*, const char*> texts[] = {
        {ActionRescan, "main_Rescan"},       {ActionPreview, "main_Preview"},
        {ActionProperties, "main_Properties"}, {ActionOpen, "main_Open"},
        {ActionSave, "main_Save"},           {ActionSelectAll, "main_SelectAll"},
        {ActionPath, "main_Path"},           {ActionUpgrade, "main_Upgrade"},
        {ActionHelp, "act_Help"},            {ActionAbout, "main_item_About"},
        {ActionExit, "act_Exit"},            {MenuItemList, "main_item_List"},
        {MenuItemThumbnails, "main_item_Thumbnails"}};
    // Each action's text is looked up in the current language table on every call, so a language
    // change only needs this method to run again.
    for (const auto& [action, key] : texts) action->setText(qs(translate(key)));
    // The tool bar's and the menu's Help entries use different keys ("main_Help" and
    // "main_item_Help"), so each can have its own wording.
    for (QAction* a : ToolBar1->actions())
        if (a->objectName() == "ToolButtonHelp") a->setText(qs(translate("main_Help")));
    for (QAction* a : MenuHelp->actions())
        if (a->objectName() == "MenuItemHelp") a->setText(qs(translate("main_item_Help")));
    ActionWebSite->setText(qs(translatef("main_item_Website", {"Quillavet"})));
    MenuFile->setTitle(qs(translate("main_menu_File")));
    MenuView->setTitle(qs(translate("main_menu_View")));
    MenuHelp->setTitle(qs(translate("main_menu_Help")));
    ActionSelectAll->setVisible(true);  // no button, but Ctrl+A works
    showDestFolder();
    // The title follows the language too, as it is built by getCaptionText.
    setWindowTitle(qs(getCaptionText()));
}

// The medium named is the form's chosen disk, and only while the engine holds a disk. After
// dropFoundItems lets the engine drop it, the caption loses the medium's name.
std::string TMainForm::getCaptionText() const { return captionText(recovery && recovery->disk ? disk : nullptr); }

std::string TMainForm::captionText(const TDisk* medium) {
    const TConfig* config = GetConfig();
    auto part = [&](const char* key) { return config ? config->readInt64("version", key, 0) : int64_t{0}; };
    std::string caption =
        Format("%s %s", {config ? config->read("appname", "long", "") : std::string(),
                         Format("%d.%d.%d.%d", {part("major"), part("minor"), part("build"), part("revision")})});
    if (medium)
        caption += Format(" - %s", {WholeMediumName(medium, MainForm ? MainForm->diskManager.get() : nullptr)});
    return caption;
}

void TMainForm::closeEvent(QCloseEvent* event) {
    GlobalLog(LL_INFO, "TMainForm.FormClose");
    QMainWindow::closeEvent(event);
    // An accepted close quits the application's event loop directly, so other top-level windows
    // such as the progress window do not keep the program running.
    if (event->isAccepted()) QCoreApplication::quit();
}

void TMainForm::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // Only state changes that leave this window not minimized, that is restores and maximizes, are
    // handled.
    if (event->type() != QEvent::WindowStateChange || (windowState() & Qt::WindowMinimized)) return;
    if (ProgressForm && ProgressForm->isVisible() && (ProgressForm->windowState() & Qt::WindowMinimized))
        ProgressForm->setWindowState(ProgressForm->windowState() & ~Qt::WindowMinimized);
}

// ---- The grid

void TMainForm::RecalcDrawGridFileList() {
    // The items are laid out column by column. Example: 25 items with 7 fitting rows give (25+6)/7
    // = 4 columns of 7 rows, and 3 items give 1 column of 3 rows. With no items, the shape is 0
    // rows by 0 columns.
    GlobalLog(LL_INFO, "TMainForm.RecalcDrawGridFileList");
    const int32_t count = static_cast<int32_t>(items.size());
    // At least one row, however low the grid is.
    const int32_t rows = DrawGridFileList->fittingRows(count);
    const int32_t columns = (count + rows - 1) / rows;
    TFileGridModel* model = DrawGridFileList->gridModel();
    const int32_t rowCount = std::min(rows, count);
    // An unchanged shape returns early, so a resize that fits the same number of rows keeps the
    // current cell and the grid untouched.
    if (model->rows() == rowCount && model->columns() == columns) return;
    // The current cell moves with its item.
    const int32_t current = model->itemAt(DrawGridFileList->currentIndex().column(), DrawGridFileList->currentIndex().row());
    model->setShape(rowCount, columns, count);
    if (current >= 0 && rowCount > 0) {
        const QSignalBlocker quiet(DrawGridFileList->selectionModel());
        // The item's index is mapped back into the new shape. Example: item 10 with 7 rows goes to
        // column 1, row 3. The selection model's signals are blocked so this move does not count
        // as the user choosing a cell.
        DrawGridFileList->setCurrentIndex(model->index(current % rowCount, current / rowCount));
    }
}

void TMainForm::DrawGridFileListSelectCell(int32_t column, int32_t row, bool ctrl) {
    GlobalLog(LL_INFO, "TMainForm.DrawGridFileListSelectCell");
    const TFileGridModel* model = DrawGridFileList->gridModel();
    if (model->rows() == 0 || model->columns() == 0) return;
    // Column-major, like the layout. Example: with 7 rows, column 2 and row 3 give item 17. A cell
    // past the last item in the last column lands outside `items` and is ignored.
    const int64_t index = int64_t{column} * model->rows() + row;
    GlobalLogf(LL_INFO, "DrawGridFileListSelectCell %d,%d", {row, column});
    // Choosing the same item again does nothing, with or without Ctrl, until another item has been
    // chosen.
    if (index < 0 || index >= static_cast<int64_t>(items.size()) || index == lastSelectedIndex) return;
    lastSelectedIndex = static_cast<int32_t>(index);
    // Only on the list page does a chosen cell change the marks: Ctrl toggles the item's mark,
    // otherwise it becomes the only marked item. The marks live in the thumbnail browser on both
    // pages.
    if (PageControlFiles->currentWidget() == TabSheetFileList) {
        if (ctrl) {
            thumbBrowser->setSelection(lastSelectedIndex, TThumbBrowser::sfToggle | TThumbBrowser::sfRepaint);
        } else {
            thumbBrowser->selectAll(false);
            thumbBrowser->setSelected(lastSelectedIndex, true);
        }
        DrawGridFileList->repaintCells();
    }
    currentItemFromMarks();
}

void TMainForm::currentItemFromMarks() {
    GlobalLog(LL_INFO, "TMainForm.setCurrItem");
    // With several items marked, the current item and its preview stay as they were.
    if (thumbBrowser->selectedCount() > 1) return;
    const int32_t first = thumbBrowser->firstSelected();
    // An index out of range, such as none marked, makes no item current.
    setCurrItem(first >= 0 && first < static_cast<int32_t>(items.size()) ? items[first] : nullptr);
}

void TMainForm::showFilesPage(QWidget* page) {
    PageControlFiles->setCurrentWidget(page);
    if (page == TabSheetFileList) DrawGridFileList->repaintCells();
    // The files take the keys (End goes to the last file), not the thumbnail size's slider below them.
    if (page == TabSheetThumbnails)
        thumbBrowser->setFocus(Qt::OtherFocusReason);
    else
        DrawGridFileList->setFocus(Qt::OtherFocusReason);
}

// Without a browser (before FormCreate makes it, or after the destructor frees it) nothing counts
// as marked.
bool TMainForm::isMarked(int32_t index) const { return thumbBrowser && thumbBrowser->isSelected(index); }

TSavedAs TMainForm::savedAsOf(int32_t index) const {
    // An index past savedAs counts as whole, as for every item while savedAs is still empty.
    return index >= 0 && static_cast<size_t>(index) < savedAs.size() ? savedAs[static_cast<size_t>(index)]
                                                                      : TSavedAs::whole;
}

TSavedAs TMainForm::savedAsOf(const TVolumeItem* item) const { return savedAsOf(indexOf(item)); }

// A linear search through the list, so each lookup costs up to the number of found files.
int32_t TMainForm::indexOf(const TVolumeItem* item) const {
    const auto at = std::find(items.begin(), items.end(), item);
    return at == items.end() ? -1 : static_cast<int32_t>(at - items.begin());
}

std::string TMainForm::shownName(const TVolumeItem* item) const {
    const int32_t index = indexOf(item);
    // An item not in the list shows its own name, unmarked.
    return index >= 0 ? shownName(index) : item->name;
}

std::string TMainForm::shownName(int32_t index) const { return shownNameParts(index).text; }

TShortenableText TMainForm::shownNameParts(int32_t index) const {
    if (index < 0 || index >= gridItemCount()) return {};
    const std::string& name = items[static_cast<size_t>(index)]->name;
    const char* key = nullptr;
    switch (savedAsOf(index)) {
        case TSavedAs::notSaved:
            key = "main_NotSaved";
            break;
        case TSavedAs::notWhole:
            key = "main_NotWhole";
            break;
        case TSavedAs::damaged:
            key = "main_Damaged";
            break;
        case TSavedAs::whole:
            return {name};
    }
    // The mark's text around the name: a character no text holds stands in the name's place.
    const std::string around = translatef(key, {"\x1F"});
    const size_t at = around.find('\x1F');
    if (at == std::string::npos) return {translatef(key, {name})};
    return {around.substr(0, at) + name + around.substr(at + 1), at, name.size()};
}

int32_t TMainForm::gridItemCount() const { return static_cast<int32_t>(items.size()); }

TShortenableText TMainForm::gridItemName(int32_t index) const { return shownNameParts(index); }

QIcon TMainForm::gridItemIcon(int32_t index) const {
    if (index < 0 || index >= gridItemCount()) return {};
    // The chain is MIME type to the carver's icon name to the index in the picture list. Without a
    // carver the name is empty, and getMimeIconIndex falls back to the photo icon.
    return ImageListFileList.icon(getMimeIconIndex(iconNameOf(items[index]->mime)));
}

int32_t TMainForm::gridColumnWidth() const {
    // The marked names are the longest: the longest name with each mark in use.
    int32_t width = TFileGrid::kDefaultColumnWidth;
    // No item saved short or damaged (including an empty savedAs) means no mark to make room for.
    if (std::all_of(savedAs.begin(), savedAs.end(), [](TSavedAs s) { return s == TSavedAs::whole; })) return width;
    std::string longest;
    for (const TVolumeItem* item : items)
        if (item->name.size() > longest.size()) longest = item->name;
    const std::pair<TSavedAs, const char*> marks[] = {
        {TSavedAs::notWhole, "main_NotWhole"}, {TSavedAs::notSaved, "main_NotSaved"}, {TSavedAs::damaged, "main_Damaged"}};
    for (const auto& [state, key] : marks)
        if (std::find(savedAs.begin(), savedAs.end(), state) != savedAs.end())
            width = std::max(width, DrawGridFileList->cellWidthFor(translatef(key, {longest})));
    return width;
}

bool TMainForm::gridItemMarked(int32_t index) const { return isMarked(index); }

// Every item not saved whole is drawn dimmed, damaged ones included.
bool TMainForm::gridItemDimmed(int32_t index) const { return savedAsOf(index) != TSavedAs::whole; }

namespace {

// The file-type table of the engine's carver; null without a carver.
const TMimeTypes* fileTypesOf(const TRecovery* recovery) {
    // Null when the facade has no raw analyser, or when it is not a TRawAnalyser.
    auto* carver = recovery ? dynamic_cast<TRawAnalyser*>(recovery->rawAnalyser.get()) : nullptr;
    return carver ? &carver->mimeTypes() : nullptr;
}

}  // namespace

std::string TMainForm::iconNameOf(const std::string& mime) const {
    const TMimeTypes* types = fileTypesOf(recovery.get());
    // Lower-cased to match the keys of mimeIconMap, which loadMimeIcons lower-cases too.
    return types ? LowerCaseAscii(types->getIcon(mime)) : std::string();
}

std::string TMainForm::kindOf(const std::string& mime) const {
    const TMimeTypes* types = fileTypesOf(recovery.get());
    return types ? types->getDescription(mime) : std::string();
}

int32_t TMainForm::getMimeIconIndex(const std::string& iconName) const {
    try {
        // A name not in the map gets the photo icon's index.
        if (mimeIconMap.contains(iconName)) return mimeIconMap.get(iconName);
        return mimeIconMap.get("ico_photoicon");
    } catch (const std::exception& e) {
        // Any exception from the map is logged and gives index 0, the first picture loadMimeIcons
        // loaded.
        GlobalLogf(LL_ERROR, "%s aname=%s", {e.what(), iconName});
        return 0;
    }
}
