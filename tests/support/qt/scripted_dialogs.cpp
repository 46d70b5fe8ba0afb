/*
 * A test double for the dialog service. While it lives it is installed in place of the previous
 * service, and it records every message box and file dialog request, including the title of the
 * window it was shown over. Each request takes the next queued answer; an empty queue adds a test
 * failure and returns mrNone or "".
 */
#include "tests/support/qt/scripted_dialogs.h"

#include <QWidget>
#include <gtest/gtest.h>

namespace {

std::string titleOver(const QWidget* parent) {
    return parent ? parent->window()->windowTitle().toStdString() : std::string();
}

}  // namespace

// Keeps the service that was installed before, so the destructor can put it back.
ScriptedDialogs::ScriptedDialogs() { previous_ = SetDialogService(this); }

ScriptedDialogs::~ScriptedDialogs() { SetDialogService(previous_); }

std::vector<TMessageBoxRequest> ScriptedDialogs::boxes() const {
    std::vector<TMessageBoxRequest> result;
    for (const Request& r : requests_)
        if (r.kind == Kind::MessageBox) result.push_back(r.box);
    return result;
}

// For example, with answers {a, b} queued, the first box gets a, the second b, and a third fails
// the test.
int ScriptedDialogs::messageBox(QWidget* parent, const TMessageBoxRequest& request) {
    requests_.push_back({Kind::MessageBox, request, {}, titleOver(parent)});
    if (boxAnswers_.empty()) {
        ADD_FAILURE() << "unexpected message box: " << request.title << ": " << request.text;
        return mrNone;
    }
    int answer = boxAnswers_.front();
    boxAnswers_.pop_front();
    return answer;
}

// Shared by the three file dialogs; each request is recorded under its own kind, while all of them
// draw from one answer queue.
std::string ScriptedDialogs::nextPath(QWidget* parent, Kind kind, const TFileDialogRequest& request) {
    requests_.push_back({kind, {}, request, titleOver(parent)});
    if (pathAnswers_.empty()) {
        ADD_FAILURE() << "unexpected file dialog: " << request.title;
        return std::string();
    }
    std::string answer = pathAnswers_.front();
    pathAnswers_.pop_front();
    return answer;
}

std::string ScriptedDialogs::openFile(QWidget* parent, const TFileDialogRequest& request) {
    return nextPath(parent, Kind::OpenFile, request);
}

std::string ScriptedDialogs::saveFile(QWidget* parent, const TFileDialogRequest& request) {
    return nextPath(parent, Kind::SaveFile, request);
}

std::string ScriptedDialogs::chooseFolder(QWidget* parent, const TFileDialogRequest& request) {
    return nextPath(parent, Kind::ChooseFolder, request);
}
