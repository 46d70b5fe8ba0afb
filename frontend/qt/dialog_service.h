#pragma once
// The dialog service: every message box and every file or folder dialog of a program goes through the one
// installed service, so that tests can answer them by script (tests/support has the scripted double). The
// built-in service shows Qt's own boxes and dialogs, modally, on the GUI thread.
//
// Texts arrive translated; the service translates nothing. Paths go in and come out as native paths; an
// empty result means the user cancelled.

#include <string>
#include <vector>

class QWidget;

enum class TMsgDlgType { Warning, Error, Information, Confirmation };

// The answers, numbered like the modal results of the program's windows.
enum TModalResult : int { mrNone = 0, mrOK = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5, mrYes = 6, mrNo = 7 };

struct TDialogButton {
    TModalResult result;
    std::string text;
};

struct TMessageBoxRequest {
    TMsgDlgType type = TMsgDlgType::Information;
    std::string title;
    std::string text;
    // In the order shown. An empty list shows one OK button.
    std::vector<TDialogButton> buttons;
    // The button that Return presses: the one with this result; mrNone (or a result no button has) means
    // the first.
    TModalResult defaultButton = mrNone;
};

struct TFileDialogRequest {
    std::string title;
    // The folder to start in (empty: the dialog's own choice).
    std::string folder;
    // The proposed file name (save dialogs).
    std::string fileName;
    // Appended to a typed name without extension (save dialogs), without its dot.
    std::string defaultSuffix;
    // Qt's filter text, e.g. "Disk images (*.img *.iso);;All files (*)"; empty for all files.
    std::string filter;
};

class IDialogService {
public:
    virtual ~IDialogService() = default;
    // The result of the button pressed. The close box and Escape answer like the box's No, Cancel or Abort
    // button, or its only button; mrNone when the box went away without an answer.
    virtual int messageBox(QWidget* parent, const TMessageBoxRequest& request) = 0;
    // An existing file to open; empty when cancelled.
    virtual std::string openFile(QWidget* parent, const TFileDialogRequest& request) = 0;
    // A file name to save to (the user confirmed overwriting an existing file); empty when cancelled.
    virtual std::string saveFile(QWidget* parent, const TFileDialogRequest& request) = 0;
    // An existing folder; empty when cancelled.
    virtual std::string chooseFolder(QWidget* parent, const TFileDialogRequest& request) = 0;
};

// The service in use: the installed one, else Qt's.
IDialogService& DialogService();
// Installs a service (nullptr restores Qt's); returns the previous one (nullptr for Qt's). The caller keeps
// ownership. GUI thread only.
IDialogService* SetDialogService(IDialogService* service);

// Shortcuts over the service in use.
// One OK button with the given text ("OK" when empty).
void ShowMessageBox(QWidget* parent, TMsgDlgType type, const std::string& title, const std::string& text,
                    const std::string& okText = std::string());
// Yes and No buttons with the given texts; mrYes, mrNo, or mrNone when closed. defaultAnswer is the button
// that Return presses: a question whose Yes deletes or overwrites something passes mrNo.
int AskYesNo(QWidget* parent, TMsgDlgType type, const std::string& title, const std::string& text,
             const std::string& yesText, const std::string& noText, TModalResult defaultAnswer = mrYes);
