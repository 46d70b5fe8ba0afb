/*
 * Checks the dialog service two ways. Against real Qt message boxes, a helper acts on the next
 * modal window by pressing a named button or closing the box. Against ScriptedDialogs, which for
 * as long as it lives is what DialogService() returns, each request is recorded and answered from
 * queued replies. The tests check which modal result a button, the Return key or the close box
 * gives, and that the scripted service is gone once it is destroyed.
 */
#include "frontend/qt/dialog_service.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QTest>
#include <memory>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "tests/support/qt/qt_test_env.h"
#include "tests/support/qt/scripted_dialogs.h"

namespace {

// Clicks the button with this text on the next modal box; closes it with its close box when text is empty.
std::unique_ptr<OnNextModalWindow> pressOnNextBox(const QString& text) {
    return std::make_unique<OnNextModalWindow>([text](QWidget* window) {
        auto* box = qobject_cast<QMessageBox*>(window);
        ASSERT_NE(box, nullptr);
        if (text.isEmpty()) {
            box->close();
            return;
        }
        for (QAbstractButton* b : box->buttons())
            if (b->text() == text) {
                b->click();
                return;
            }
        // When no button has this text, the failure is recorded and the box is rejected so that
        // the modal call returns instead of waiting.
        ADD_FAILURE() << "no button " << text.toStdString();
        box->reject();
    });
}

}  // namespace

TEST(DialogService, QtBoxesAnswerWithTheResultOfTheButtonPressed) {
    // Assigning a new helper to press destroys the one it held, so each helper acts only on the
    // box that follows it.
    auto press = pressOnNextBox("Nein");
    EXPECT_EQ(AskYesNo(nullptr, TMsgDlgType::Warning, "Achtung", "Weiter?", "Ja", "Nein"), mrNo);
    press = pressOnNextBox("Ja");
    EXPECT_EQ(AskYesNo(nullptr, TMsgDlgType::Confirmation, "Achtung", "Weiter?", "Ja", "Nein"), mrYes);
    // The close box means No where there is a No, and OK where OK is the only answer.
    press = pressOnNextBox("");
    EXPECT_EQ(AskYesNo(nullptr, TMsgDlgType::Warning, "t", "q", "Yes", "No"), mrNo);
    press = pressOnNextBox("");
    EXPECT_EQ(DialogService().messageBox(nullptr, {TMsgDlgType::Error, "t", "x", {}}), mrOK);
}

TEST(DialogService, ReturnPressesTheDefaultButton) {
    // A question whose Yes deletes or overwrites defaults to No; others to their first button.
    struct Case {
        TModalResult defaultAnswer;
        int expected;
    } cases[] = {{mrNo, mrNo}, {mrYes, mrYes}, {mrNone, mrYes}};
    for (const Case& c : cases) {
        // A new hook is made in each pass, so each box gets its own Return press.
        OnNextModalWindow pressReturn([](QWidget* window) { QTest::keyClick(window, Qt::Key_Return); });
        EXPECT_EQ(AskYesNo(nullptr, TMsgDlgType::Warning, "Wipe", "Really?", "Yes", "No", c.defaultAnswer), c.expected)
            << c.defaultAnswer;
    }
}

TEST(DialogService, TheScriptedServiceRecordsAndAnswersEveryRequest) {
    {
        ScriptedDialogs dialogs;
        // The free helpers AskYesNo and ShowMessageBox reach this object through DialogService()
        // too.
        EXPECT_EQ(&DialogService(), &dialogs);
        dialogs.answerBox(mrYes);
        // One box answer and one path are queued; the third request, ShowMessageBox, finds no
        // answer and reports an unexpected message box as a nonfatal failure.
        dialogs.answerPath("/tmp/backup.img");
        EXPECT_EQ(AskYesNo(nullptr, TMsgDlgType::Warning, "Wipe", "Really?", "Yes", "No"), mrYes);
        EXPECT_EQ(DialogService().saveFile(nullptr, {"Select backup file name", "", "backup.img", "img", ""}),
                  "/tmp/backup.img");
        EXPECT_NONFATAL_FAILURE(ShowMessageBox(nullptr, TMsgDlgType::Error, "Error", "unanswered"),
                                "unexpected message box: Error: unanswered");
        // Two boxes are recorded, the answered question and the unanswered error; requests() holds
        // the save between them as its second entry.
        ASSERT_EQ(dialogs.boxes().size(), 2u);
        EXPECT_EQ(dialogs.boxes()[0].text, "Really?");
        ASSERT_EQ(dialogs.boxes()[0].buttons.size(), 2u);
        EXPECT_EQ(dialogs.boxes()[0].buttons[1].result, mrNo);
        EXPECT_EQ(dialogs.requests()[1].kind, ScriptedDialogs::Kind::SaveFile);
        EXPECT_EQ(dialogs.requests()[1].dialog.fileName, "backup.img");
    }
    // Once the scope has ended, the service is no longer a ScriptedDialogs.
    EXPECT_EQ(dynamic_cast<ScriptedDialogs*>(&DialogService()), nullptr);
}
