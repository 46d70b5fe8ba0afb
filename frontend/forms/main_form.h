#pragma once
// TMainForm: the results window and the application's main window. It owns the engine facade of the recovery
// runs and the disk manager whose media the start screen lists, and it is the facade's event listener. It
// stays hidden from start-up until a recovery run shows it; closing it ends the program's message loop.
//
// Destruction frees the facade first (which asks a running worker to stop and waits for it, processing
// events meanwhile), then the disk manager, whose disks the facade may still have been reading.
// GUI thread only, except onTranslate (any thread; it only reads the language table).

#include <memory>
#include <string>
#include <vector>

#include <QMainWindow>

#include "engine/recovery_events.h"

class TDisk;
class TDiskManager;
class TRecovery;
class TVolumeItem;

class TMainForm : public QMainWindow, public IRecoveryEventListener {
public:
    explicit TMainForm(QWidget* parent = nullptr);
    ~TMainForm() override;

    // Texts in the current language (at start-up and after every language change).
    void UpdateFormContents();
    // "[appname] long" and "major.minor.build.revision" from [version] (defaults 0), and " - <disk name>"
    // while the engine has a disk.
    std::string getCaptionText() const;

    // The recovery run on `disk` (chosen on the start screen): scan, save, then the results are shown.
    void scanAndRecover();
    // Forgets the last run's found files (the list and what the views show of them) and lets the engine drop
    // its disk, which frees them. Called before the disk manager's list changes (refresh, Wipe Media), since
    // the engine may still be reading a disk of that list.
    void dropFoundItems();

    // IRecoveryEventListener
    bool onProgress(double percent) override;
    void onNotify(int32_t code, const std::string& text) override;
    void onRecoveryThreadFinished(TRecoveryThread* thread) override;
    void onStatusLine(const std::string& text) override;
    int32_t onQuestion(const std::string& text) override;
    void diskListChanged() override;
    void onItemFound(TVolumeItem* item) override;
    void onTranslate(const std::string& key, std::string& text) override;
    void onRecoveryInfoMsg(const std::string& text, int32_t kind) override;
    int32_t onRecoveryDiskFull(const std::string& text, int64_t size) override;
    int32_t onScanPrepared(TRecoveryStatistic* statistic) override;

    std::string resultsFolder;
    int32_t runNumber = 0;
    std::unique_ptr<TDiskManager> diskManager;
    std::unique_ptr<TRecovery> recovery;
    TDisk* disk = nullptr;  // the medium chosen on the start screen; borrowed
    // The last run's found files, in the engine's order; borrowed from the engine's tree of found items.
    std::vector<TVolumeItem*> items;
    bool unattended = false;

protected:
    void closeEvent(QCloseEvent* event) override;
    // Restoring this window restores the progress window too.
    void changeEvent(QEvent* event) override;

private:
    void FormCreate();
};

// The program's results window (null outside the program's run).
extern TMainForm* MainForm;
