#pragma once
// TController: one per run of the updater, reached through the program-wide control. Its constructor is the
// run's start-up: the date formats, the command line (each argument under its own guard; errors are told in
// plain message boxes and the run goes on), the update settings into the updater, and the new-release
// question of "-checknewrelease". It fixes the run's mode before any window exists:
//   - update mode: "-update" with an existing install folder and start file (always interactive);
//   - new-release mode: "-checknewrelease" (a window only with "-interactive");
//   - otherwise the run only reads its settings, answers "-help" and the errors, and ends.
// The installed version is that of the "-update" install folder (TUpdateSettings::installedVersion); one that
// is no version text is logged and offers no update.
//
// GUI thread only. Message boxes go through the dialog service of qv_qt.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "updater/update_settings.h"
#include "updater/updater.h"

class TController {
public:
    // Runs the start-up on the command line of CommandLineArgs(); settings: the store to use (none: the
    // program's own files).
    explicit TController(std::unique_ptr<TUpdateSettings> settings = nullptr);
    ~TController();
    TController(const TController&) = delete;
    TController& operator=(const TController&) = delete;

    // Applies what an update package answered in the hand-over file: on its success signal the restart
    // decision, and, when the file's updateID is the product's and the version is a version text, that
    // version as the one installed in the file's productInstallPath (once it is recorded there the file is
    // deleted). True when a hand-over file exists.
    bool ProcessUpdateComFile();
    // "v1.0.2.4 r7664:7665"
    static std::string getProgramVersion();
    // The "-help" text: lines ended by a carriage return each.
    static std::string usageText();

    bool restartProduct = true;
    std::string mode;
    std::unique_ptr<TUpdateSettings> settings;
    bool gui = true;
    bool interactive = false;
    std::unique_ptr<TUpdater> updater;
    int32_t continueWithUpdateEntry = -1;

private:
    void parseCommandLine();
    // Handles the argument at index i; returns the index of the last argument it consumed.
    size_t parseArgument(const std::vector<std::string>& args, size_t i);
    void readSettings();
    void askNewRelease();
};

// The program-wide controller of the run (none before it is made and after it is freed).
extern TController* control;
