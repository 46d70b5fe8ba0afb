/*
 * Implements the dialog service over Qt's message boxes and file dialogs, and the switch between
 * that built-in service and one installed by the caller. messageBox builds a QMessageBox from the
 * request's buttons, gives each answer a Qt button role, runs the box modally and maps the clicked
 * button back to its result. DialogService() returns the installed service when there is one, else
 * the file-level Qt service. ShowMessageBox and AskYesNo only build requests and pass them to
 * whichever service is in use.
 */
#include "frontend/qt/dialog_service.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QString>

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// Confirmation is shown with Qt's question icon. A value outside the four cases falls through to
// NoIcon.
QMessageBox::Icon iconOf(TMsgDlgType type) {
    switch (type) {
        case TMsgDlgType::Warning: return QMessageBox::Warning;
        case TMsgDlgType::Error: return QMessageBox::Critical;
        case TMsgDlgType::Information: return QMessageBox::Information;
        case TMsgDlgType::Confirmation: return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}

// The role decides where Qt places a button and whether Escape and the close box can answer with
// it. Cancel and Abort both reject; Retry, Ignore and any other result become plain action
// buttons.
QMessageBox::ButtonRole roleOf(TModalResult result) {
    switch (result) {
        case mrOK: return QMessageBox::AcceptRole;
        case mrYes: return QMessageBox::YesRole;
        case mrNo: return QMessageBox::NoRole;
        case mrCancel:
        case mrAbort: return QMessageBox::RejectRole;
        default: return QMessageBox::ActionRole;
    }
}

class TQtDialogService final : public IDialogService {
public:
    int messageBox(QWidget* parent, const TMessageBoxRequest& request) override {
        QMessageBox box(iconOf(request.type), qs(request.title), qs(request.text), QMessageBox::NoButton, parent);
        std::vector<TDialogButton> buttons = request.buttons;
        // A request without buttons still gets one OK button, so the box can always be answered.
        if (buttons.empty()) buttons.push_back({mrOK, "OK"});
        std::vector<std::pair<QAbstractButton*, TModalResult>> made;
        QPushButton* defaultButton = nullptr;
        for (const TDialogButton& b : buttons) {
            QPushButton* button = box.addButton(qs(b.text), roleOf(b.result));
            made.emplace_back(button, b.result);
            // The first button is the default unless a later one carries request.defaultButton.
            // mrNone never matches, so it keeps the first. Example: Yes, No with defaultButton
            // mrNo makes No the default.
            if (made.size() == 1 || (b.result == request.defaultButton && request.defaultButton != mrNone))
                defaultButton = button;
        }
        box.setDefaultButton(defaultButton);
        // A single button also answers the close box and Escape.
        if (made.size() == 1) box.setEscapeButton(made.front().first);
        box.exec();
        // The clicked button is matched against the buttons made here. When none matches, the
        // result is mrNone.
        for (const auto& [button, result] : made)
            if (box.clickedButton() == button) return result;
        return mrNone;
    }

    std::string openFile(QWidget* parent, const TFileDialogRequest& request) override {
        return QFileDialog::getOpenFileName(parent, qs(request.title), qs(request.folder), qs(request.filter))
            .toStdString();
    }

    std::string saveFile(QWidget* parent, const TFileDialogRequest& request) override {
        QFileDialog dialog(parent, qs(request.title), qs(request.folder), qs(request.filter));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        if (!request.defaultSuffix.empty()) dialog.setDefaultSuffix(qs(request.defaultSuffix));
        if (!request.fileName.empty()) dialog.selectFile(qs(request.fileName));
        // A rejected dialog, or one accepted with no selection, gives the empty string that
        // callers read as cancelled.
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::string();
        return dialog.selectedFiles().first().toStdString();
    }

    std::string chooseFolder(QWidget* parent, const TFileDialogRequest& request) override {
        return QFileDialog::getExistingDirectory(parent, qs(request.title), qs(request.folder)).toStdString();
    }
};

// The built-in service is a file-level object that lives as long as the program. The installed
// pointer is only borrowed and never deleted here.
TQtDialogService qtService;
IDialogService* installed = nullptr;

}  // namespace

IDialogService& DialogService() { return installed ? *installed : qtService; }

IDialogService* SetDialogService(IDialogService* service) {
    IDialogService* previous = installed;
    installed = service;
    return previous;
}

void ShowMessageBox(QWidget* parent, TMsgDlgType type, const std::string& title, const std::string& text,
                    const std::string& okText) {
    // An empty okText becomes "OK", so the single button is never blank.
    DialogService().messageBox(parent, {type, title, text, {{mrOK, okText.empty() ? std::string("OK") : okText}}});
}

int AskYesNo(QWidget* parent, TMsgDlgType type, const std::string& title, const std::string& text,
             const std::string& yesText, const std::string& noText, TModalResult defaultAnswer) {
    return DialogService().messageBox(parent,
                                      {type, title, text, {{mrYes, yesText}, {mrNo, noText}}, defaultAnswer});
}
