// The recovery run of the results window from the start screen's Start to the files shown: folders, scan,
// names, save, and the messages of the run's failures.

#include <atomic>
#include <chrono>
#include <thread>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include <QEvent>
#include <QImage>
#include <QPixmap>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

#include "disk/image_disk.h"
#include "disk/partition.h"
#include "engine/params.h"
#include "engine/recovery.h"
#include "engine/volume_item.h"
#include "foundation/exceptions.h"
#include "foundation/file_unc.h"
#include "foundation/format.h"
#include "foundation/language.h"
#include "foundation/sysutils.h"
#include "platform/native_file.h"
#include "frontend/forms/preview_image.h"
#include "frontend/medium_name.h"
#include "frontend/session_folders.h"
#include "frontend/thumbs/thumb_browser.h"
#include "tests/frontend/main_form_fixture.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_volumes.h"
#include "tests/support/faulty_drive.h"
#include "tests/support/win_disk_of.h"
#include "tests/support/limited_save_files.h"
#include "tests/support/memory_disk.h"
#include "tests/support/recording_launcher.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;

const char* const kSmallPhotos[] = {"jpeg/jfif.jpg", "jpeg/progressive.jpg"};

std::vector<std::string> texts(const std::vector<TMessageBoxRequest>& boxes) {
    std::vector<std::string> out;
    for (const TMessageBoxRequest& box : boxes) out.push_back(box.title + ": " + box.text);
    return out;
}

// What Open does on the run's file at the index (made current first), with a launcher that starts nothing: the boxes
// it showed (answered OK; one is expected where `box`) and the programs it asked to start.
struct Opened {
    std::vector<std::string> boxes;
    std::vector<std::vector<std::string>> programs;
};
Opened openFile(TMainForm* form, ScriptedDialogs& dialogs, int32_t index, bool box) {
    form->DrawGridFileList->setCurrentCell(0, index);
    EXPECT_EQ(form->currItem, form->items.at(static_cast<size_t>(index)));
    RecordingLauncher launcher;
    dialogs.clear();
    if (box) dialogs.answerBox(mrOK);
    form->ActionOpen->trigger();
    return {texts(dialogs.boxes()), launcher.calls};
}

// The properties of an item of the photo runs below: a JPEG of that name and size.
std::string photoProperties(const std::string& name, const std::string& size) {
    return "Name:          " + name + "\r\nSize:          " + size +
           "\r\nType:          image/jpeg\r\nKind:          JPEG image\r\n";
}

// The colour of the preview pane at its edge (inside it the picture and the note lie).
QColor previewPaneColour(TMainForm* form) { return form->Panel1->grab().toImage().pixelColor(1, 1); }

}  // namespace

TEST_F(MainFormTest, APhotoRunSavesEveryFoundFileUnderItsIndexInFolderZero) {
    RoadImage road = BuildRoadImage();
    const std::string path = folder.file("card.img");
    WriteFileBytes(path, road.image.bytes());
    recoverPhotos(openCard(path));

    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(dialogs.requests().size(), 0u);
    EXPECT_EQ(NativePath(form->getDestPath()), runFolder(0));
    EXPECT_EQ(previewPaneColour(form), QColor(Qt::black));  // the pictures show on black
    const std::vector<TVolumeItem*> engineOrder = form->recovery->getRootItem()->getItemList(false, true);
    ASSERT_GE(engineOrder.size(), 10u);
    EXPECT_EQ(form->items, engineOrder);
    std::vector<std::string> names;
    const std::vector<uint8_t>& image = road.image.bytes();
    for (size_t i = 0; i < form->items.size(); ++i) {
        TVolumeItem* item = form->items[i];
        SCOPED_TRACE(item->name);
        EXPECT_EQ(item->mime.rfind("image/", 0), 0u);
        EXPECT_EQ(item->name, Format("%.5d.", {static_cast<int64_t>(i)}) + item->name.substr(6));
        names.push_back(item->name);
        const std::vector<uint8_t> saved = ReadFileBytes(runFolder(0) + "/" + item->name);
        ASSERT_EQ(static_cast<int64_t>(saved.size()), item->getSize());
        const size_t from = static_cast<size_t>(item->getFirstDataBlock()) * 512;
        ASSERT_LE(from + saved.size(), image.size());
        EXPECT_TRUE(std::equal(saved.begin(), saved.end(), image.begin() + static_cast<std::ptrdiff_t>(from)));
    }
    // The card's first photo is the Canon JPEG.
    EXPECT_EQ(names.front(), "00000.jpg");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(savedNames(0), names);

    // The results: the first file is marked and current, the counts in the status bar.
    EXPECT_EQ(form->thumbBrowser->thumbCount(), static_cast<int32_t>(form->items.size()));
    EXPECT_TRUE(form->thumbBrowser->isSelected(0));
    EXPECT_EQ(form->thumbBrowser->selectedCount(), 1);
    EXPECT_EQ(form->currItem, form->items[0]);
    EXPECT_EQ(status(1), "Files found: " + std::to_string(form->items.size()));
    EXPECT_EQ(status(0), "Failed reads in this run: 0");
    // The save's last status line named the last file it wrote, as a native path.
    EXPECT_EQ(ProgressForm->Label2->text().toStdString(), runFolder(0) + "/" + form->items.back()->name);
    EXPECT_EQ(form->windowTitle().toStdString(), "Quillavet 0.0.0.0 - " + form->disk->getName());
    const TFileGridModel* grid = form->DrawGridFileList->gridModel();
    EXPECT_GE(int64_t{grid->rows()} * grid->columns(), static_cast<int64_t>(form->items.size()));
    EXPECT_EQ(grid->itemAt(0, 0), 0);

    // The log names the folders and files as the windows show them, never with mixed delimiters.
    EXPECT_TRUE(log.contains("destdir=" + recovered()));
    EXPECT_TRUE(log.contains("file: " + runFolder(0) + "/00000.jpg"));
    for (const std::string& line : log.texts()) {
        if (line.find("qvtest-") == std::string::npos) continue;  // not a path of this test
        EXPECT_EQ(line.find('\\'), std::string::npos) << line;
    }
}

// Two earlier runs' session folders among the user's own things. In the results folder: a note, a folder of
// keepers and one named like a year, each holding a file with a numbered name, and a copy of a session folder
// under another number. In the first session folder: a photo the user renamed, a note, links and a folder with
// numbered names. The question covers the program's files alone: Yes deletes only them, and the second session
// folder, which they leave empty.
TEST_F(MainFormTest, ASecondRunOffersToDeleteOnlyTheFilesEarlierRunsSaved) {
    const std::string card = makeCard("card.img", {kSmallPhotos[0], kSmallPhotos[1]});
    const std::string kept = folder.file("kept.txt");
    WriteFileBytes(kept, std::string("not ours"));
    ForceDirectoriesUNC(folder.file("keptdir"));
    WriteFileBytes(folder.file("keptdir/inside.txt"), std::string("not ours either"));
    const std::vector<std::string> twoPhotos = {"00000.jpg", "00001.jpg"};
    const std::vector<std::string> usersInRunZero = {"00002.jpg", "00003", "00004", "holiday.jpg", "my note.txt"};
    const std::vector<std::string> usersInResults = {"note.txt", "keepers/00000.jpg", "2023/00001.jpg",
                                                     "7/00000.jpg", "7/00001.jpg"};

    struct Case {
        const char* name;
        bool unattended;
        int answer;       // mrNone: no question expected
        int expectedRun;  // the lowest number whose folder is left
        bool deleted;
    };
    const Case cases[] = {
        {"Yes", false, mrYes, 1, true},
        {"No", false, mrNo, 2, false},
        {"unattended", true, mrNone, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(recovered());
        dialogs.clear();
        form->unattended = false;
        recoverPhotos(openCard(card));
        ASSERT_TRUE(dialogs.boxes().empty());  // nothing to ask about yet
        dialogs.answerBox(mrNo);
        recoverPhotos(openCard(card));
        ASSERT_EQ(dialogs.boxes().size(), 1u);
        ASSERT_EQ(savedNames(1), twoPhotos);

        fs::rename(runFolder(0) + "/00001.jpg", runFolder(0) + "/holiday.jpg");
        WriteFileBytes(runFolder(0) + "/my note.txt", std::string("mine"));
        fs::create_symlink(kept, runFolder(0) + "/00002.jpg");
        fs::create_symlink(folder.file("keptdir"), runFolder(0) + "/00003");
        ForceDirectoriesUNC(runFolder(0) + "/00004");
        WriteFileBytes(runFolder(0) + "/00004/00000.jpg", std::string("mine"));
        fs::copy(runFolder(1), recovered() + "/7", fs::copy_options::recursive);
        for (const std::string& name : usersInResults) {
            ForceDirectoriesUNC(ExtractFilePath(recovered() + "/" + name));
            if (!fs::exists(recovered() + "/" + name)) WriteFileBytes(recovered() + "/" + name, std::string("mine"));
        }
        dialogs.clear();

        form->unattended = c.unattended;
        if (c.answer != mrNone) dialogs.answerBox(c.answer);
        recoverPhotos(openCard(card));
        const std::vector<TMessageBoxRequest> boxes = dialogs.boxes();
        if (c.answer == mrNone) {
            EXPECT_TRUE(boxes.empty());
        } else {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].title, "Warning");
            EXPECT_NE(boxes[0].text.find(recovered() + "/"), std::string::npos) << boxes[0].text;
            EXPECT_NE(boxes[0].text.find("Quillavet"), std::string::npos) << boxes[0].text;
            EXPECT_EQ(boxes[0].defaultButton, mrNo);  // Return keeps the files
        }
        // The second session folder went whole (its number is free again) or stayed whole.
        EXPECT_EQ(form->runNumber, c.expectedRun);
        EXPECT_EQ(savedNames(c.expectedRun), twoPhotos);
        if (!c.deleted) EXPECT_EQ(savedNames(1), twoPhotos);
        // Of the first, the photo the program saved went; all that is the user's stayed.
        std::vector<std::string> runZero = usersInRunZero;
        if (!c.deleted) runZero.insert(runZero.begin(), "00000.jpg");
        EXPECT_EQ(savedNames(0), runZero);
        EXPECT_TRUE(fs::exists(runFolder(0) + "/00004/00000.jpg"));
        for (const std::string& name : usersInResults) EXPECT_TRUE(fs::exists(recovered() + "/" + name)) << name;
        // What the links pointed to is never touched.
        EXPECT_EQ(ReadFileText(kept), "not ours");
        EXPECT_EQ(ReadFileText(folder.file("keptdir/inside.txt")), "not ours either");
    }
}

