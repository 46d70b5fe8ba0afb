#pragma once
// The program body of quvex as an object, so that tests can drive each stage: start() runs everything from
// the foundation's start to the start screen on its first page, exec() the message loop, finish() the end.
//
// start(), in this order: SIGXFSZ ignored (a file-size limit fails the write that reaches it, as the largest
// file a file system takes does, and does not end the program); the single-instance lock "QVAPP" in the
// user's runtime folder (a lock whose owner died is taken over), taken before anything else so that a second
// instance never touches the running one's log file (it writes none); the foundation's modules with the command line; the application title;
// InitGlobalOSVars; InitConfig; the QApplication (one that exists already is used; windows closing never
// ends it by themselves) with the Qt dispatcher, message pump and key query; the application icon; the
// language folder "lang" and the language stored at an earlier start ([lang] locale), with Qt's own texts in
// it; a second instance stops here (below); the splash picture and, when [splash] enable, the splash; the
// engine's kinds (RegisterEngineKinds) and the disk unit (its simulation switches from the command line); the
// windows TMainForm (hidden), TMenuForm, TProgressForm, TLanguageForm; the wait for the splash; at the first
// start the language window, whose choice is stored (and Qt's texts follow it); InitGlobalOSVars again; the
// texts of both windows and the start screen's first page. A second instance shows "other_appalreadyrunning"
// in the stored language and creates no window; start() then returns false.
//
// finish(): FreeConfig; the windows destroyed (the results window frees its engine facade, which waits for
// a running worker, and its disk manager); the update service restored; the Qt hooks removed; the splash
// and the lock released; the QApplication when it was made here; the foundation's modules last, so every
// window can still log and translate while it goes. The destructor finishes what was started.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QApplication;
class QLockFile;
class TQtEventHooks;
class TSplashForm;

class TQuvexStartup {
public:
    // args: the command line, the program path first.
    explicit TQuvexStartup(std::vector<std::string> args);
    ~TQuvexStartup();
    TQuvexStartup(const TQuvexStartup&) = delete;
    TQuvexStartup& operator=(const TQuvexStartup&) = delete;

    // False when another instance runs (or the lock cannot be made): the box was shown, no window exists.
    bool start();
    // The message loop, until the results window closes; its exit code.
    int exec();
    void finish();
    // start, exec, finish; the process's exit code.
    int run();

    TSplashForm* splash() const { return splash_.get(); }
    // The lock file's path.
    static std::string instanceLockPath();

private:
    void createApplication();
    bool lockSingleInstance();
    // The locale of [lang] locale, when one is stored, and Qt's translations for the language in use.
    void takeStoredLanguage();
    // At the first start (no locale stored): the language window; its choice is stored.
    void settleLanguage();

    std::vector<std::string> args_;
    int argc_ = 0;
    std::vector<char*> argv_;
    std::unique_ptr<QApplication> ownApp_;
    std::unique_ptr<TQtEventHooks> hooks_;
    std::unique_ptr<QLockFile> lock_;
    std::unique_ptr<TSplashForm> splash_;
    // QLockFile's error of a lock held by another instance.
    int32_t lockError_ = 0;
    bool started_ = false;
    bool finished_ = false;
};
