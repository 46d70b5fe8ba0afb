#pragma once
// The fixture of the start screen's tests: the program's windows over a machine of fake block devices.

#include "frontend/forms/menu_form.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStyleOption>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <gtest/gtest.h>

#include "carving/raw_analyser.h"
#include "disk/bad_block_man.h"
#include "disk/disk_manager.h"
#include "disk/win_disk_manager.h"
#include "engine/recovery.h"
#include "engine/recovery_mounter.h"
#include "foundation/format.h"
#include "foundation/language.h"
#include "foundation/sysutils.h"
#include "frontend/config.h"
#include "frontend/forms/language_form.h"
#include "frontend/forms/main_form.h"
#include "frontend/forms/media_lister.h"
#include "frontend/forms/progress_form.h"
#include "frontend/qt/qt_dispatcher.h"
#include "frontend/qt/qt_translations.h"
#include "platform/clock.h"
#include "platform/native_file.h"
#include "tests/frontend/program_files.h"
#include "tests/support/fake_block_devices.h"
#include "tests/support/fake_clock.h"
#include "tests/support/faulty_drive.h"
#include "tests/support/fs/engine_kinds.h"
#include "tests/support/limited_save_files.h"
#include "tests/support/memory_disk.h"
#include "tests/support/mount_guard.h"
#include "tests/support/program_folder.h"
#include "tests/support/qt/qt_test_env.h"
#include "tests/support/qt/scripted_dialogs.h"
#include "tests/support/sha256.h"
#include "tests/support/test_logger.h"



inline constexpr int64_t MiB = 1 << 20;
using Device = FakeBlockDeviceTree::Device;

// The program's windows over a machine with a fixed drive (two partitions) and a memory card (one
// partition), the real engine kinds, English texts, and settings whose every folder lies in the test's
// program folder. Every box and file dialog is scripted.
class MenuFormTest : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("GVTESTROOT");
        tree.addDevice(Device("sda", 64 * MiB, "8:0").product("ST1000", "ATA"));
        tree.addPartition("sda", "sda1", 1, 1 * MiB, 16 * MiB, "8:1");
        tree.addPartition("sda", "sda2", 2, 17 * MiB, 32 * MiB, "8:2");
        tree.addDevice(Device("sdb", 32 * MiB, "8:16").removable(1).product("Card Reader"));
        tree.addPartition("sdb", "sdb1", 1, 1 * MiB, 30 * MiB, "8:17");
        configure({});

        MainForm = new TMainForm;
        MainForm->diskManager = std::make_unique<TWinDiskManager>(tree.roots());
        MainForm->diskManager->mountProbe = AutomountProbe;
        MenuForm = new TMenuForm;
        ProgressForm = new TProgressForm(MainForm);
        LanguageForm = new TLanguageForm;
        menu = MenuForm;
        menu->updateFormContents();
        menu->ChooseAction();
        // A task button's click ends with the media page's look at the machine: the rows are there to read.
        for (QToolButton* task : {menu->BitBtnRecoverPhotos, menu->BitBtnRecoverAudioVideo, menu->BitBtnRecoverFiles,
                                  menu->BitBtnBackupMedia, menu->BitBtnWipeMedia})
            QObject::connect(task, &QToolButton::clicked, menu, [this] {
                if (settleOnClick) settle();
            });
    }
    void TearDown() override {
        settle();
        delete LanguageForm;
        LanguageForm = nullptr;
        delete ProgressForm;
        ProgressForm = nullptr;
        delete MenuForm;
        MenuForm = nullptr;
        delete MainForm;
        MainForm = nullptr;
        FreeConfig();
    }

    // (Re)starts the configuration with these lines added to the setup file.
    void configure(const std::vector<std::string>& extra) { ConfigureWithDataFolders(folder, extra); }

    // Waits for the media page's look at the machine to end, the window's events handled meanwhile.
    void settle() const {
        for (int i = 0; i < 3000 && menu->listingMedia(); ++i) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_FALSE(menu->listingMedia());
        QCoreApplication::processEvents();  // the list's layout follows its rows
    }
    std::vector<std::string> rows() const {
        settle();
        std::vector<std::string> texts;
        for (int i = 0; i < menu->ListViewMedia->count(); ++i)
            texts.push_back(menu->ListViewMedia->item(i)->text().toStdString());
        return texts;
    }
    int rowOf(const TDisk* disk) const {
        settle();
        for (int i = 0; i < menu->ListViewMedia->count(); ++i)
            if (menu->diskOfRow(i) == disk) return i;
        return -1;
    }
    int lastRow() const {
        settle();
        return menu->ListViewMedia->count() - 1;
    }
    int selectedRow() const {
        const auto selected = menu->ListViewMedia->selectedItems();
        return selected.isEmpty() ? -1 : menu->ListViewMedia->row(selected.first());
    }
    // Chooses the image-file row; its file dialog runs once the list is done with the choice.
    void chooseImageRow() {
        menu->ListViewMedia->setCurrentRow(lastRow());
        QCoreApplication::processEvents();
    }
    // Chooses an image file through the last media row, and waits for a device node's look to return.
    void openImage(const std::string& path) {
        dialogs.answerPath(path);
        chooseImageRow();
        settle();
    }
    // An image file of random bytes.
    std::string makeImage(const std::string& name, int64_t size) {
        std::vector<uint8_t> bytes(static_cast<size_t>(size));
        std::mt19937 random(static_cast<uint32_t>(size));
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
        WriteFileBytes(folder.file(name), bytes);
        return folder.file(name);
    }
    // The index of the first log line that ends with the text; -1 when none does.
    static int lineEndingWith(const ScopedTestLogger& log, const std::string& text) {
        const std::vector<std::string> lines = log.texts();
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].size() >= text.size() && lines[i].compare(lines[i].size() - text.size(), text.size(), text) == 0)
                return static_cast<int>(i);
        return -1;
    }
    TDiskManager& manager() { return *MainForm->diskManager; }

    ScopedProgramFolder folder;
    ScopedPathTemplates templates;
    ScopedEnglishTexts english{folder};
    ScopedEngineKinds kinds;
    TQtEventHooks hooks;
    ScriptedDialogs dialogs;  // a box or dialog nobody expects fails the test
    FakeBlockDeviceTree tree;
    TMenuForm* menu = nullptr;
    bool settleOnClick = true;
};

inline const std::string kImageRow = "Open a disk image file...";

// A memory disk whose writes, and reads from gatedFrom on, wait until the gate opens; waiting tells that a read
// waits.
class GatedDisk : public TMemoryDisk {
public:
    using TMemoryDisk::TMemoryDisk;
    bool writeBlocksImpl(uint32_t count, const void* buffer, int64_t startBlock) override {
        while (!open) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return TMemoryDisk::writeBlocksImpl(count, buffer, startBlock);
    }
    bool readBlocksImpl(uint32_t count, void* buffer, int64_t startBlock) override {
        if (gatedFrom >= 0 && startBlock >= gatedFrom) {
            waiting = !open;
            while (!open) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return TMemoryDisk::readBlocksImpl(count, buffer, startBlock);
    }
    std::atomic<bool> open{false};
    std::atomic<bool> waiting{false};
    int64_t gatedFrom = -1;
};