// Nothing of the program's is left: a session folder whose photos the user renamed or deleted, a numbered
// folder made before the program marked its folders, and the user's own folder named like a year. No question
// is asked, nothing is touched, and the run takes the next free number.
TEST_F(MainFormTest, NoQuestionIsAskedWhenNoneOfTheProgramsFilesIsLeft) {
    const std::string card = makeCard("card.img", {kSmallPhotos[0], kSmallPhotos[1]});
    recoverPhotos(openCard(card));
    fs::rename(runFolder(0) + "/00000.jpg", runFolder(0) + "/best.jpg");
    fs::remove(runFolder(0) + "/00001.jpg");
    for (const std::string& name : {std::string("1/00000.jpg"), std::string("2023/00001.jpg")}) {
        ForceDirectoriesUNC(ExtractFilePath(recovered() + "/" + name));
        WriteFileBytes(recovered() + "/" + name, std::string("not the program's"));
    }

    recoverPhotos(openCard(card));
    EXPECT_TRUE(dialogs.boxes().empty());
    EXPECT_EQ(form->runNumber, 2);
    EXPECT_EQ(savedNames(0), std::vector<std::string>{"best.jpg"});
    EXPECT_EQ(savedNames(1), std::vector<std::string>{"00000.jpg"});
    EXPECT_TRUE(fs::exists(recovered() + "/2023/00001.jpg"));
}

TEST_F(MainFormTest, AMediumLargerThanTheFreeSpaceAsksForAnotherFolderAndCancelledScansStillSave) {
    uint64_t total = 0;
    uint64_t available = 0;
    GetDiskFreeSpaceUNC(folder.path(), total, available);
    ASSERT_GT(total, 0u);
    // A sparse image: three photos at its start, then nothing but holes beyond the free space.
    const uint64_t size = (available + (uint64_t{1} << 30)) / 512 * 512;
    const std::string card = makeCard("big.img", {"jpeg/jfif.jpg", "jpeg/progressive.jpg", "jpeg/nikon_exif.jpg"}, size);

    dialogs.answerBox(mrYes);                  // choose another folder...
    dialogs.answerPath(folder.file("other"));  // ...whose Recovered does not exist yet: 0 bytes free
    dialogs.answerBox(mrNo);                   // go on anyway
    dialogs.answerBox(mrOK);                   // the search was cancelled
    // Cancel once, as soon as the status bar counts a found file.
    QTimer cancel;
    bool clicked = false;
    QObject::connect(&cancel, &QTimer::timeout, [&] {
        if (!clicked && ProgressForm->isVisible() && !status(1).empty() && ProgressForm->BitBtnCancel->isEnabled()) {
            ProgressForm->BitBtnCancel->click();
            clicked = true;
        }
    });
    cancel.start(10);
    recoverPhotos(openCard(card));
    cancel.stop();

    const std::vector<TMessageBoxRequest> boxes = dialogs.boxes();
    ASSERT_EQ(boxes.size(), 3u) << testing::PrintToString(texts(boxes));
    EXPECT_EQ(boxes[0].text,
              "The folder\r\n" + recovered() + "/\r\nmay not have enough free space for everything that could be "
              "recovered from \"Image file (big.img)\".\r\n\r\nDo you want to choose another folder?");
    EXPECT_NE(boxes[1].text.find(folder.file("other/Recovered/")), std::string::npos) << boxes[1].text;
    EXPECT_EQ(boxes[2].text, translatef("main_ScanCancelled", {static_cast<int32_t>(form->items.size()),
                                                               folder.file("other/Recovered/0/"), "Image file (big.img)"}));
    EXPECT_EQ(NativePath(form->resultsFolder), folder.file("other/Recovered"));
    EXPECT_TRUE(log.contains("-------------- scan finished -------------"));

    // The scan stopped long before the end of the medium, and what it had found was saved.
    ASSERT_FALSE(form->items.empty());
    EXPECT_LE(form->items.size(), 3u);
    for (TVolumeItem* item : form->items) EXPECT_TRUE(FileExistsUNC(folder.file("other/Recovered/0/" + item->name)));
    EXPECT_EQ(form->currItem, form->items[0]);
}

// The progress window hands each press of Cancel to the engine once, and Cancel can be pressed again: a scan stops
// its walk at the first press and still reads what lists the files it found, and a second press stops that too.
TEST_F(MainFormTest, EachPressOfCancelIsHandedOverOnceAndCancelCanBePressedAgain) {
    ProgressForm->show();
    EXPECT_TRUE(form->onProgress(10));
    ProgressForm->BitBtnCancel->click();
    EXPECT_FALSE(form->onProgress(20));
    EXPECT_TRUE(ProgressForm->BitBtnCancel->isEnabled());
    EXPECT_TRUE(form->onProgress(30));
    ProgressForm->BitBtnCancel->click();
    EXPECT_FALSE(form->onProgress(40));
    EXPECT_TRUE(form->onProgress(50));
    ProgressForm->hide();
}

TEST_F(MainFormTest, ARunThatFindsNothingSaysSoAndShowsAnEmptyGrid) {
    dialogs.answerBox(mrOK);
    recoverPhotos(openCard(makeCard("empty.img", {})));
    ASSERT_EQ(dialogs.boxes().size(), 1u);
    EXPECT_EQ(dialogs.boxes()[0].title, "Information");
    EXPECT_EQ(dialogs.boxes()[0].text,
              "The search is complete, but no files were found on the medium \"Image file (empty.img)\".");
    EXPECT_TRUE(form->items.empty());
    EXPECT_EQ(form->DrawGridFileList->gridModel()->rows(), 0);
    EXPECT_EQ(form->DrawGridFileList->gridModel()->columns(), 0);
    EXPECT_EQ(form->thumbBrowser->thumbCount(), 0);
    EXPECT_EQ(form->currItem, nullptr);
    // The empty window shows a blank pane in its own colours, not a black one.
    EXPECT_EQ(previewPaneColour(form), form->palette().color(QPalette::Window));
    EXPECT_NE(previewPaneColour(form), QColor(Qt::black));
    // The save ran all the same, over nothing, into a folder of its own, which goes with the run.
    EXPECT_TRUE(log.contains("------------- save finished --------------"));
    EXPECT_FALSE(DirectoryExistsUNC(runFolder(0)));
}

// When a run ends, its session folder goes if it holds nothing but the program's mark: after a run that found
// nothing, and after one whose medium could not be opened. One that holds anything else stays: the files the
// run saved, or a file of the user's that came in while the run went on.
TEST_F(MainFormTest, ASessionFolderHoldingNothingButItsMarkIsRemovedWhenTheRunEnds) {
    const std::string photos = makeCard("photos.img", {kSmallPhotos[0], kSmallPhotos[1]});
    const std::string empty = makeCard("empty.img", {});
    struct Case {
        const char* name;
        std::string card;  // empty: a medium that cannot be opened
        bool usersFile;    // a file of the user's comes into the folder during the scan
        std::vector<std::string> left;  // what the folder holds afterwards but the mark; none: it is gone
    };
    const std::vector<std::string> none;
    const Case cases[] = {
        {"nothing found", empty, false, none},
        {"the medium cannot be opened", "", false, none},
        {"files saved", photos, false, {"00000.jpg", "00001.jpg"}},
        {"nothing found, a file of the user's came in", empty, true, {"mine.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(recovered());
        dialogs.clear();
        // The progress window shows while the run goes on, its folder made.
        OnEvent drop(QEvent::Show, [&] { WriteFileBytes(runFolder(0) + "/mine.txt", std::string("mine")); });
        if (c.usersFile) ProgressForm->installEventFilter(&drop);
        TDisk* medium = nullptr;
        if (c.card.empty()) {
            auto card = std::make_unique<TMemoryDisk>(64);
            card->failOpen(true, true);
            cards.push_back(std::move(card));
            medium = cards.back().get();
        } else {
            medium = openCard(c.card);
        }
        if (c.left.empty() || c.usersFile) dialogs.answerBox(mrOK);  // no files: said so
        recoverPhotos(medium);
        ProgressForm->removeEventFilter(&drop);
        EXPECT_EQ(form->runNumber, 0);
        if (c.left.empty()) {
            EXPECT_FALSE(fs::exists(runFolder(0)));
        } else {
            EXPECT_TRUE(fs::exists(runFolder(0) + "/" + kSessionMark));
            EXPECT_EQ(savedNames(0), c.left);
        }
    }
}

// A run lets go of its medium when it ends, a card reader's drive and an image file opened from the list alike:
// nothing of the program holds it open afterwards, while the found files stay listed. The next run of the same
// medium opens it again and finds the same files.
TEST_F(MainFormTest, TheMediumIsClosedWhenTheRunEndsAndOpenedAgainByTheNextRun) {
    const std::string card = makeCard("card.img", {kSmallPhotos[0], kSmallPhotos[1]});
    tree.addDevice(FakeBlockDeviceTree::Device("sdb", 1 << 20, "8:16").removable(1).product("Card Reader"));
    tree.writeNode("sdb", 0, ReadFileBytes(card));
    // The media page lists the drive.
    MenuForm->BitBtnRecoverPhotos->click();
    ASSERT_TRUE(ProcessEventsUntil([] { return !MenuForm->listingMedia(); }, 10000));
    ASSERT_EQ(form->diskManager->getDiskCount(), 1);
    TDisk* drive = form->diskManager->getDisk(0);
    TDisk* image = form->diskManager->addImageDisk(card, true, true);
    ASSERT_NE(image, nullptr);
    const struct {
        const char* name;
        TDisk* medium;
        std::string path;
    } cases[] = {{"card reader", drive, tree.nodePath("sdb")}, {"image file", image, card}};
    form->unattended = true;  // the second run deletes the first one's files without asking
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DescriptorsOpenOn(c.path), 0);
        for (int run = 0; run < 2; ++run) {
            SCOPED_TRACE(run);
            recoverPhotos(c.medium);
            EXPECT_TRUE(dialogs.boxes().empty());
            ASSERT_EQ(form->items.size(), 2u);
            EXPECT_EQ(form->recovery->getRootItem()->getItemList(false, true), form->items);
            EXPECT_EQ(savedNames(form->runNumber), (std::vector<std::string>{"00000.jpg", "00001.jpg"}));
            EXPECT_EQ(DescriptorsOpenOn(c.path), 0);
        }
    }
    // Every run's visit to the media page listed the machine anew, and so does another: the drive keeps its disk, the
    // image stays, and both run again.
    MenuForm->BitBtnRecoverPhotos->click();
    ASSERT_TRUE(ProcessEventsUntil([] { return !MenuForm->listingMedia(); }, 10000));
    EXPECT_EQ(form->diskManager->getDiskCount(), 2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(form->diskManager->getDisk(c.medium == drive ? 0 : 1), c.medium);
        recoverPhotos(c.medium);
        EXPECT_TRUE(dialogs.boxes().empty());
        EXPECT_EQ(form->items.size(), 2u);
    }
}

