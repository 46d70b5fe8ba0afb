// TMenuForm: the media page. The list mirrors the results window's disk manager, kept current by the media
// lister; every row of a disk carries its TDisk (borrowed), the last row opens an image file.

#include <algorithm>
#include <exception>

#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>

#include "disk/disk.h"
#include "disk/disk_manager.h"
#include "disk/image_disk.h"
#include "foundation/format.h"
#include "foundation/language.h"
#include "foundation/logger.h"
#include "foundation/sysutils.h"
#include "frontend/config.h"
#include "frontend/forms/main_form.h"
#include "frontend/forms/media_lister.h"
#include "frontend/forms/menu_form.h"
#include "frontend/medium_name.h"
#include "frontend/qt/dialog_service.h"
#include "platform/clock.h"
#include "platform/native_file.h"

namespace {

// Icons of ImageListMedia.
enum : int { icoFloppy = 0, icoImageFile = 1, icoHdd = 2, icoCD = 3 };

constexpr int kDiskRole = Qt::UserRole;

QString tx(const char* key) { return QString::fromStdString(translate(key)); }

int iconOfDiskType(int32_t type) {
    switch (type) {
        case dtCD_DVD: return icoCD;
        case dtFixed: return icoHdd;
        default: return icoFloppy;
    }
}

// A media row's text: the medium's whole name and its size ("DISK04 Part00 (FAT) (63.00M)").
std::string rowText(const TDisk* disk, const TDiskManager* list) {
    const auto size = static_cast<uint64_t>(std::max<int64_t>(disk->getSize(), 0));
    return Format("%s (%s)", {WholeMediumName(disk, list), FormatByteSize(size)});
}

// A not-answering row's text (or a row being looked at), from the system's facts.
std::string unansweredText(const TMediaLister::Unanswered& medium) {
    const std::string name = medium.imageFile.empty() ? medium.name : ImageFileMediumName(medium.imageFile);
    return translatef(medium.beingLookedAt ? "drv_BeingLookedAt" : "drv_NotAnswering",
                      {name, FormatByteSize(static_cast<uint64_t>(std::max<int64_t>(medium.size, 0)))});
}

// The device node a disk of the list opens as an image; empty for any other disk.
std::string deviceNodeOf(const TDisk* disk) {
    const auto* image = dynamic_cast<const TImageDisk*>(disk);
    return image && image->isDeviceNode() ? image->getFileName() : std::string();
}

}  // namespace

TDiskManager* TMenuForm::diskManager() const { return MainForm ? MainForm->diskManager.get() : nullptr; }

TDisk* TMenuForm::diskOfRow(int row) const {
    QListWidgetItem* item = ListViewMedia->item(row);
    return item ? reinterpret_cast<TDisk*>(item->data(kDiskRole).value<quintptr>()) : nullptr;
}

void TMenuForm::setMode(int32_t mode) {
    taskMode = mode;
    ChooseMedia();
}

void TMenuForm::ChooseMedia() {
    GlobalLog(LL_INFO, "TMenuForm.ChooseMedia");
    BitBtnStart->setEnabled(false);
    if (!isVisible()) show();
    setHeading(tx("drv_SelectDrive"));
    // The list as it stands shows at once, from its top; the look at the machine's media runs behind it, and no row
    // is framed until it has listed them.
    ListViewMedia->awaitMedia();
    updateDiskList();
    PageControlMenu->setCurrentWidget(TabSheetChooseMedia);
    // The keys act in the list at once: Down moves to the next row, Space chooses the framed one, Return starts it.
    ListViewMedia->setFocus(Qt::OtherFocusReason);
    RefreshDiskList();
}

void TMenuForm::RefreshDiskList() {
    GlobalLog(LL_INFO, "TMenuForm.RefreshDiskList");
    TDiskManager* manager = diskManager();
    if (!manager) return ListViewMedia->mediaListed();
    mediaLister_->list(*manager, true);
    lastLookMs_ = MonotonicMillis();
    mediaTimer_->start();
}

bool TMenuForm::listingMedia() const { return mediaLister_->listing(); }

int TMenuForm::mediaProbesRunning() const { return mediaLister_->probesRunning(); }

