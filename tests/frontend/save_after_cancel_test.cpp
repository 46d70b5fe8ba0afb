// The save of what a cancelled search found, as the progress window tells it: its line says that the files found up to
// the Cancel are being saved, how many of them so far, and what pressing Cancel again does; a second Cancel stops the
// save, and the files it did not save stay listed, marked as not saved. A save behind a search that ran to its end
// has no such line.

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

#include "engine/volume_item.h"
#include "foundation/file_unc.h"
#include "foundation/language.h"
#include "tests/frontend/main_form_fixture.h"
#include "tests/support/carving_image.h"
#include "tests/support/fake_clock.h"
#include "tests/support/test_env.h"

namespace {

// A results window that presses Cancel at the search's first event from a percentage on, and once more during the
// save at its first event that says a number of files were saved; it keeps the window's line at every event of the
// save.
class SaveAfterCancelTest : public MainFormTest {
protected:
    class Window : public TMainForm {
    public:
        bool onProgress(double percent) override {
            const bool saving = ProgressForm && ProgressForm->isVisible() &&
                                ProgressForm->Label1->text().toStdString() == translatef("save_Saving", {});
            if (!saving && cancelSearchFrom >= 0 && percent >= cancelSearchFrom && !searchCancelled &&
                ProgressForm && ProgressForm->isVisible()) {
                ProgressForm->BitBtnCancel->click();
                searchCancelled = true;
            }
            const bool result = TMainForm::onProgress(percent);
            if (saving) {
                lines.push_back(ProgressForm->Label2->text().toStdString());
                if (cancelSaveAt >= 0 && !saveCancelled && savedSoFar(lines.back()) >= cancelSaveAt) {
                    ProgressForm->BitBtnCancel->click();
                    saveCancelled = true;
                }
            }
            return result;
        }
        // The files the line says were saved, -1 where it says nothing of them.
        static int savedSoFar(const std::string& line) {
            const size_t at = line.find("Saved so far: ");
            int saved = -1;
            if (at == std::string::npos || std::sscanf(line.c_str() + at, "Saved so far: %d of", &saved) != 1) return -1;
            return saved;
        }
        double cancelSearchFrom = -1;
        int cancelSaveAt = -1;
        bool searchCancelled = false;
        bool saveCancelled = false;
        std::vector<std::string> lines;
    };
    TMainForm* makeMainForm() override { return new Window; }
    TickingClock clock;  // every paced event is due
};

}  // namespace

TEST_F(SaveAfterCancelTest, TheLineSaysWhatIsSavedHowFarAndWhatCancelDoes) {
    RoadImage road = BuildRoadImage();
    const std::string path = folder.file("card.img");
    WriteFileBytes(path, road.image.bytes());
    auto* window = static_cast<Window*>(form);
    form->unattended = true;  // the second run deletes the first one's files without a question

    // Cancelled late in the search, and again once three files are saved.
    window->cancelSearchFrom = 90;
    window->cancelSaveAt = 3;
    dialogs.answerBox(mrOK);
    recoverPhotos(openCard(path));
    ASSERT_TRUE(window->searchCancelled);
    ASSERT_TRUE(window->saveCancelled);
    const int found = static_cast<int>(form->items.size());
    ASSERT_GT(found, 3);
    ASSERT_FALSE(window->lines.empty());
    int last = 0;
    for (const std::string& line : window->lines) {
        SCOPED_TRACE(line);
        const int saved = Window::savedSoFar(line);
        ASSERT_GE(saved, last);
        ASSERT_LE(saved, found);
        last = saved;
        EXPECT_EQ(line.rfind(translatef("save_AfterCancel", {found, saved}), 0), 0u);
        EXPECT_NE(line.find("Press Cancel again to stop saving"), std::string::npos);
    }
    EXPECT_EQ(Window::savedSoFar(window->lines.front()), 0);
    EXPECT_GE(last, 3);
    // Stopped by the second Cancel: what it did not save is listed, marked as not saved.
    ASSERT_EQ(static_cast<int>(form->savedAs.size()), found);
    const auto notSaved = static_cast<int>(std::count(form->savedAs.begin(), form->savedAs.end(), TSavedAs::notSaved));
    EXPECT_GT(notSaved, 0);
    EXPECT_LT(notSaved, found - 2);
    EXPECT_EQ(static_cast<int>(form->items.size()), found);

    // The same card searched to its end: the save's line is its own.
    window->cancelSearchFrom = -1;
    window->cancelSaveAt = -1;
    window->searchCancelled = window->saveCancelled = false;
    window->lines.clear();
    recoverPhotos(openCard(path));
    EXPECT_FALSE(window->lines.empty());
    for (const std::string& line : window->lines) EXPECT_EQ(Window::savedSoFar(line), -1) << line;
}