// The box names the medium as its media row does: a partition of a listed card with the card's name.
TEST_F(MainFormTest, AMediumThatCannotBeReadAtAllEndsWithAnErrorNotWithNoFiles) {
    TickingClock clock;  // the waits for a medium that has read nothing pass at once
    struct Case {
        const char* name;
        bool openFails;     // the medium cannot even be opened
        bool readsFail;     // every read of it fails
        const char* text;   // the start of the one box, with the medium's name
        bool scanned;
    } cases[] = {
        {"every read fails (a card removed after it was listed)", false, true,
         "Nothing could be read from the medium \"%s\": every read failed (", true},
        {"the medium cannot be opened", true, false,
         "The medium \"%s\" could not be opened, so it was not searched.", false},
    };
    // Each on a card, then on a partition of a listed card.
    for (size_t run = 0; run < 2 * std::size(cases); ++run) {
        const Case& c = cases[run % std::size(cases)];
        const bool partition = run >= std::size(cases);
        SCOPED_TRACE(c.name);
        SCOPED_TRACE(partition ? "a partition of a listed card" : "a card");
        log.sink().clear();
        dialogs.clear();
        fs::remove_all(recovered());
        auto card = std::make_unique<TMemoryDisk>(4096);
        card->setName("Card");
        card->setDevicePath("/dev/card" + std::to_string(run));  // a disk of its own in the list
        if (c.readsFail) card->failBlocks(0, 4095);
        if (c.openFails) card->failOpen(true, true);
        TDisk* medium = card.get();
        if (partition) {
            std::unique_ptr<TDisk> own = std::make_unique<TPartition>("Part00", card.get(), 64, 4095);
            ASSERT_TRUE(card->addPartition(own));
            medium = card->getPartition(0);
            std::unique_ptr<TDisk> listed = std::move(card);
            ASSERT_TRUE(form->diskManager->addDisk(listed));
        } else {
            cards.push_back(std::move(card));  // kept while the engine may hold it
        }
        dialogs.answerBox(mrOK);
        recoverPhotos(medium);
        const std::vector<TMessageBoxRequest> boxes = dialogs.boxes();
        ASSERT_EQ(boxes.size(), 1u) << ::testing::PrintToString(texts(boxes));
        EXPECT_EQ(boxes[0].type, TMsgDlgType::Error);
        EXPECT_EQ(boxes[0].text.rfind(Format(c.text, {partition ? "Card Part00" : "Card"}), 0), 0u) << boxes[0].text;
        EXPECT_EQ(log.contains("-------------- scan finished -------------"), c.scanned);
        EXPECT_TRUE(form->items.empty());
        EXPECT_TRUE(form->isVisible());
        if (c.readsFail) {
            // One count of the medium's failed reads, in the message and in the status bar.
            const int64_t failed = medium->getReadErrorCount();
            EXPECT_GT(failed, 0);
            EXPECT_NE(boxes[0].text.find("(failed reads: " + std::to_string(failed) + ")"), std::string::npos)
                << boxes[0].text;
            EXPECT_EQ(status(0), "Failed reads in this run: " + std::to_string(failed));
        }
    }
}

// A card that stops answering during the search (pulled from its reader, or dead): the search ends there by itself,
// and one box says so, with the count of files it had found. Nothing is saved (nothing more can be read), so the box
// names no folder and none is left behind; the files found are listed, marked as not saved. The window names no
// folder under them and Folder stays grey; Open, Properties and the thumbnail of each file say it was not saved, and
// nothing is handed to a program.
TEST_F(MainFormTest, AMediumThatStopsAnsweringEndsTheSearchWithOneBoxThatNamesNoFolder) {
    TickingClock clock;  // the waits before the medium is taken for gone pass at once
    const std::string path = makeCard("card.img", {kSmallPhotos[0], kSmallPhotos[1]}, 2 << 20);
    auto card = std::make_unique<TMemoryDisk>(ReadFileBytes(path));
    card->setName("Card");
    card->goAwayAt(1 << 11);  // 1 MiB in, well behind both photos
    TMemoryDisk* medium = card.get();
    cards.push_back(std::move(card));
    dialogs.answerBox(mrOK);
    recoverPhotos(medium);

    EXPECT_TRUE(medium->isMediumGone());
    ASSERT_EQ(form->items.size(), 2u);
    const std::vector<TMessageBoxRequest> boxes = dialogs.boxes();
    ASSERT_EQ(boxes.size(), 1u) << ::testing::PrintToString(texts(boxes));
    EXPECT_EQ(boxes[0].type, TMsgDlgType::Error);
    EXPECT_EQ(boxes[0].text, translatef("main_MediumGone", {"Card", 2}));
    EXPECT_EQ(boxes[0].text.find(recovered()), std::string::npos);
    EXPECT_FALSE(fs::exists(runFolder(0)));
    EXPECT_EQ(form->savedAs, (std::vector<TSavedAs>{TSavedAs::notSaved, TSavedAs::notSaved}));
    // The reads stopped where the medium went.
    EXPECT_LE(medium->calls().failedReads, 3);

    EXPECT_FALSE(form->LabelDestFolder->isVisibleTo(form));
    EXPECT_FALSE(form->ActionPath->isEnabled());
    {
        RecordingLauncher launcher;
        form->ActionPath->trigger();
        EXPECT_TRUE(launcher.calls.empty());
    }
    const QImage notSaved = NotSavedPicture("Not saved");
    ASSERT_FALSE(notSaved == NotSavedPicture("")) << "the picture shows no words";
    for (int32_t i = 0; i < 2; ++i) {
        const std::string name = Format("%.5d.jpg", {i});
        SCOPED_TRACE(name);
        const Opened opened = openFile(form, dialogs, i, true);
        EXPECT_EQ(opened.boxes, std::vector<std::string>{"Information: The file " + name + " was not saved, so there "
                                                         "is nothing to open. The message shown after the save tells why."});
        EXPECT_TRUE(opened.programs.empty());
        EXPECT_EQ(form->propertiesText(form->items[i]), photoProperties(name + " (not saved)", "not saved"));
        QImage thumbnail;
        form->onGetThumbnail(i, thumbnail);
        EXPECT_TRUE(thumbnail == notSaved) << "the thumbnail does not say that the file was not saved";
    }
}

// Two searches in a row of a card whose drive fails the reads of an area between its photos, through the drive's row
// and through the image row of its node (which is read as a drive is). The drive is read with direct I/O, so that one
// read of the program is one read of the drive: the status bar counts the failed reads of each run, from 0, as the
// drive failed them, not a sum over the runs nor the requests that failed.
TEST_F(MainFormTest, TheStatusBarCountsThisRunsFailedReadsAsTheDriveFailedThem) {
    QV_REQUIRE_FUSE();
    const std::string card = makeCard("card.img", {kSmallPhotos[0], kSmallPhotos[1]}, 4 << 20);
    ScopedFaultyDrive drive(card, folder.file("fuse"),
                            {.bad = {{4000, 64}}, .loopDirectIo = ScopedLoopDevice::Options::DirectIo::On});
    ASSERT_TRUE(drive.ok()) << drive.error();
    tree.addDevice(FakeBlockDeviceTree::Device("sdc", 4 << 20, "8:32").removable(1).product("Card").noNode());
    ASSERT_EQ(::symlink(drive.device().c_str(), tree.nodePath("sdc").c_str()), 0);
    cards.push_back(WinDiskOf(tree, "sdc"));
    ASSERT_NE(cards.back(), nullptr);
    TDisk* image = form->diskManager->addImageDisk(drive.device(), true, true);
    ASSERT_NE(image, nullptr);
    const struct {
        const char* name;
        TDisk* medium;
    } rows[] = {{"the drive's row", cards.back().get()}, {"the image row of its node", image}};
    form->unattended = true;  // no question about the files of the first run
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        for (int run = 0; run < 2; ++run) {
            SCOPED_TRACE(run);
            const uint64_t before = drive.stats().failed;
            recoverPhotos(row.medium);
            const uint64_t failed = drive.stats().failed - before;
            if (run == 0) EXPECT_GT(failed, 0u);
            EXPECT_EQ(status(0), "Failed reads in this run: " + std::to_string(failed));
            EXPECT_EQ(form->items.size(), 2u);
        }
    }
    form->dropFoundItems();
    cards.clear();
}