void TMenuForm::letGoOf(const std::vector<TDisk*>& disks) {
    const auto holds = [&](const TDisk* disk) {
        for (const TDisk* top : disks) {
            if (top == disk) return true;
            for (int32_t p = 0; p < top->getPartitionCount(); ++p)
                if (top->getPartition(p) == disk) return true;
        }
        return false;
    };
    if (chosenDisk && holds(chosenDisk)) chosenDisk = nullptr;
    // Their rows stand for nothing from now on: a disk made later at the same address is another medium.
    for (int row = 0; row < ListViewMedia->count(); ++row)
        if (const TDisk* disk = diskOfRow(row); disk && holds(disk)) {
            ListViewMedia->item(row)->setData(kDiskRole, QVariant::fromValue(quintptr{0}));
            ListViewMedia->item(row)->setData(TMediaList::kMediumRole, QVariant());
        }
    if (titleMedium_ && holds(titleMedium_)) titleMedium_ = nullptr;
    // The found items and the engine's disk may be of a disk that goes.
    if (MainForm) {
        if (MainForm->disk && holds(MainForm->disk)) MainForm->disk = nullptr;
        MainForm->dropFoundItems();
    }
}

void TMenuForm::mergeMediaList() {
    TDiskManager* manager = diskManager();
    if (!manager || taskUnderWay_) return;
    const bool wasLooking = mediaLister_->looking();
    if (mediaLister_->merge(*manager, [this](const std::vector<TDisk*>& gone) { letGoOf(gone); }))
        updateDiskList(true);
    // The machine's media are listed (or shown as not answering): the list frames its first row.
    if (ListViewMedia->awaitingMedia() && !mediaLister_->listing()) ListViewMedia->mediaListed();
    // The device nodes the user opened whose look returned: the row of the medium in each is chosen (unless the user
    // chose another row meanwhile, or left the page), or a box says why the node could not be opened.
    for (const TMediaLister::Opened& opened : mediaLister_->takeOpened()) {
        if (opened.disk) {
            if (!chosenDisk && PageControlMenu->currentWidget() == TabSheetChooseMedia) selectOpenedImage(opened.disk);
        } else if (!opened.failure.empty()) {
            ShowMessageBox(this, TMsgDlgType::Error, translate("gui_Error"),
                           translatef("drv_ImageNotOpened", {NativePath(opened.node), opened.failure}),
                           translate("gui_OK"));
        }
    }
    if (wasLooking && !mediaLister_->looking() && startPending_) {
        // Start was pressed during the look: it acts on the chosen row only where its disk is still listed.
        startPending_ = false;
        if (chosenDisk) BitBtnStartClick();
    }
}

void TMenuForm::pollMedia() {
    const bool pageShows = isVisible() && PageControlMenu->currentWidget() == TabSheetChooseMedia;
    // Hidden, or on the task page with nothing to come: the next visit looks again.
    if (!isVisible() || (!pageShows && !mediaLister_->listing())) {
        mediaTimer_->stop();
        return;
    }
    if (taskUnderWay_) return;
    mergeMediaList();
    // While the page shows, a card put in or pulled out shows without a key.
    if (pageShows && !mediaLister_->looking() && MonotonicMillis() - lastLookMs_ >= 2000) {
        if (TDiskManager* manager = diskManager()) mediaLister_->list(*manager, false);
        lastLookMs_ = MonotonicMillis();
    }
}

