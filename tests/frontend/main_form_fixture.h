#pragma once
// The results window with the program's other windows, the real engine kinds and English texts, settings
// whose every folder lies in the test's program folder, scripted boxes and dialogs, and media cards made of
// the committed carving fixtures.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <QLabel>
#include <gtest/gtest.h>

#include "carving/raw_analyser.h"
#include "disk/image_disk.h"
#include "disk/win_disk_manager.h"
#include "engine/recovery.h"
#include "frontend/forms/language_form.h"
#include "frontend/forms/main_form.h"
#include "frontend/forms/menu_form.h"
#include "frontend/forms/progress_form.h"
#include "frontend/qt/qt_dispatcher.h"
#include "tests/frontend/program_files.h"
#include "tests/support/carving_image.h"
#include "tests/support/fake_block_devices.h"
#include "tests/support/fs/engine_kinds.h"
#include "tests/support/program_folder.h"
#include "tests/support/qt/qt_test_env.h"
#include "tests/support/qt/scripted_dialogs.h"
#include "tests/support/test_logger.h"

class MainFormTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitGlobalOSVars(false);  // the program folder of this test
        ConfigureWithDataFolders(folder, settings());
        MainForm = makeMainForm();
        // The start screen lists a machine without media, never the real one.
        MainForm->diskManager = std::make_unique<TWinDiskManager>(tree.roots());
        MenuForm = new TMenuForm;
        ProgressForm = new TProgressForm(MainForm);
        form = MainForm;
        form->UpdateFormContents();
    }
    void TearDown() override {
        delete ProgressForm;
        ProgressForm = nullptr;
        delete MenuForm;
        MenuForm = nullptr;
        delete MainForm;
        MainForm = nullptr;
        FreeConfig();
    }
    virtual TMainForm* makeMainForm() { return new TMainForm; }
    // Extra lines of the setup file.
    virtual std::vector<std::string> settings() const { return {"[appname]", "short=Quillavet", "long=Quillavet"}; }

    // The folder of the runs and of run n.
    std::string recovered() const { return folder.file("data/dwptSessionData/Recovered"); }
    std::string runFolder(int n) const { return recovered() + "/" + std::to_string(n); }

    // A card image: the fixtures one after the other from block 16 (each at a 512-byte boundary, one block of
    // filler between), the file grown (sparse) to at least minSize bytes. Returns its path.
    std::string makeCard(const std::string& name, const std::vector<std::string>& fixtures, uint64_t minSize = 0);
    // Opens the image as the chosen medium (kept by the test).
    TDisk* openCard(const std::string& path);
    // The photo task of the start screen, then the run.
    void recoverPhotos(TDisk* medium);
    // What a run folder holds but the program's mark, by name.
    std::vector<std::string> savedNames(int run) const;
    std::string status(int panel) const { return form->StatusPanels[panel]->text().toStdString(); }

    ScopedTestLogger log{LL_DEBUG};
    ScopedProgramFolder folder;
    ScopedPathTemplates templates;
    ScopedEnglishTexts english{folder, {"unknown", "ico_photoicon", "ico_video", "ico_audio", "ico_image", "tb_save"}};
    ScopedEngineKinds kinds;
    TQtEventHooks hooks;
    FakeBlockDeviceTree tree;
    ScriptedDialogs dialogs;  // a box or dialog nobody expects fails the test
    TMainForm* form = nullptr;
    std::vector<std::unique_ptr<TDisk>> cards;
};