// A search opens and reads its medium off the window's thread, which goes on handling its events meanwhile: a medium
// that answers slowly holds no window.
TEST_F(MainFormTest, ASearchNeitherOpensNorReadsItsMediumOnTheWindowsThread) {
    class SlowOpeningDisk : public TMemoryDisk {
    public:
        using TMemoryDisk::TMemoryDisk;
        bool openImpl(bool forWrite) override {
            onWindowsThread += QThread::currentThread() == qApp->thread();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            return TMemoryDisk::openImpl(forWrite);
        }
        bool readBlocksImpl(uint32_t count, void* buffer, int64_t startBlock) override {
            onWindowsThread += QThread::currentThread() == qApp->thread();
            return TMemoryDisk::readBlocksImpl(count, buffer, startBlock);
        }
        std::atomic<int> onWindowsThread{0};
    };
    SlowOpeningDisk disk(4 << 20 >> 9);
    disk.setName("slow");
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(20);
    dialogs.answerBox(mrOK);  // nothing found
    recoverPhotos(&disk);
    EXPECT_GT(disk.calls().openImpl, 0);
    EXPECT_GT(disk.calls().reads, 0);
    EXPECT_EQ(disk.onWindowsThread.load(), 0);
    EXPECT_GE(ticks, 5) << "the window's events waited for the open";
    form->dropFoundItems();  // the engine lets go of the disk before it goes
}

// A results window that presses Cancel at the scan's first progress event after the start, or from a percentage of the
// medium on (the clock ticks, so every paced event is due).
class CancelAtOnceTest : public MainFormTest {
protected:
    class Window : public TMainForm {
    public:
        bool onProgress(double percent) override {
            if (!pressed && percent >= cancelFrom && ProgressForm && ProgressForm->isVisible()) {
                if (byEscape)
                    QTest::keyClick(ProgressForm, Qt::Key_Escape);
                else
                    ProgressForm->BitBtnCancel->click();
                pressed = true;
            }
            return TMainForm::onProgress(percent);
        }
        bool pressed = false;
        bool byEscape = false;  // Escape, the keyboard's Cancel, rather than the button
        double cancelFrom = 0;
    };
    TMainForm* makeMainForm() override { return new Window; }
    TickingClock clock;
};

// A search cancelled after it passed an unreadable area: one box, a warning, says that the search was cancelled and
// names each file not saved whole or saved with zeros in place of sectors the medium could not give, once, with what
// befell it: a photo saved whole but for a sector, and the long photo whose end the cancel left unsearched, which
// holds zeros too (16 sectors inside it fail).
TEST_F(CancelAtOnceTest, ACancelledSearchOverAnUnreadableAreaNamesEachDamagedFileOnceInItsOneBox) {
    constexpr int64_t kFirstBlock = 16;
    constexpr int64_t kLongBlock = 2048;
    constexpr int64_t kBlocks = 32768;  // 16 MiB
    const std::vector<uint8_t> first = ReadCarvingFixture("jpeg/canon_exif.jpg");
    // Without its end: the end search that runs on behind the cancel stops at the PNG behind it (an end of an image
    // behind that), so the photo ends where the search stopped.
    std::vector<uint8_t> longPhoto = JpegWithLongScan(first, 3 << 20);
    longPhoto.resize(longPhoto.size() - 2);
    const size_t behind = (kLongBlock + 1) * 512 + longPhoto.size() / 512 * 512;
    TestImage image(0, RoadImage::kFiller);
    image.put(kFirstBlock * 512, first).put(kLongBlock * 512, longPhoto);
    image.put(behind, ReadCarvingFixture("images/small.png")).put(behind + 5 * 512 + 100, "\xFF\xD9");
    image.pad(512, kBlocks * 512);
    auto card = std::make_unique<TMemoryDisk>(image.bytes());
    card->setName("Card");
    card->failBlocks(kFirstBlock + 40, kFirstBlock + 40);       // in the first photo's scan data
    card->failBlocks(kLongBlock + 1100, kLongBlock + 1115);     // in the long one's
    // Well past the area, a MiB before the long photo's end.
    static_cast<Window*>(form)->cancelFrom = 100.0 * (kLongBlock + 4096) / kBlocks;
    cards.push_back(std::move(card));
    dialogs.answerBox(mrOK);
    recoverPhotos(cards.back().get());

    ASSERT_EQ(form->items.size(), 2u);
    EXPECT_EQ(form->savedAs, (std::vector<TSavedAs>{TSavedAs::damaged, TSavedAs::notWhole}));
    const std::vector<uint8_t> cut = ReadFileBytes(runFolder(0) + "/00001.jpg");
    ASSERT_GT(cut.size(), size_t{(1100 + 16) * 512});
    ASSERT_LT(cut.size(), longPhoto.size());
    EXPECT_EQ(cut[1100 * 512], 0);
    const std::vector<TMessageBoxRequest> boxes = dialogs.boxes();
    ASSERT_EQ(boxes.size(), 1u) << ::testing::PrintToString(texts(boxes));
    EXPECT_EQ(boxes[0].type, TMsgDlgType::Warning);
    EXPECT_EQ(boxes[0].title, "Warning");
    const std::string folder = runFolder(0) + "/";
    EXPECT_EQ(boxes[0].text, translatef("main_ScanCancelledDamaged",
                                        {2, folder, 2,
                                         folder + "00000.jpg (may be damaged)\r\n" + folder +
                                             "00001.jpg (not whole, may be damaged)",
                                         "Card"}));
    for (const char* name : {"00000.jpg", "00001.jpg"})
        EXPECT_EQ(boxes[0].text.find(name), boxes[0].text.rfind(name)) << name << " named more than once";
}

// A search cancelled before it found anything saved nothing, and its folder is gone again: the box says how many
// files were found and names no folder (a search that saved files names the folder that holds them).
TEST_F(CancelAtOnceTest, ACancelledSearchThatSavedNothingNamesNoFolder) {
    const std::string path = makeCard("empty.img", {}, 4 << 20);
    for (const bool escape : {false, true}) {
        SCOPED_TRACE(escape ? "Escape" : "Cancel button");
        auto* window = static_cast<Window*>(form);
        window->pressed = false;
        window->byEscape = escape;
        dialogs.clear();
        dialogs.answerBox(mrOK);
        recoverPhotos(openCard(path));

        ASSERT_TRUE(window->pressed);
        EXPECT_TRUE(form->items.empty());
        const std::vector<TMessageBoxRequest> boxes = dialogs.boxes();
        ASSERT_EQ(boxes.size(), 1u) << ::testing::PrintToString(texts(boxes));
        EXPECT_EQ(boxes[0].type, TMsgDlgType::Information);
        EXPECT_EQ(boxes[0].text, translatef("main_ScanCancelledNothingSaved", {0, "Image file (empty.img)"}));
        EXPECT_EQ(boxes[0].text.find(recovered()), std::string::npos);
        EXPECT_FALSE(fs::exists(runFolder(0)));
    }
}

// An image file whose reads of a run of blocks fail, as a damaged card's copy read through a failing reader would.
class FailingImageDisk : public TImageDisk {
public:
    FailingImageDisk(const std::string& fileName, int64_t failFrom, int64_t failTo)
        : TImageDisk(fileName), failFrom_(failFrom), failTo_(failTo) {}
    bool readBlocksImpl(uint32_t count, void* buffer, int64_t startBlock) override {
        if (!touchesFailing(startBlock, count)) return TImageDisk::readBlocksImpl(count, buffer, startBlock);
        addReadErrors(1);
        return false;
    }
    std::optional<bool> readAgain(int64_t block) override {
        if (touchesFailing(block, 1)) return false;
        std::vector<uint8_t> one(static_cast<size_t>(getBlockSize()));
        return TImageDisk::readBlocksImpl(1, one.data(), block);
    }

private:
    bool touchesFailing(int64_t start, uint32_t count) const {
        return failFrom_ >= 0 && start <= failTo_ && start + static_cast<int64_t>(count) > failFrom_;
    }
    int64_t failFrom_;
    int64_t failTo_;
};