void TMenuForm::updateDiskList(bool keepChoice) {
    GlobalLog(LL_INFO, "TMenuForm.updateDiskList");
    const TConfig* config = GetConfig();
    const bool showFixed = showFixedDisks || (config && config->read("media", "showFixed", false));
    const TMediaList::Sight sight = ListViewMedia->sight();
    ListViewMedia->setUpdatesEnabled(false);
    ListViewMedia->clear();
    // Each row names its medium, so that a rebuild finds it again: the medium the lister knows it by (the same for a
    // medium that did not answer and its disk once it does), else its disk.
    auto addRow = [&](const std::string& text, TDisk* disk, int icon, const std::string& medium = {}) {
        auto* item = new QListWidgetItem(ImageListMedia.icon(icon), QString::fromStdString(text));
        item->setData(kDiskRole, QVariant::fromValue(reinterpret_cast<quintptr>(disk)));
        const std::string known = medium.empty() ? mediaLister_->mediumOf(disk) : medium;
        item->setData(TMediaList::kMediumRole,
                      !known.empty() ? QString::fromStdString(known)
                                     : QString("disk:%1").arg(reinterpret_cast<quintptr>(disk), 0, 16));
        ListViewMedia->addItem(item);
    };
    // The machine's media that do not answer follow its listed media; the images' come after the images, but for a
    // listed device node that the user opens again, which shows in its disk's place.
    std::vector<TMediaLister::Unanswered> unanswered = mediaLister_->unanswered();
    bool machineDone = false;
    auto addUnanswered = [&](bool images) {
        for (const TMediaLister::Unanswered& medium : unanswered) {
            if (medium.imageFile.empty() == images || (medium.diskType == dtFixed && !showFixed)) continue;
            addRow(unansweredText(medium), nullptr, images ? icoImageFile : iconOfDiskType(medium.diskType),
                   medium.medium);
        }
    };
    auto addReopened = [&](const TDisk* disk) {
        const std::string node = deviceNodeOf(disk);
        const auto row = std::find_if(unanswered.begin(), unanswered.end(), [&](const TMediaLister::Unanswered& m) {
            return !node.empty() && m.imageFile == node;
        });
        if (row == unanswered.end()) return false;
        addRow(unansweredText(*row), nullptr, icoImageFile, row->medium);
        unanswered.erase(row);
        return true;
    };
    if (TDiskManager* manager = diskManager()) {
        for (int32_t i = 0; i < manager->getDiskCount(); ++i) {
            TDisk* disk = manager->getDisk(i);
            if (!disk) continue;
            if (!machineDone && !mediaLister_->holdsMedium(disk)) {
                addUnanswered(false);
                machineDone = true;
            }
            if ((disk->getDiskType() == dtFixed && !showFixed) || addReopened(disk)) continue;
            const int icon = iconOfDiskType(disk->getDiskType());
            addRow(rowText(disk, manager), disk, icon);
            for (int32_t p = 0; p < disk->getPartitionCount(); ++p)
                if (TDisk* partition = disk->getPartition(p)) addRow(rowText(partition, manager), partition, icon);
        }
    }
    if (!machineDone) addUnanswered(false);
    addUnanswered(true);
    addRow(translate("drv_MediaImageFile"), nullptr, icoImageFile);
    ListViewMedia->item(ListViewMedia->count() - 1)->setData(TMediaList::kMediumRole, QString("image file"));
    if (keepChoice) {
        // The rows stand where the user saw them, framed and chosen as they were, by their media (media_list.h).
        const int chosen = ListViewMedia->restoreSight(sight);
        chosenDisk = diskOfRow(chosen);
    } else {
        // New rows: no row is chosen until the user picks one. The list shows its top, the frame on the first row
        // once the machine's media are listed, so that the keys act from a row the user sees.
        chosenDisk = nullptr;
        ListViewMedia->frameFirstRow();
    }
    ListViewMedia->setUpdatesEnabled(true);
    BitBtnStart->setEnabled(chosenDisk != nullptr);
}

void TMenuForm::updateDiskListTexts() {
    // The rows of media that do not answer are made of texts alone.
    if (!mediaLister_->unanswered().empty()) return updateDiskList(true);
    for (int row = 0; row < ListViewMedia->count(); ++row) {
        if (const TDisk* disk = diskOfRow(row))
            ListViewMedia->item(row)->setText(QString::fromStdString(rowText(disk, diskManager())));
        else if (row == ListViewMedia->count() - 1)
            ListViewMedia->item(row)->setText(tx("drv_MediaImageFile"));
    }
}

void TMenuForm::ListViewMediaSelectItem() {
    const QList<QListWidgetItem*> selected = ListViewMedia->selectedItems();
    if (selected.isEmpty()) return;  // acts only when a row becomes selected
    const int row = ListViewMedia->row(selected.first());
    chosenDisk = diskOfRow(row);
    if (chosenDisk) GlobalLogf(LL_INFO, "selected: %s", {chosenDisk->getName()});

    // A click (or the program) choosing the image-file row opens its file dialog; the keys that pass over it only
    // choose it (Return or Space then open the dialog).
    if (row == ListViewMedia->count() - 1 && !ListViewMedia->choosingByKey()) queueImageDialog();
    BitBtnStart->setEnabled(chosenDisk != nullptr);
}

