#pragma once
// A dialog service for tests: installed for the lifetime of the object, it records every box and file
// dialog the code under test asks for and answers each from a script of answers given in advance. A request
// for which the script holds no answer fails the test and is answered as cancelled (mrNone, empty path).

#include <deque>
#include <string>
#include <vector>

#include "frontend/qt/dialog_service.h"

class ScriptedDialogs final : public IDialogService {
public:
    enum class Kind { MessageBox, OpenFile, SaveFile, ChooseFolder };
    struct Request {
        Kind kind;
        TMessageBoxRequest box;      // for message boxes
        TFileDialogRequest dialog;   // for file and folder dialogs
        std::string overTitle;       // the title of the window it is shown over (empty without one)
    };

    ScriptedDialogs();
    ~ScriptedDialogs() override;
    ScriptedDialogs(const ScriptedDialogs&) = delete;
    ScriptedDialogs& operator=(const ScriptedDialogs&) = delete;

    // The next message box is answered with this result.
    void answerBox(int result) { boxAnswers_.push_back(result); }
    // The next file or folder dialog is answered with this path ("" = cancelled).
    void answerPath(const std::string& path) { pathAnswers_.push_back(path); }

    const std::vector<Request>& requests() const { return requests_; }
    // The message boxes asked for, in order.
    std::vector<TMessageBoxRequest> boxes() const;
    void clear() { requests_.clear(); }

    int messageBox(QWidget* parent, const TMessageBoxRequest& request) override;
    std::string openFile(QWidget* parent, const TFileDialogRequest& request) override;
    std::string saveFile(QWidget* parent, const TFileDialogRequest& request) override;
    std::string chooseFolder(QWidget* parent, const TFileDialogRequest& request) override;

private:
    std::string nextPath(QWidget* parent, Kind kind, const TFileDialogRequest& request);

    IDialogService* previous_;
    std::deque<int> boxAnswers_;
    std::deque<std::string> pathAnswers_;
    std::vector<Request> requests_;
};