// The boxes that end a search name the medium searched as its row of the media list does, whatever the search came
// to: nothing found, or cancelled (nothing saved; every file saved whole; a file saved in part; files saved in part
// or with zeros in place of sectors that could not be read). Each on a partition of a listed card, named with its
// card, and on one of two listed image files of one name, named with its folder.
TEST_F(CancelAtOnceTest, TheBoxesThatEndASearchNameTheWholeMedium) {
    constexpr int64_t kBlocks = 8192;      // 4 MiB
    constexpr int64_t kLongBlock = 2048;   // where the photo of the runs that save one in part begins
    constexpr int64_t kPartitionStart = 64;
    const std::vector<uint8_t> first = ReadCarvingFixture("jpeg/canon_exif.jpg");
    // Without its end, as in the search cancelled over an unreadable area above.
    std::vector<uint8_t> longPhoto = JpegWithLongScan(first, 1 << 20);
    longPhoto.resize(longPhoto.size() - 2);
    const size_t behind = (kLongBlock + 1) * 512 + longPhoto.size() / 512 * 512;
    enum class Content { Empty, TwoPhotos, LongPhoto };
    struct Case {
        const char* what;
        Content content;
        bool damaged;       // 16 sectors inside the long photo fail
        double cancelFrom;  // above 100: nobody cancels
        const char* key;
    };
    const Case cases[] = {
        {"nothing found", Content::Empty, false, 1000, "main_ScanCompletedNoFiles"},
        {"cancelled before anything was saved", Content::Empty, false, 0, "main_ScanCancelledNothingSaved"},
        {"cancelled with every file saved whole", Content::TwoPhotos, false, 50, "main_ScanCancelled"},
        {"cancelled with a file saved in part", Content::LongPhoto, false, 100.0 * (kLongBlock + 1536) / kBlocks,
         "main_ScanCancelledNotWhole"},
        {"cancelled over an unreadable area", Content::LongPhoto, true, 100.0 * (kLongBlock + 1536) / kBlocks,
         "main_ScanCancelledDamaged"},
    };
    auto* window = static_cast<Window*>(form);
    fs::create_directories(folder.file("a"));
    fs::create_directories(folder.file("b"));
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestImage image(0, RoadImage::kFiller);
        if (c.content == Content::TwoPhotos)
            image.put(17 * 512, ReadCarvingFixture(kSmallPhotos[0])).put(40 * 512, ReadCarvingFixture(kSmallPhotos[1]));
        if (c.content == Content::LongPhoto)
            image.put(kLongBlock * 512, longPhoto)
                .put(behind, ReadCarvingFixture("images/small.png"))
                .put(behind + 5 * 512 + 100, "\xFF\xD9");
        image.pad(512, kBlocks * 512);
        const int64_t failFrom = c.damaged ? kLongBlock + 1100 : -1;
        const int64_t failTo = kLongBlock + 1115;
        for (const bool partition : {true, false}) {
            SCOPED_TRACE(partition ? "a partition of a listed card" : "an image file of a name another one has");
            fs::remove_all(recovered());
            dialogs.clear();
            window->pressed = false;
            window->cancelFrom = c.cancelFrom;
            TDisk* medium = nullptr;
            std::string name;
            if (partition) {
                std::vector<uint8_t> bytes(static_cast<size_t>(kPartitionStart) * 512, 0);
                bytes.insert(bytes.end(), image.bytes().begin(), image.bytes().end());
                auto card = std::make_unique<TMemoryDisk>(bytes);
                card->setName("Card");
                card->setDevicePath("/dev/card" + std::to_string(n));  // a disk of its own in the list
                if (c.damaged) card->failBlocks(kPartitionStart + failFrom, kPartitionStart + failTo);
                std::unique_ptr<TDisk> own =
                    std::make_unique<TPartition>("Part00", card.get(), kPartitionStart, kPartitionStart + kBlocks - 1);
                ASSERT_TRUE(card->addPartition(own));
                medium = card->getPartition(0);
                std::unique_ptr<TDisk> listed = std::move(card);
                ASSERT_TRUE(form->diskManager->addDisk(listed));
                name = "Card Part00";
            } else {
                const std::string file = "card" + std::to_string(n) + ".img";
                WriteFileBytes(folder.file("a/" + file), image.bytes());
                WriteFileBytes(folder.file("b/" + file), std::vector<uint8_t>(64 * 512, 0x5A));
                std::unique_ptr<TDisk> chosen = std::make_unique<FailingImageDisk>(folder.file("a/" + file), failFrom, failTo);
                std::unique_ptr<TDisk> other = std::make_unique<TImageDisk>(folder.file("b/" + file));
                medium = chosen.get();
                ASSERT_TRUE(form->diskManager->addDisk(chosen));
                ASSERT_TRUE(form->diskManager->addDisk(other));
                name = "Image file (" + file + " in " + folder.file("a") + ")";
            }
            ++n;
            dialogs.answerBox(mrOK);
            recoverPhotos(medium);

            const std::vector<TMessageBoxRequest> boxes = dialogs.boxes();
            ASSERT_EQ(boxes.size(), 1u) << ::testing::PrintToString(texts(boxes));
            EXPECT_NE(boxes[0].text.find("\"" + name + "\""), std::string::npos) << boxes[0].text;
            const auto found = static_cast<int32_t>(form->items.size());
            const std::string run = runFolder(0) + "/";
            std::string expected;
            switch (c.content) {
                case Content::Empty:
                    expected = c.cancelFrom > 100 ? translatef(c.key, {"Quillavet", name}) : translatef(c.key, {0, name});
                    break;
                case Content::TwoPhotos:
                    EXPECT_EQ(found, 2);
                    expected = translatef(c.key, {found, run, name});
                    break;
                case Content::LongPhoto:
                    ASSERT_EQ(found, 1);
                    expected = translatef(c.key, {1, run, 1,
                                                  run + (c.damaged ? "00000.jpg (not whole, may be damaged)" : "00000.jpg"),
                                                  name});
                    break;
            }
            EXPECT_EQ(boxes[0].text, expected);
            form->dropFoundItems();
        }
    }
}

// A results window whose found-file event fails: the scan counts the error and goes on.
class FailingListenerTest : public MainFormTest {
protected:
    class Window : public TMainForm {
    public:
        void onItemFound(TVolumeItem*) override { throw EFatalError("the listener failed"); }
    };
    TMainForm* makeMainForm() override { return new Window; }
};

TEST_F(FailingListenerTest, AnErrorInsideTheScanIsReportedAfterTheSave) {
    dialogs.answerBox(mrOK);
    recoverPhotos(openCard(makeCard("card.img", {kSmallPhotos[0], kSmallPhotos[1]})));
    EXPECT_GT(form->recovery->fatalErrorCounter.load(), 0u);
    EXPECT_EQ(texts(dialogs.boxes()),
              std::vector<std::string>{"Error: Errors occurred while the medium was read. Some files may be missing "
                                       "or damaged; please check the log file."});
}

TEST_F(MainFormTest, ASaveThatFailsOrIsCutShortByTheDestinationIsReported) {
    const std::string card = makeCard("card.img", {kSmallPhotos[0], kSmallPhotos[1]});
    struct Case {
        const char* name;
        uint64_t capacity;
        int cutWrites;
        std::string start;  // of the box's text
    };
    const Case cases[] = {
        // The destination fills up: the engine's full-disk question is answered with "no room made".
        {"full", 3000, 0, "The folder\r\n"},
        // A file is written short although there is room.
        {"short write", uint64_t{1} << 30, 1, "Files processed in "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LimitedSaveFiles files(c.capacity);
        files.cutNextWrites(c.cutWrites);
        dialogs.clear();
        dialogs.answerBox(mrOK);
        form->unattended = true;
        recoverPhotos(openCard(card));
        const std::vector<TMessageBoxRequest> boxes = dialogs.boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].title, "Error");
        EXPECT_EQ(boxes[0].text.rfind(c.start, 0), 0u) << boxes[0].text;
        // The folder it names is a native path.
        EXPECT_NE(boxes[0].text.find(runFolder(0)), std::string::npos) << boxes[0].text;
        EXPECT_EQ(boxes[0].text.find('\\'), std::string::npos) << boxes[0].text;
    }
}

// The destination holds the first photo and 1000 bytes of the second: the save stops there, nobody having
// cancelled it. One box names the folder, the files saved (1 of 3) and not saved (1), and the file cut with the
// bytes it holds; nothing says "cancelled". The results mark the cut file as not whole and the one never reached
// as not saved, in the grid, on the thumbnail page, in the preview's note, in its properties and when it is opened.
// The folder, which holds the saved files, is named under them and Folder shows it.
TEST_F(MainFormTest, AFullDestinationStopsTheSaveAndTheResultsMarkWhatWasNotSaved) {
    const std::string card = makeCard("card.img", {kSmallPhotos[0], kSmallPhotos[1], kSmallPhotos[0]});
    const auto first = static_cast<int64_t>(ReadCarvingFixture(kSmallPhotos[0]).size());
    const auto second = static_cast<int64_t>(ReadCarvingFixture(kSmallPhotos[1]).size());
    LimitedSaveFiles files(static_cast<uint64_t>(first + 1000));
    form->unattended = true;
    dialogs.answerBox(mrOK);
    recoverPhotos(openCard(card));

    const std::vector<TMessageBoxRequest> boxes = dialogs.boxes();
    ASSERT_EQ(boxes.size(), 1u) << ::testing::PrintToString(texts(boxes));
    EXPECT_EQ(boxes[0].type, TMsgDlgType::Error);
    EXPECT_EQ(boxes[0].text, translatef("save_DestinationFull", {runFolder(0) + "/", 1, 3, 1, "00001.jpg", "1000",
                                                                  std::to_string(second)}));
    EXPECT_EQ(boxes[0].text.find("cancel"), std::string::npos);
    // Counts of one read right.
    EXPECT_NE(boxes[0].text.find("\r\n\r\nFiles found: 3\r\nSaved whole: 1\r\nNot saved: 1\r\n"), std::string::npos)
        << boxes[0].text;
    EXPECT_EQ(savedNames(0), (std::vector<std::string>{"00000.jpg", "00001.jpg"}));
    EXPECT_EQ(fs::file_size(runFolder(0) + "/00001.jpg"), 1000u);

    ASSERT_EQ(form->items.size(), 3u);
    EXPECT_EQ(form->savedAs, (std::vector<TSavedAs>{TSavedAs::whole, TSavedAs::notWhole, TSavedAs::notSaved}));
    const std::vector<std::string> shown = {"00000.jpg", "00001.jpg (not whole)", "00002.jpg (not saved)"};
    TFileGridModel* grid = form->DrawGridFileList->gridModel();
    ASSERT_GE(grid->rows(), 3);
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(grid->data(grid->index(i, 0), Qt::DisplayRole).toString().toStdString(), shown[i]);
        TShortenableText caption;
        form->onGetCaption(i, caption);
        EXPECT_EQ(caption.text, shown[i]);
        // Where the caption does not fit, the name gives way and the mark stays whole.
        EXPECT_EQ(caption.text.substr(caption.from, caption.length), form->items[i]->name);
    }
    // The file never written has nothing to show and says so; nothing tries to open it.
    form->DrawGridFileList->setCurrentCell(0, 2);
    EXPECT_EQ(form->currItem, form->items[2]);
    EXPECT_EQ(form->LabelNote1->text().toStdString(), translate("main_label_NotSaved"));
    EXPECT_FALSE(log.contains("file=" + runFolder(0) + "/00002.jpg"));
    QImage none;
    form->onGetThumbnail(2, none);
    EXPECT_TRUE(none == NotSavedPicture("Not saved")) << "the thumbnail does not say that the file was not saved";
    form->DrawGridFileList->setCurrentCell(0, 1);
    EXPECT_EQ(form->LabelNote1->text().toStdString(), translate("main_label_NotWhole"));

    EXPECT_TRUE(form->LabelDestFolder->isVisibleTo(form));
    EXPECT_EQ(form->LabelDestFolder->text().toStdString(), "The recovered files are in the folder " + runFolder(0));
    EXPECT_TRUE(form->ActionPath->isEnabled());
    const struct {
        int32_t index;
        std::string properties;
        bool opened;
    } perFile[] = {
        {0, photoProperties("00000.jpg", FormatByteSize(static_cast<uint64_t>(first))), true},
        {1, photoProperties("00001.jpg (not whole)", FormatByteSize(static_cast<uint64_t>(second))), true},
        {2, photoProperties("00002.jpg (not saved)", "not saved"), false},
    };
    for (const auto& file : perFile) {
        SCOPED_TRACE(file.index);
        EXPECT_EQ(form->propertiesText(form->items[file.index]), file.properties);
        const Opened opened = openFile(form, dialogs, file.index, !file.opened);
        EXPECT_EQ(opened.boxes.size(), file.opened ? 0u : 1u);
        ASSERT_EQ(opened.programs.size(), file.opened ? 1u : 0u);
        if (file.opened) EXPECT_EQ(opened.programs[0].back(), runFolder(0) + Format("/%.5d.jpg", {file.index}));
    }
}