void TMenuForm::queueImageDialog() {
    // The file dialog of the image-file row opens once the list has finished with the key or click that chose
    // the row: run from inside it, the list would go on to select the row again after a cancelled dialog and
    // open the dialog a second time.
    if (unattended || imageDialogQueued_) return;
    imageDialogQueued_ = true;
    QTimer::singleShot(0, this, &TMenuForm::chooseImageFile);
}

void TMenuForm::ListViewMediaKeyAction(int row, bool returnKey) {
    GlobalLogf(LL_INFO, "TMenuForm.ListViewMediaKeyAction row=%d %s", {row, returnKey ? "Return" : "Space"});
    if (row == ListViewMedia->count() - 1) {
        ListViewMedia->chooseFramedRow();
        queueImageDialog();
    } else if (returnKey && ListViewMedia->item(row)->isSelected() && BitBtnStart->isEnabled()) {
        // Only the row the user chose: while Start is grey (the frame on a row nobody chose), Return does nothing,
        // so that no task, a wipe least of all, is one key from a row the user did not choose.
        BitBtnStartClick();
    }
}

void TMenuForm::chooseImageFile() {
    imageDialogQueued_ = false;
    // Only while the image-file row is still the chosen one.
    const QList<QListWidgetItem*> selected = ListViewMedia->selectedItems();
    if (selected.isEmpty() || ListViewMedia->row(selected.first()) != ListViewMedia->count() - 1) return;
    TFileDialogRequest request;
    request.title = translate("drv_ChooseImageFile");
    request.filter = translate("drv_ImageFiles") + " (*.img *.ima *.iso *.bin *.dmg *.vmdk *.raw *.dd);;" +
                     translate("gui_AllFiles") + " (*)";
    const std::string path = DialogService().openFile(this, request);
    TDiskManager* manager = diskManager();
    if (!path.empty()) GlobalLogf(LL_INFO, "selected: %s", {path});
    if (path.empty()) {
        // Nothing chosen; the row can be clicked again, and the keys go on from its frame.
        ListViewMedia->clearSelection();
    } else if (manager && mediaLister_->open(*manager, path)) {
        // A device node: opened and read in the background, as the list's looks read the machine's media, its row
        // shown as being looked at meanwhile; mergeMediaList takes the answer.
        updateDiskList();
        mediaTimer_->start();
    } else {
        // An image file: opened here.
        std::string failure;
        TDisk* image = manager ? manager->addImageDisk(path, true, true, &failure) : nullptr;
        if (manager && !image) {
            // Nothing was listed (the file is missing, or the user may not read it): the row can be
            // clicked again for another file.
            ListViewMedia->clearSelection();
            ShowMessageBox(this, TMsgDlgType::Error, translate("gui_Error"),
                           translatef("drv_ImageNotOpened", {NativePath(path), failure}), translate("gui_OK"));
        } else {
            if (std::find(openedImages_.begin(), openedImages_.end(), path) == openedImages_.end())
                openedImages_.push_back(path);
            updateDiskList();
            selectOpenedImage(image);  // runs the selection handler for the image's row
        }
    }
    BitBtnStart->setEnabled(chosenDisk != nullptr);
}

void TMenuForm::selectOpenedImage(TDisk* image) {
    if (!image) return;
    // The image is the last disk of the list, unless it was listed already: then it is found where it is.
    TDisk* target = image->getPartitionCount() > 0 ? image->getPartition(image->getPartitionCount() - 1) : image;
    for (int row = 0; row < ListViewMedia->count() - 1; ++row)
        if (diskOfRow(row) == target) {
            ListViewMedia->setCurrentRow(row);
            return;
        }
}

void TMenuForm::ListViewMediaDblClick() {
    GlobalLog(LL_INFO, "TMenuForm.ListViewMediaDblClick");
    if (BitBtnStart->isEnabled()) BitBtnStartClick();
}