// A results window that presses Cancel as soon as the scan reports its first found file (a photo, completed when
// the scan meets the next one's header); the clock ticks, so the scan's next progress check hears it.
class CancelAtFirstFileTest : public MainFormTest {
protected:
    class Window : public TMainForm {
    public:
        void onItemFound(TVolumeItem* item) override {
            TMainForm::onItemFound(item);
            if (!pressed && ProgressForm && ProgressForm->isVisible()) ProgressForm->BitBtnCancel->click();
            pressed = true;
        }
        bool pressed = false;
        bool byEscape = false;  // Escape, the keyboard's Cancel, rather than the button
    };
    TMainForm* makeMainForm() override { return new Window; }
    TickingClock clock;
};

// Cancel in the scan while a photo is being carved (it begins in the block where the scan stops): the results
// say that the search was cancelled and how many files it found. A whole photo is completed by its own end,
// found past the stop, and saved whole. A photo cut inside its scan data, whose end search runs on behind a PNG
// the scan never saw, ends where the search stopped: saved so far, and marked as not whole, and named in the one
// box of the cancel (no error box: the user asked for the cancel).
TEST_F(CancelAtFirstFileTest, ACancelledSearchSaysSoAndKeepsThePhotoItWasCarvingWholeWhereItsEndIsFound) {
    const std::vector<uint8_t> first = ReadCarvingFixture(kSmallPhotos[0]);
    const std::vector<uint8_t> photo = ReadCarvingFixture("jpeg/canon_exif.jpg");
    const std::vector<uint8_t> cutPhoto(photo.begin(), photo.begin() + 20000);
    constexpr size_t kBlock = 512;
    for (const bool cut : {false, true}) {
        SCOPED_TRACE(cut ? "photo cut inside its scan data" : "whole photo");
        fs::remove_all(recovered());
        dialogs.clear();
        static_cast<Window*>(form)->pressed = false;
        // The first photo at block 17, the second at block 24 (where makeCard puts them); behind the cut one a PNG
        // and the end-of-image bytes its end search would find.
        TestImage image(16 * kBlock, RoadImage::kFiller);
        image.put(17 * kBlock, first).put(24 * kBlock, cut ? cutPhoto : photo);
        if (cut) image.put(70 * kBlock, ReadCarvingFixture("images/small.png")).put(75 * kBlock + 100, "\xFF\xD9");
        image.pad(kBlock, image.size() + 8 * kBlock);
        const std::string path = folder.file(cut ? "cut.img" : "whole.img");
        WriteFileBytes(path, image.bytes());
        dialogs.answerBox(mrOK);
        recoverPhotos(openCard(path));

        ASSERT_EQ(form->items.size(), 2u);
        const std::vector<TMessageBoxRequest> boxes = dialogs.boxes();
        ASSERT_EQ(boxes.size(), 1u) << ::testing::PrintToString(texts(boxes));
        EXPECT_EQ(boxes[0].type, TMsgDlgType::Information);
        EXPECT_EQ(boxes[0].title, "Information");
        EXPECT_EQ(boxes[0].text,
                  cut ? translatef("main_ScanCancelledNotWhole",
                                   {2, runFolder(0) + "/", 1, runFolder(0) + "/00001.jpg", "Image file (cut.img)"})
                      : translatef("main_ScanCancelled", {2, runFolder(0) + "/", "Image file (whole.img)"}));
        // A count of one reads right.
        if (cut) EXPECT_NE(boxes[0].text.find("\r\n\r\nFiles not saved whole: 1. "), std::string::npos) << boxes[0].text;
        EXPECT_TRUE(ReadFileBytes(runFolder(0) + "/00000.jpg") == first);
        const std::vector<uint8_t> second = ReadFileBytes(runFolder(0) + "/00001.jpg");
        if (!cut) {
            EXPECT_TRUE(second == photo);
            EXPECT_EQ(form->savedAs, (std::vector<TSavedAs>{TSavedAs::whole, TSavedAs::whole}));
            continue;
        }
        // Up to the block after the one the scan stopped in.
        ASSERT_EQ(second.size(), kBlock);
        EXPECT_TRUE(std::equal(second.begin(), second.end(), cutPhoto.begin()));
        // The log says why.
        EXPECT_TRUE(log.contains(runFolder(0) + "/00001.jpg (its end lies in the part of the medium the search did "
                                                "not reach: saved up to where the search stopped)"));
        EXPECT_EQ(form->savedAs, (std::vector<TSavedAs>{TSavedAs::whole, TSavedAs::notWhole}));
        TShortenableText caption;
        form->onGetCaption(1, caption);
        EXPECT_EQ(caption.text, "00001.jpg (not whole)");
    }
}

// A card whose drive cannot read two sectors inside its first photo: the save completes, with zeros there, and
// a warning names the damaged photo and their count, as native paths although the results folder is written
// the program's way, with "\\" (its built-in folder templates). The same card read whole says nothing.
TEST_F(MainFormTest, AWarningNamesTheSavedFilesThatHoldAreasTheMediumCouldNotGive) {
    QV_REQUIRE_FUSE();
    const std::vector<uint8_t> photo = ReadCarvingFixture("jpeg/canon_exif.jpg");
    const std::string card = makeCard("card.img", {"jpeg/canon_exif.jpg", kSmallPhotos[0]});
    constexpr int64_t kPhotoBlock = 17;  // where makeCard puts the first fixture
    constexpr int64_t kBadBlock = 40;    // of the photo: in its scan data, far from its headers and its end
    ASSERT_GT(photo.size(), static_cast<size_t>((kBadBlock + 2) * 512));
    struct Case {
        const char* name;
        std::vector<FaultyArea> bad;
        bool warned;
    } cases[] = {
        {"two bad sectors inside the first photo", {{kPhotoBlock + kBadBlock, 2}}, true},
        {"a card that reads whole", {}, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(recovered());
        dialogs.clear();
        form->resultsFolder = folder.path() + "\\data\\dwptSessionData\\Recovered";
        const std::string mountDir = folder.file("fuse" + std::to_string(n++));
        ScopedFaultyDrive drive(card, mountDir, {.bad = c.bad, .slow = {}});
        ASSERT_TRUE(drive.ok()) << drive.error();
        if (c.warned) dialogs.answerBox(mrOK);
        recoverPhotos(openCard(mountDir + "/disk.img"));

        EXPECT_EQ(savedNames(0), (std::vector<std::string>{"00000.jpg", "00001.jpg"}));
        const std::vector<uint8_t> saved = ReadFileBytes(runFolder(0) + "/00000.jpg");
        ASSERT_EQ(saved.size(), photo.size());
        std::vector<uint8_t> expected = photo;
        if (c.warned) std::fill_n(expected.begin() + kBadBlock * 512, 2 * 512, uint8_t{0});
        EXPECT_TRUE(saved == expected);
        const TSaveParams& save = *form->recovery->saveParams;
        const std::vector<TMessageBoxRequest> boxes = dialogs.boxes();
        if (!c.warned) {
            EXPECT_TRUE(boxes.empty()) << ::testing::PrintToString(texts(boxes));
            EXPECT_EQ(save.damagedCount, 0);
        } else {
            ASSERT_EQ(boxes.size(), 1u) << ::testing::PrintToString(texts(boxes));
            EXPECT_EQ(boxes[0].type, TMsgDlgType::Warning);
            EXPECT_EQ(boxes[0].title, "Warning");
            EXPECT_EQ(boxes[0].text, "Not all of the medium could be read; what could not be read was saved as zeros. "
                                     "Recovered files that may be damaged:\r\n\r\n" + runFolder(0) +
                                         "/00000.jpg\r\n\r\nDamaged files: 1. The log file names each damaged file.");
            // The entry of the log's list of damaged files is native too.
            ASSERT_EQ(save.damagedFiles.size(), 1u);
            EXPECT_EQ(save.damagedFiles[0], runFolder(0) + "/00000.jpg (1024 bytes unreadable)");
            EXPECT_TRUE(log.contains("  " + save.damagedFiles[0]));
        }
        // The list and the thumbnails mark the damaged photo in the box's words, where and as a cut file's mark.
        const TSavedAs first = c.warned ? TSavedAs::damaged : TSavedAs::whole;
        EXPECT_EQ(form->savedAs, (std::vector<TSavedAs>{first, TSavedAs::whole}));
        const IFileGridSource& grid = *form->DrawGridFileList->gridModel()->source;
        EXPECT_EQ(grid.gridItemName(0).text, c.warned ? "00000.jpg (may be damaged)" : "00000.jpg");
        EXPECT_EQ(grid.gridItemDimmed(0), c.warned);
        EXPECT_EQ(grid.gridItemName(1).text, "00001.jpg");
        EXPECT_FALSE(grid.gridItemDimmed(1));
        // Where the list's column or the caption is too narrow, the name gives way, not the mark.
        const TShortenableText named = grid.gridItemName(0);
        EXPECT_EQ(named.text.substr(named.from, named.length), "00000.jpg");
        TShortenableText caption;
        form->onGetCaption(0, caption);
        EXPECT_EQ(caption.text, named.text);
        EXPECT_EQ(caption.text.substr(caption.from, caption.length), "00000.jpg");
        // The drive lets go of its file only once nothing holds it open.
        form->dropFoundItems();
        cards.clear();
    }
}

// Recover Photos of a card whose photo (its scan data grown to 1 MiB) runs into an area of 4,000 sectors that fail
// after 300 ms each, as a dying card's do. Cancel is clicked once, after the drive failed 10 reads: the search's
// window closes after at most 3 more failing reads at the drive (its look for the photo's end stops at the first
// sector it cannot read, which the careful reads before the click found bad), so within about a second (a minute at
// most on a machine however busy), and the photo is saved up to that sector and marked as not whole.
TEST_F(MainFormTest, OneCancelEndsAPhotoSearchInASlowUnreadableAreaWithinSeconds) {
    QV_REQUIRE_FUSE();
    constexpr int64_t kPhotoBlock = 2048;
    constexpr int64_t kBadFrom = kPhotoBlock + 1100;  // inside the photo's scan data
    const std::vector<uint8_t> photo = JpegWithLongScan(ReadCarvingFixture("jpeg/canon_exif.jpg"), 1 << 20);
    TestImage image(0, RoadImage::kFiller);
    image.put(kPhotoBlock * 512, photo).pad(512, 16 << 20);
    const std::string card = folder.file("card.img");
    WriteFileBytes(card, image.bytes());
    const FaultyArea area{.first = kBadFrom, .count = 4000, .waitMs = 300};
    ScopedFaultyDrive drive(card, folder.file("fuse"), {.bad = {area}, .slow = {area}, .readAheadBytes = 128 * 1024});
    ASSERT_TRUE(drive.ok()) << drive.error();

    using Clock = std::chrono::steady_clock;
    Clock::time_point clicked{}, closed{};
    uint64_t failedAtClick = 0, failedAtClose = 0;
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
        if (clicked != Clock::time_point{} || !ProgressForm->isVisible()) return;
        const uint64_t failed = drive.stats().failed;
        if (failed < 10) return;
        failedAtClick = failed;
        clicked = Clock::now();
        ProgressForm->BitBtnCancel->click();
    });
    // The search's window closes: the first time it hides after the click.
    OnEvent hidden(QEvent::Hide, [&] {
        if (clicked == Clock::time_point{} || closed != Clock::time_point{}) return;
        closed = Clock::now();
        failedAtClose = drive.stats().failed;
    });
    ProgressForm->installEventFilter(&hidden);
    user.start(10);
    dialogs.answerBox(mrOK);  // the search was cancelled, naming the photo it cut
    recoverPhotos(openCard(drive.device()));
    user.stop();
    ProgressForm->removeEventFilter(&hidden);

    ASSERT_NE(clicked, Clock::time_point{}) << "the search ended before Cancel was clicked";
    ASSERT_NE(closed, Clock::time_point{});
    EXPECT_LE(failedAtClose - failedAtClick, 3u);
    EXPECT_LE(std::chrono::duration_cast<std::chrono::milliseconds>(closed - clicked).count(), 60000);
    RecordProperty("failed_after_click", std::to_string(failedAtClose - failedAtClick));
    ASSERT_EQ(form->items.size(), 1u);
    EXPECT_EQ(form->savedAs, std::vector<TSavedAs>{TSavedAs::notWhole});
    const std::vector<uint8_t> saved = ReadFileBytes(runFolder(0) + "/00000.jpg");
    ASSERT_EQ(saved.size(), static_cast<size_t>((kBadFrom - kPhotoBlock) * 512));
    EXPECT_TRUE(std::equal(saved.begin(), saved.end(), photo.begin()));
    // One box: the cancel's, naming the photo it cut.
    ASSERT_EQ(dialogs.boxes().size(), 1u);
    EXPECT_EQ(dialogs.boxes()[0].text,
              translatef("main_ScanCancelledNotWhole", {1, runFolder(0) + "/", 1, runFolder(0) + "/00000.jpg",
                                                        ImageFileMediumName(drive.device())}));
    form->dropFoundItems();
    cards.clear();
}

// Recover Photos of a card whose first photo (its scan data grown to 3 MiB) holds an area of 4,000 sectors that fail
// after a wait each (30 ms here; 300 ms on the dying card), and that nobody cancels. The search passes the area in
// growing steps and comes back from its far end: it ends after at most 400 failing reads at the drive and finds both
// photos of the card. The first is saved at its full length, the card's bytes but for the 4,000 sectors, which are
// zeros (the good sectors beside the area are not lost with them), and named as damaged. Meanwhile the progress
// window shows how far into the medium the search is and says that it passes an unreadable area.
TEST_F(MainFormTest, ASearchPassesASlowUnreadableAreaInGrowingStepsAndLosesNoSectorBesideIt) {
    QV_REQUIRE_FUSE();
    constexpr int64_t kPhotoBlock = 2048;
    constexpr int64_t kBadFrom = kPhotoBlock + 1100;  // inside the photo's scan data
    constexpr int64_t kSecondBlock = 10240;
    const std::vector<uint8_t> photo = JpegWithLongScan(ReadCarvingFixture("jpeg/canon_exif.jpg"), 3 << 20);
    const std::vector<uint8_t> second = ReadCarvingFixture("jpeg/jfif.jpg");
    ASSERT_LT(kPhotoBlock * 512 + photo.size(), static_cast<size_t>(kSecondBlock * 512));
    TestImage image(0, RoadImage::kFiller);
    image.put(kPhotoBlock * 512, photo).put(kSecondBlock * 512, second).pad(512, 16 << 20);
    const std::string card = folder.file("card.img");
    WriteFileBytes(card, image.bytes());
    const FaultyArea area{.first = kBadFrom, .count = 4000, .waitMs = 30};
    ScopedFaultyDrive drive(card, folder.file("fuse"), {.bad = {area}, .slow = {area}, .readAheadBytes = 128 * 1024});
    ASSERT_TRUE(drive.ok()) << drive.error();

    const std::string note = translate("progressfrm_unreadablearea");
    bool noted = false;
    std::vector<std::string> percents;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!ProgressForm->isVisible() || drive.stats().failed == 0) return;
        const std::string status = ProgressForm->Label2->text().toStdString();
        if (status.find(note) == std::string::npos) return;
        noted = true;
        percents.push_back(ProgressForm->LabelProgress->text().toStdString());
    });
    watch.start(10);
    dialogs.answerBox(mrOK);  // the warning that names the damaged photo
    recoverPhotos(openCard(drive.device()));
    watch.stop();

    const uint64_t failed = drive.stats().failed;
    EXPECT_LE(failed, 400u);
    RecordProperty("failed_reads", std::to_string(failed));
    ASSERT_EQ(form->items.size(), 2u);
    std::vector<uint8_t> expected = photo;
    std::fill_n(expected.begin() + (kBadFrom - kPhotoBlock) * 512, 4000 * 512, uint8_t{0});
    const std::vector<uint8_t> saved = ReadFileBytes(runFolder(0) + "/00000.jpg");
    ASSERT_EQ(saved.size(), expected.size());
    size_t differ = 0;
    while (differ < saved.size() && saved[differ] == expected[differ]) ++differ;
    EXPECT_EQ(differ, saved.size()) << "first difference at sector " << differ / 512 + kPhotoBlock;
    EXPECT_EQ(ReadFileBytes(runFolder(0) + "/00001.jpg"), second);
    EXPECT_EQ(form->recovery->saveParams->damagedFiles,
              std::vector<std::string>{runFolder(0) + "/00000.jpg (2048000 bytes unreadable)"});
    // Once the warning is closed, the list and the thumbnails still mark the photo.
    EXPECT_EQ(form->savedAs, (std::vector<TSavedAs>{TSavedAs::damaged, TSavedAs::whole}));
    TShortenableText caption;
    form->onGetCaption(0, caption);
    EXPECT_EQ(caption.text, "00000.jpg (may be damaged)");
    // The window said so, with how far the search was: a percentage, not the moving bar.
    EXPECT_TRUE(noted);
    // The search says it first; the save, which tries what the search stepped over, says it too, under its bar.
    ASSERT_FALSE(percents.empty());
    EXPECT_NE(percents.front(), "");
    form->dropFoundItems();
    cards.clear();
}

// Seven damaged photos: the warning names the first five and counts the rest.
TEST_F(MainFormTest, TheWarningNamesTheFirstDamagedFilesAndCountsTheOthers) {
    const std::string path = makeCard("seven.img", std::vector<std::string>(7, "jpeg/canon_exif.jpg"));
    auto card = std::make_unique<TMemoryDisk>(ReadFileBytes(path));
    card->setName("Card");
    // Block 40 of every photo, where makeCard puts them.
    const int64_t photoBlocks = static_cast<int64_t>(ReadCarvingFixture("jpeg/canon_exif.jpg").size() + 511) / 512;
    for (int64_t i = 0, start = 17; i < 7; ++i, start += photoBlocks + 1) card->failBlocks(start + 40, start + 40);
    cards.push_back(std::move(card));
    dialogs.answerBox(mrOK);
    recoverPhotos(cards.back().get());

    ASSERT_EQ(form->items.size(), 7u);
    std::string names;
    for (int i = 0; i < 5; ++i) names += runFolder(0) + Format("/%.5d.jpg\r\n", {i});
    EXPECT_EQ(texts(dialogs.boxes()),
              std::vector<std::string>{"Warning: Not all of the medium could be read; what could not be read was saved "
                                       "as zeros. Recovered files that may be damaged:\r\n\r\n" + names +
                                       "... and 2 more\r\n\r\nDamaged files: 7. The log file names each damaged file."});
}

TEST_F(MainFormTest, TheFoundFilesAreCountedAtMostTwiceASecondAndAtTheEnd) {
    FakeWallClock clock;
    auto* root = new TFakeVolumeItem("Deleted", true, nullptr);
    root->addChild(TFakeVolumeItem::File("a.jpg", nullptr));
    form->recovery->setRootItem(root);
    auto found = [&](int64_t atMs, const char* name) {
        clock.advanceMs(atMs);
        if (name) root->addChild(TFakeVolumeItem::File(name, nullptr));
        form->onItemFound(root);
        return status(1);
    };
    EXPECT_EQ(found(0, nullptr), "Files found: 1");
    EXPECT_EQ(found(100, "b.jpg"), "Files found: 1");
    EXPECT_EQ(found(399, "c.jpg"), "Files found: 1");
    EXPECT_EQ(found(1, nullptr), "Files found: 3");  // 500 ms after the last count
    EXPECT_EQ(found(10, "d.jpg"), "Files found: 3");
    form->onRecoveryThreadFinished(nullptr);
    EXPECT_EQ(status(1), "Files found: 4");
    form->recovery->deleteRootItem();
}

// A results window that notes the status bar's count when the scan says that it is finishing (its end may read
// for long), beside the files the tree holds then, and does what a test asks of it then.
class EndOfScanTest : public MainFormTest {
protected:
    class Window : public TMainForm {
    public:
        void onRecoveryInfoMsg(const std::string& text, int32_t kind) override {
            TMainForm::onRecoveryInfoMsg(text, kind);
            if (text != translate("analyserScanEnd") || !recovery->getRootItem()) return;
            shown = StatusPanels[1]->text().toStdString();
            inTree = recovery->getRootItem()->getItemList(false, true).size();
            if (atScanEnd) atScanEnd(*this);
        }
        std::string shown;
        size_t inTree = 0;
        std::function<void(Window&)> atScanEnd;
    };
    TMainForm* makeMainForm() override { return new Window; }
};

// Thirteen photos found in a moment, all within the pause after the first count (the clock stands still): when
// the scan comes to its end, the status bar counts every file found up to then, not the first alone.
TEST_F(EndOfScanTest, TheStatusBarCountsEveryFileFoundWhenTheScanFinishes) {
    FakeWallClock clock;
    std::vector<std::string> photos;
    for (int i = 0; i < 13; ++i) photos.push_back(kSmallPhotos[i % 2]);
    recoverPhotos(openCard(makeCard("thirteen.img", photos)));
    ASSERT_EQ(form->items.size(), 13u);
    const auto* window = static_cast<Window*>(form);
    EXPECT_GE(window->inTree, 12u);
    EXPECT_EQ(window->shown, Format("Files found: %d", {window->inTree}));
    EXPECT_EQ(status(1), "Files found: 13");
}

// The first file found comes with a name whose extension holds a character that the names of saved files may not
// hold (as a reader may list one), before the run gives the files their numbers: saved under another name than its
// own ("00000.jp?g" saved as "00000.jp_g"), it is named after the save, with its own name, so that a person does not
// look for it in vain; the other file keeps its name and is not named.
TEST_F(EndOfScanTest, AFileSavedUnderAnotherNameIsNamedAfterTheSave) {
    static_cast<Window*>(form)->atScanEnd = [](Window& window) {
        const auto files = window.recovery->getRootItem()->getItemList(false, true);
        if (!files.empty()) files[0]->name = "photo.jp?g";
    };
    dialogs.answerBox(mrOK);
    recoverPhotos(openCard(makeCard("odd.img", {kSmallPhotos[0], kSmallPhotos[1]})));
    ASSERT_EQ(form->items.size(), 2u);
    EXPECT_EQ(savedNames(0), (std::vector<std::string>{"00000.jp_g", "00001.jpg"}));
    const std::string entry = runFolder(0) + "/00000.jp_g (its own name: 00000.jp?g)";
    EXPECT_EQ(texts(dialogs.boxes()),
              std::vector<std::string>{"Information: Some recovered files were saved under another name than their "
                                       "own: their names hold characters that the names of saved files may not hold, "
                                       "or a file of that name was there already.\r\n\r\n" + entry +
                                       "\r\n\r\nRenamed: 1. The log file names every one of them."});
    EXPECT_TRUE(log.contains("  " + runFolder(0) + "/00000.jp_g (its own name: \"00000.jp?g\")"));
}

// Events of the scan after a pause that held files back count them: a progress event or the scan's statistics
// once the pause is over, a step of the scan at once.
TEST_F(MainFormTest, FilesHeldBackByThePauseAreCountedAtTheScansNextEvent) {
    FakeWallClock clock;
    auto* root = new TFakeVolumeItem("Deleted", true, nullptr);
    form->recovery->setRootItem(root);
    const struct {
        const char* name;
        std::function<void()> event;
        int64_t afterMs;  // the clock moves on so far before the event
        bool counted;
    } cases[] = {
        {"progress within the pause", [&] { form->onProgress(50); }, 100, false},
        {"progress after the pause", [&] { form->onProgress(50); }, 500, true},
        {"statistics after the pause", [&] { form->onScanPrepared(nullptr); }, 500, true},
        {"a step of the scan within the pause", [&] { form->onRecoveryInfoMsg("Finishing the search...", 1); }, 10,
         true},
    };
    int files = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A count, then a file found within its pause.
        clock.advanceMs(1000);
        form->onItemFound(root);
        ASSERT_EQ(status(1), Format("Files found: %d", {files}));
        root->addChild(TFakeVolumeItem::File(std::to_string(++files) + ".jpg", nullptr));
        clock.advanceMs(1);
        form->onItemFound(root);
        ASSERT_EQ(status(1), Format("Files found: %d", {files - 1}));
        clock.advanceMs(c.afterMs);
        c.event();
        EXPECT_EQ(status(1), Format("Files found: %d", {c.counted ? files : files - 1}));
    }
    form->recovery->deleteRootItem();
}

// A wall clock that moves on 100 ms whenever it is read: every count seems to take 100 ms.
class SlowCountClock final : public IWallClock {
public:
    SlowCountClock() { previous_ = SetWallClock(this); }
    ~SlowCountClock() override { SetWallClock(previous_); }
    int64_t utcMillis() override { return now_ += 100; }
    int64_t localMillis() override { return now_; }

private:
    int64_t now_ = 1700000000000;
    IWallClock* previous_;
};

TEST_F(MainFormTest, ACountThatTakesLongIsMadeLessOften) {
    SlowCountClock clock;
    auto* root = new TFakeVolumeItem("Deleted", true, nullptr);
    form->recovery->setRootItem(root);
    // One read of the clock per event that does not count, two per count: a count "takes" 100 ms, so the
    // next one comes 2 s after it, not 500 ms.
    std::vector<int> countedAt;
    for (int event = 1; event <= 30; ++event) {
        root->addChild(TFakeVolumeItem::File(std::to_string(event) + ".jpg", nullptr));
        form->onItemFound(root);
        if (status(1) != (countedAt.empty() ? "" : Format("Files found: %d", {countedAt.back()})))
            countedAt.push_back(event);
    }
    EXPECT_EQ(countedAt, (std::vector<int>{1, 21}));
    form->recovery->deleteRootItem();
}

TEST_F(MainFormTest, ThePreviewAndTheThumbnailsShowTheSavedFilesOrSayWhyNot) {
    recoverPhotos(openCard(makeCard("card.img", {kSmallPhotos[0], kSmallPhotos[1]})));
    ASSERT_EQ(form->items.size(), 2u);
    // The first photo is current after the run: its picture fills the preview.
    EXPECT_EQ(form->currItem, form->items[0]);
    EXPECT_TRUE(form->ImagePreview->isVisibleTo(form));
    EXPECT_FALSE(form->ImagePreview->picture().isNull());
    EXPECT_EQ(form->LabelNote1->text().toStdString(),
              "This preview is made from the recovered file. Double-click a file to open it.");

    // A saved file that no longer decodes.
    WriteFileBytes(runFolder(0) + "/00001.jpg", std::string(4096, 'x'));
    form->DrawGridFileList->setCurrentCell(0, 1);
    EXPECT_EQ(form->currItem, form->items[1]);
    EXPECT_FALSE(form->ImagePreview->isVisibleTo(form));
    EXPECT_EQ(form->LabelNote1->text().toStdString(), "No preview is available for this file.");
    // A listed file that vanished from its folder.
    const std::vector<uint8_t> firstBytes = ReadFileBytes(runFolder(0) + "/00000.jpg");
    fs::remove(runFolder(0) + "/00000.jpg");
    form->DrawGridFileList->setCurrentCell(0, 0);
    EXPECT_EQ(form->currItem, form->items[0]);
    EXPECT_FALSE(form->ImagePreview->isVisibleTo(form));
    EXPECT_EQ(form->LabelNote1->text().toStdString(), "No preview is available for this file.");
    WriteFileBytes(runFolder(0) + "/00000.jpg", firstBytes);

    // The thumbnail page: the photo's own picture, the broken file the "unknown" picture.
    form->ActionPreview->trigger();
    TThumbBrowser* browser = form->thumbBrowser;
    ASSERT_TRUE(ProcessEventsUntil([&] {
        return !browser->getBitmap(0, false).isNull() && !browser->getBitmap(1, false).isNull();
    }));
    const QImage fallback = browser->fallbackPicture();
    EXPECT_NE(browser->getBitmap(0, false).size(), fallback.size());
    EXPECT_EQ(browser->getBitmap(1, false), fallback);
}

TEST_F(MainFormTest, TheCollectorReadsTheRunsSnapshotNeverTheItems) {
    recoverPhotos(openCard(makeCard("card.img", {kSmallPhotos[0], kSmallPhotos[1]})));
    ASSERT_EQ(form->items.size(), 2u);
    // The collector thread's view stays whole while the window's list changes under it.
    std::vector<TVolumeItem*> list = form->items;
    form->items.clear();
    QImage picture;
    form->onGetThumbnail(1, picture);
    EXPECT_FALSE(picture.isNull());
    form->items = list;

    // Before the engine frees the items (its disk changes), the collector has nothing left to read and the
    // browser takes the count 0; under ASan a read of a freed item would end the test here.
    form->dropFoundItems();
    EXPECT_EQ(form->snapshot(), nullptr);
    EXPECT_TRUE(ProcessEventsUntil([&] { return form->thumbBrowser->thumbCount() == 0; }));
    QImage none;
    form->onGetThumbnail(0, none);
    EXPECT_TRUE(none.isNull());
}
