// The start screen's media page: what it lists, kept current in the background, and the image files opened
// through its last row.

#include "tests/frontend/menu_form_fixture.h"

#include "disk/image_disk.h"
#include "frontend/medium_name.h"
#include "platform/block_devices.h"

#include <QCursor>

TEST_F(MenuFormTest, FixedDisksAreListedOnlyOnRequestAndTheImageRowComesLast) {
    menu->BitBtnBackupMedia->click();
    ASSERT_EQ(menu->PageControlMenu->currentWidget(), menu->TabSheetChooseMedia);
    const std::vector<std::string> removable = {"DISK01 (Card Reader) (32.00M)", "DISK01 (Card Reader) sdb1 (30.00M)",
                                                kImageRow};
    const std::vector<std::string> all = {"DISK00 (ST1000) (64.00M)",      "DISK00 (ST1000) sda1 (16.00M)",
                                          "DISK00 (ST1000) sda2 (32.00M)", "DISK01 (Card Reader) (32.00M)",
                                          "DISK01 (Card Reader) sdb1 (30.00M)", kImageRow};
    EXPECT_EQ(rows(), removable);
    QTest::keyClick(menu, 'h');
    EXPECT_EQ(rows(), all);
    EXPECT_TRUE(menu->showFixedDisks);
    // A button passes letters on to the window.
    menu->BitBtnBack->setFocus();
    QTest::keyClick(menu->BitBtnBack, 'H');
    EXPECT_EQ(rows(), removable);
    EXPECT_EQ(menu->diskOfRow(lastRow()), nullptr);

    configure({"[media]", "showFixed=true"});
    menu->updateDiskList();
    EXPECT_EQ(rows(), all);

    manager().clearDiskList();
    menu->updateDiskList();
    EXPECT_EQ(rows(), std::vector<std::string>{kImageRow});
}

// More media than the list shows: the thumb of its scroll bar is where the list is, in the upper half of its
// groove while the list shows its first row, in the lower half at the end. The thumb is what a person takes for it:
// the darker part of the groove.
TEST_F(MenuFormTest, TheMediaListsScrollBarShowsItsThumbWhereTheListIs) {
    for (int i = 0; i < 16; ++i)
        tree.addDevice(Device(std::string("sd") + char('c' + i), 8 * MiB, "8:" + std::to_string(32 + 16 * i))
                           .removable(1)
                           .product("Card"));
    MainForm->diskManager = std::make_unique<TWinDiskManager>(tree.roots());
    menu->BitBtnRecoverPhotos->click();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    // The card and its partition, the 16 cards, the image-file row.
    ASSERT_EQ(rows().size(), 19u);
    QListWidget* list = menu->ListViewMedia;
    QScrollBar* bar = list->verticalScrollBar();
    ASSERT_TRUE(bar->isVisible()) << "all rows fit";
    for (const bool atEnd : {false, true}) {
        SCOPED_TRACE(atEnd ? "at the end" : "at the top");
        if (atEnd)
            list->scrollToBottom();
        else
            list->scrollToTop();
        QCoreApplication::processEvents();
        EXPECT_EQ(list->indexAt(QPoint(4, 4)).row() == 0, !atEnd);
        // The grey along the bar's middle, between its arrows (each as long as the bar is wide).
        const QImage picture = bar->grab().toImage();
        const int x = picture.width() / 2, from = picture.width(), to = picture.height() - picture.width();
        ASSERT_GT(to - from, 40);
        int darkest = 255, lightest = 0;
        for (int y = from; y < to; ++y) {
            darkest = std::min(darkest, qGray(picture.pixel(x, y)));
            lightest = std::max(lightest, qGray(picture.pixel(x, y)));
        }
        ASSERT_GT(lightest - darkest, 40) << "the thumb does not stand out from its groove";
        int64_t sum = 0, count = 0;
        for (int y = from; y < to; ++y)
            if (qGray(picture.pixel(x, y)) < (darkest + lightest) / 2) sum += y, ++count;
        ASSERT_GT(count, 0);
        const double middle = (from + to) / 2.0, thumb = static_cast<double>(sum) / static_cast<double>(count);
        if (atEnd)
            EXPECT_GT(thumb, middle);
        else
            EXPECT_LT(thumb, middle);
    }
}

TEST_F(MenuFormTest, AnImageWithPartitionsSelectsItsLastPartitionAndAReopenedImageItsOwn) {
    QV_REQUIRE_TOOL("sgdisk");
    const std::string gpt = makeImage("gpt.img", 4 * MiB);
    ASSERT_EQ(RunProgram({"sgdisk", "-o", "-n", "1:2048:+1M", "-t", "1:0700", "-n", "2:0:0", "-t", "2:0700", gpt}), 0);
    const std::string plain = makeImage("plain.img", 1 * MiB);

    menu->BitBtnWipeMedia->click();
    openImage(gpt);
    ASSERT_EQ(dialogs.requests().size(), 1u);
    EXPECT_EQ(dialogs.requests()[0].kind, ScriptedDialogs::Kind::OpenFile);
    EXPECT_EQ(dialogs.requests()[0].dialog.title, "Choose a disk image file");
    TDisk* image = manager().getDisk(manager().getDiskCount() - 1);
    ASSERT_EQ(image->getPartitionCount(), 2);
    EXPECT_EQ(menu->chosenDisk, image->getPartition(1));
    EXPECT_EQ(selectedRow(), lastRow() - 1);
    EXPECT_TRUE(menu->BitBtnStart->isEnabled());

    openImage(plain);
    EXPECT_EQ(menu->chosenDisk, manager().getDisk(manager().getDiskCount() - 1));
    EXPECT_EQ(selectedRow(), lastRow() - 1);

    // Listed already: its own row is chosen, not the row above the image-file row (the other image).
    openImage(gpt);
    EXPECT_EQ(menu->chosenDisk, image->getPartition(1));
    EXPECT_EQ(selectedRow(), rowOf(image->getPartition(1)));
    EXPECT_LT(selectedRow(), lastRow() - 1);

    // A cancelled dialog leaves nothing chosen, and the row can be chosen again.
    openImage("");
    EXPECT_EQ(menu->chosenDisk, nullptr);
    EXPECT_FALSE(menu->BitBtnStart->isEnabled());
    EXPECT_EQ(selectedRow(), -1);
}

TEST_F(MenuFormTest, AnImageThatCannotBeOpenedIsRefusedWithItsReasonAndNothingIsListed) {
    const std::string unreadable = makeImage("private.img", 1 * MiB);
    struct Case {
        const char* name;
        std::string path;
        std::string reason;
    };
    std::vector<Case> cases = {
        {"missing", folder.file("gone.img"), "not found"},
        {"not readable by the user", unreadable, "permission denied"},
    };
    // VMDKs the disk layer cannot read: a kind it does not read, and a snapshot child whose parent was removed.
    if (ToolAvailable("qemu-img")) {
        const std::string raw = makeImage("source.raw", 1 * MiB);
        ASSERT_EQ(RunProgram({"qemu-img", "convert", "-f", "raw", "-O", "vmdk", "-o", "subformat=streamOptimized", raw,
                              folder.file("stream.vmdk")}),
                  0);
        ASSERT_EQ(RunProgram({"qemu-img", "convert", "-f", "raw", "-O", "vmdk", raw, folder.file("base.vmdk")}), 0);
        ASSERT_EQ(RunProgram({"qemu-img", "create", "-f", "vmdk", "-b", "base.vmdk", "-F", "vmdk",
                              folder.file("child.vmdk")}),
                  0);
        std::filesystem::remove(folder.file("base.vmdk"));
        cases.push_back({"a VMDK of a kind not read", folder.file("stream.vmdk"),
                         "this kind of VMDK (streamOptimized) is not supported"});
        cases.push_back({"a VMDK whose parent is missing", folder.file("child.vmdk"),
                         "its parent disk " + folder.file("base.vmdk") + " is missing"});
    } else if (RunningUnderCI()) {
        ADD_FAILURE() << "required tool missing: qemu-img";
    }
    menu->BitBtnRecoverPhotos->click();
    const std::vector<std::string> before = rows();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.clear();
        dialogs.answerBox(mrOK);
        {
            std::unique_ptr<ScopedUnreadableFile> denied;
            if (c.path == unreadable) {
                denied = std::make_unique<ScopedUnreadableFile>(unreadable);
                ASSERT_TRUE(denied->active());
            }
            openImage(c.path);
        }
        const std::vector<TMessageBoxRequest> boxes = dialogs.boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].type, TMsgDlgType::Error);
        EXPECT_EQ(boxes[0].text, translatef("drv_ImageNotOpened", {c.path, c.reason}));
        EXPECT_NE(boxes[0].text.find(c.reason), std::string::npos);
        EXPECT_EQ(rows(), before);  // not listed as an empty "(0.00B)" medium
        EXPECT_EQ(menu->chosenDisk, nullptr);
        EXPECT_FALSE(menu->BitBtnStart->isEnabled());
        EXPECT_EQ(selectedRow(), -1);
    }
}

// A file that holds no whole block holds nothing to search.
TEST_F(MenuFormTest, AnImageFileWithoutABlockIsRefusedWithItsReason) {
    struct Case {
        const char* name;
        int64_t size;
        const char* reason;
    } cases[] = {
        {"empty.img", 0, "it is empty (0 bytes)"},
        {"short.img", 100, "it is shorter than one block of 512 bytes (100 bytes)"},
    };
    menu->BitBtnRecoverPhotos->click();
    const std::vector<std::string> before = rows();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = makeImage(c.name, c.size);
        dialogs.clear();
        dialogs.answerBox(mrOK);
        openImage(path);
        const std::vector<TMessageBoxRequest> boxes = dialogs.boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].type, TMsgDlgType::Error);
        EXPECT_EQ(boxes[0].text, translatef("drv_ImageNotOpened", {path, c.reason}));
        EXPECT_EQ(rows(), before);  // not listed as "(0.00B)"
        EXPECT_EQ(manager().findDiskByID(ImageDiskID(path)), nullptr);
        EXPECT_EQ(menu->chosenDisk, nullptr);
        EXPECT_FALSE(menu->BitBtnStart->isEnabled());
    }
}

// The media page lists the machine as it is now, on every visit and while it shows, without a key: a card put in
// is listed, one pulled out goes (and the results window lets go of what it found on it, and the engine of its
// disk, before the disk is freed); a medium still there keeps its disk object and its chosen row.
TEST_F(MenuFormTest, AMediumPutInOrPulledOutShowsOrGoesOnTheNextVisitAndWhileThePageShows) {
    const std::vector<std::string> card = {"DISK01 (Card Reader) (32.00M)", "DISK01 (Card Reader) sdb1 (30.00M)"};
    const std::vector<std::string> stick = {"DISK02 (Stick) (8.00M)"};
    const auto join = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        a.push_back(kImageRow);
        return a;
    };
    const struct {
        const char* name;
        std::function<void()> look;  // how the change comes to the list
        bool choiceStays;            // a visit starts with no row chosen
    } ways[] = {
        {"next visit", [&] {
             menu->BitBtnBack->click();
             menu->BitBtnRecoverPhotos->click();
         }, false},
        {"while the page shows", [&] {
             const std::vector<std::string> before = rows();
             EXPECT_TRUE(ProcessEventsUntil([&] { return rows() != before; }, 8000));
         }, true},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        tree.addDevice(Device("sdc", 8 * MiB, "8:32").removable(1).product("Stick"));
        menu->ChooseAction();
        menu->BitBtnRecoverPhotos->click();
        ASSERT_EQ(rows(), join(card, stick));
        tree.removeDevice("sdc");
        way.look();
        ASSERT_EQ(rows(), join(card, {}));

        // The card's partition chosen, and an earlier search's results from it; the stick comes.
        menu->ListViewMedia->setCurrentRow(1);
        TDisk* const partition = menu->chosenDisk;
        ASSERT_NE(partition, nullptr);
        tree.addDevice(Device("sdc", 8 * MiB, "8:32").removable(1).product("Stick"));
        way.look();
        ASSERT_EQ(rows(), join(card, stick));
        EXPECT_EQ(rowOf(partition), 1) << "the card's disk was made anew";
        EXPECT_EQ(menu->chosenDisk, way.choiceStays ? partition : nullptr);
        EXPECT_EQ(selectedRow(), way.choiceStays ? 1 : -1);
        EXPECT_EQ(menu->BitBtnStart->isEnabled(), way.choiceStays);

        // The card goes: what refers to it goes first.
        MainForm->disk = partition;
        MainForm->recovery->setDisk(partition);
        MainForm->items.assign(3, nullptr);
        tree.removeDevice("sdb");
        way.look();
        EXPECT_EQ(rows(), join(stick, {}));
        EXPECT_EQ(MainForm->recovery->disk, nullptr);
        EXPECT_EQ(MainForm->disk, nullptr);
        EXPECT_TRUE(MainForm->items.empty());
        EXPECT_EQ(menu->chosenDisk, nullptr);
        EXPECT_FALSE(menu->BitBtnStart->isEnabled());
        // The machine as it began, looked at: the card listed first again, the stick to come after it.
        tree.removeDevice("sdc");
        tree.addDevice(Device("sdb", 32 * MiB, "8:16").removable(1).product("Card Reader"));
        tree.addPartition("sdb", "sdb1", 1, 1 * MiB, 30 * MiB, "8:17");
        menu->BitBtnBack->click();
        menu->BitBtnRecoverPhotos->click();
        ASSERT_EQ(rows(), join(card, {}));
    }
}

// While the page shows, devices come and go around the chosen row: every device keeps its name and its rows their
// order, a new device's rows come after those listed before it (and before the image-file row), and the chosen row
// stays chosen, until its own device is another one.
TEST_F(MenuFormTest, RowsKeepTheirNamesAndPlacesWhileDevicesComeAndGoAroundTheChosenOne) {
    tree.addDevice(Device("sdd", 8 * MiB, "8:48").removable(1).product("Stick"));
    tree.addPartition("sdd", "sdd1", 1, 1 * MiB, 6 * MiB, "8:49");
    tree.addDevice(Device("sde", 4 * MiB, "8:64").removable(1).product("Reader"));
    menu->BitBtnWipeMedia->click();
    const std::string card = "DISK01 (Card Reader) (32.00M)", cardPart = "DISK01 (Card Reader) sdb1 (30.00M)";
    const std::string stick = "DISK02 (Stick) (8.00M)", stickPart = "DISK02 (Stick) sdd1 (6.00M)";
    const std::string reader = "DISK03 (Reader) (4.00M)";
    ASSERT_EQ(rows(), (std::vector<std::string>{card, cardPart, stick, stickPart, reader, kImageRow}));
    menu->ListViewMedia->setCurrentRow(3);
    TDisk* const chosen = menu->chosenDisk;
    ASSERT_NE(chosen, nullptr);
    const struct {
        const char* what;
        std::function<void()> change;
        std::vector<std::string> rows;
        bool choiceStays;
    } steps[] = {
        {"a device that sorts before the chosen one comes", [&] {
             tree.addDevice(Device("sdc", 16 * MiB, "8:32").removable(1).product("Camera"));
             tree.addPartition("sdc", "sdc1", 1, 1 * MiB, 12 * MiB, "8:33");
         }, {card, cardPart, stick, stickPart, reader, "DISK04 (Camera) (16.00M)", "DISK04 (Camera) sdc1 (12.00M)",
             kImageRow}, true},
        {"a device that sorts after it goes", [&] { tree.removeDevice("sde"); },
         {card, cardPart, stick, stickPart, "DISK04 (Camera) (16.00M)", "DISK04 (Camera) sdc1 (12.00M)", kImageRow},
         true},
        {"a device that sorts before it goes", [&] { tree.removeDevice("sdb"); },
         {stick, stickPart, "DISK04 (Camera) (16.00M)", "DISK04 (Camera) sdc1 (12.00M)", kImageRow}, true},
        {"another stick in its place", [&] {
             tree.removeDevice("sdd");
             tree.addDevice(Device("sdd", 8 * MiB, "8:48").removable(1).product("Stick 2"));
             tree.addPartition("sdd", "sdd1", 1, 1 * MiB, 6 * MiB, "8:49");
         }, {"DISK04 (Camera) (16.00M)", "DISK04 (Camera) sdc1 (12.00M)", "DISK02 (Stick 2) (8.00M)",
             "DISK02 (Stick 2) sdd1 (6.00M)", kImageRow}, false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        menu->RefreshDiskList();  // a look at once, or the page's next look where one is under way
        EXPECT_TRUE(ProcessEventsUntil([&] { return rows() == step.rows; }, 8000));
        EXPECT_EQ(rows(), step.rows);
        if (step.choiceStays) {
            EXPECT_EQ(menu->chosenDisk, chosen);
            EXPECT_EQ(selectedRow(), rowOf(chosen));
        } else {
            EXPECT_EQ(menu->chosenDisk, nullptr);
            EXPECT_EQ(selectedRow(), -1);
        }
        EXPECT_EQ(menu->BitBtnStart->isEnabled(), step.choiceStays);
    }
}

// A list longer than its view, scrolled, with a row framed (chosen or not) and the pointer over a row or away from
// the list, while devices come and go around them: the row under the pointer stays under it, or else the first row
// shown stays first, and the framed row stays framed by its medium, chosen when it was. When the framed row's own
// medium goes, the frame goes to the row that takes its place, which is neither chosen nor scrolled to (Start grey).
TEST_F(MenuFormTest, TheRowsUnderThePointerAndTheFrameStayWhileDevicesComeAndGo) {
    // Sticks of two rows each (the disk, its partition) after the card's two: 0 the card, 1 its partition, the sticks
    // from row 2 on, 26 the image-file row.
    std::vector<std::pair<std::string, std::string>> devices = {{"sdb", "Card Reader"}};
    for (char letter = 'c'; letter < 'c' + 12; ++letter)
        devices.push_back({std::string("sd") + letter, std::string("Stick ") + letter});
    const auto attach = [&](const std::string& name) {
        if (name == "sdb") {
            tree.addDevice(Device("sdb", 32 * MiB, "8:16").removable(1).product("Card Reader"));
            tree.addPartition("sdb", "sdb1", 1, 1 * MiB, 30 * MiB, "8:17");
            return;
        }
        const int minor = 16 * (name[2] - 'a');
        tree.addDevice(
            Device(name, 2 * MiB, "8:" + std::to_string(minor)).removable(1).product("Stick " + name.substr(2)));
        tree.addPartition(name, name + "1", 1, 1 * MiB, 1 * MiB, "8:" + std::to_string(minor + 1));
    };
    for (size_t i = 1; i < devices.size(); ++i) attach(devices[i].first);
    QListWidget* list = menu->ListViewMedia;
    // The machine as at the start, listed in its order on a fresh visit.
    const auto freshVisit = [&] {
        menu->ChooseAction();
        for (const auto& [name, product] : devices) tree.removeDevice(name);
        menu->BitBtnRecoverFiles->click();
        ASSERT_EQ(rows(), std::vector<std::string>{kImageRow});
        menu->BitBtnBack->click();
        for (const auto& [name, product] : devices) attach(name);
        menu->BitBtnRecoverFiles->click();
        ASSERT_EQ(rows().size(), 27u);
        QCoreApplication::processEvents();
    };
    const auto firstShown = [&] {
        for (int row = 0; row < list->count(); ++row)
            if (list->visualItemRect(list->item(row)).bottom() >= 0) return row;
        return -1;
    };
    const auto underPointer = [&] {
        return list->indexAt(list->viewport()->mapFromGlobal(QCursor::pos())).row();
    };
    // The device of a row, by its product's name in the row.
    const auto deviceOfRow = [&](int row) {
        const std::string text = list->item(row)->text().toStdString();
        for (const auto& [name, product] : devices)
            if (text.find("(" + product + ")") != std::string::npos) return name;
        ADD_FAILURE() << "no device of row " << row << ": " << text;
        return std::string();
    };
    enum class Change { added, removedAfter, removedBefore, framedRemoved };
    const struct {
        int shownFrom;  // the first row shown
        int framed;
        bool chosen;
        int pointer;  // -1: away from the list
        Change change;
        int removedRow;  // the row whose device goes
    } cases[] = {
        {8, 20, true, -1, Change::added, -1},
        {8, 3, true, -1, Change::removedAfter, 24},
        {8, 12, true, -1, Change::removedBefore, 0},
        {8, 10, true, -1, Change::framedRemoved, 10},
        {8, 11, false, -1, Change::framedRemoved, 11},
        {8, 8, true, -1, Change::framedRemoved, 8},
        {6, 1, true, -1, Change::framedRemoved, 1},
        {8, 20, true, 12, Change::added, -1},
        {8, 24, true, 13, Change::removedAfter, 22},
        {8, 4, true, 14, Change::removedBefore, 0},
        {8, 12, false, 9, Change::removedBefore, 4},
        {10, 13, true, 15, Change::framedRemoved, 13},
        {8, 10, true, 12, Change::framedRemoved, 10},
    };
    const char* changeNames[] = {"a device added after", "one removed after", "one removed before",
                                 "the framed row's device removed"};
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    for (const auto& c : cases) {
        SCOPED_TRACE("shown from row " + std::to_string(c.shownFrom) + ", row " + std::to_string(c.framed) +
                     (c.chosen ? " chosen" : " framed") + ", pointer over row " + std::to_string(c.pointer) + ", " +
                     changeNames[static_cast<int>(c.change)]);
        freshVisit();
        const std::vector<std::string> before = rows();
        if (c.chosen)
            list->setCurrentRow(c.framed);
        else
            list->setCurrentRow(c.framed, QItemSelectionModel::NoUpdate);
        list->scrollToItem(list->item(c.shownFrom), QAbstractItemView::PositionAtTop);
        QCoreApplication::processEvents();
        ASSERT_EQ(firstShown(), c.shownFrom) << "the list shows the rows from its end";
        ASSERT_LT(list->visualItemRect(list->item(c.shownFrom + 2)).bottom(), list->viewport()->height())
            << "fewer than three rows shown";
        if (c.pointer >= 0)
            QCursor::setPos(list->viewport()->mapToGlobal(list->visualItemRect(list->item(c.pointer)).center()));
        else
            QCursor::setPos(menu->ImageLogo->mapToGlobal(menu->ImageLogo->rect().center()));
        QCoreApplication::processEvents();
        ASSERT_EQ(list->viewport()->underMouse(), c.pointer >= 0);
        if (c.pointer >= 0) {
            ASSERT_EQ(underPointer(), c.pointer);
        }
        ASSERT_EQ(list->currentRow(), c.framed);
        ASSERT_EQ(menu->BitBtnStart->isEnabled(), c.chosen);
        TDisk* const chosen = menu->chosenDisk;

        const std::string removed = c.change == Change::added ? std::string() : deviceOfRow(c.removedRow);
        if (removed.empty())
            tree.addDevice(Device("sdz", 1 * MiB, "65:160").removable(1).product("Late"));
        else
            tree.removeDevice(removed);
        menu->RefreshDiskList();
        ASSERT_TRUE(ProcessEventsUntil([&] { return rows() != before; }, 8000)) << ::testing::PrintToString(rows());
        QCoreApplication::processEvents();
        const std::vector<std::string> after = rows();
        // What stands at an earlier row's place: its medium, or, where that went, the row that follows the last
        // earlier one still listed.
        const auto listed = [&](int row) {
            return std::find(after.begin(), after.end(), before[static_cast<size_t>(row)]) != after.end();
        };
        const auto standing = [&](int row) {
            if (listed(row)) return before[static_cast<size_t>(row)];
            for (int earlier = row - 1; earlier >= 0; --earlier)
                if (listed(earlier)) {
                    const auto at = std::find(after.begin(), after.end(), before[static_cast<size_t>(earlier)]);
                    return *(at + 1);
                }
            return after.front();
        };
        const auto text = [&](int row) {
            return row >= 0 && row < list->count() ? after[static_cast<size_t>(row)] : std::string("none");
        };
        // The row under the pointer stays; the first row shown too, where no row above the pointer's went.
        bool shownAboveStay = true;
        for (int row = c.shownFrom; row <= c.pointer; ++row) shownAboveStay = shownAboveStay && listed(row);
        if (c.pointer >= 0) {
            EXPECT_EQ(text(underPointer()), standing(c.pointer)) << "the row under the pointer";
        }
        if (shownAboveStay) {
            EXPECT_EQ(text(firstShown()), standing(c.shownFrom)) << "the first row shown";
        }
        const bool framedGone = c.change == Change::framedRemoved;
        EXPECT_EQ(text(list->currentRow()), standing(c.framed)) << "the framed row";
        const bool choiceStays = c.chosen && !framedGone;
        EXPECT_EQ(selectedRow(), choiceStays ? list->currentRow() : -1);
        EXPECT_EQ(menu->chosenDisk, choiceStays ? chosen : nullptr);
        EXPECT_EQ(menu->BitBtnStart->isEnabled(), choiceStays);
        if (removed.empty())
            tree.removeDevice("sdz");
        else
            attach(removed);
    }
}

// A medium whose reads wait (a card that hangs until it answers in the end) and one that never answers (its node never
// opens) do not hold the window: no medium is opened on the window's thread, so the page shows at once with the other
// media, keys act at once, and a Return on a row nobody chose starts nothing. After 5 s both show as not answering,
// from the system's facts; the slow one is listed once its look returns. A medium whose look hangs is not looked at
// again meanwhile, and nothing waits for that look. ("At once": within kHeldMs, which a wait for either card would
// pass, however busy the machine.)
TEST_F(MenuFormTest, SlowAndDeadMediaDoNotHoldTheWindowAndShowAsNotAnswering) {
    constexpr int64_t kHeldMs = 5000;
    ScopedTestLogger log(LL_DEBUG);
    QV_REQUIRE_FUSE();
    TempDir dir;
    WriteFileBytes(dir.file("slow.img"), std::vector<uint8_t>(1 * MiB, 0));
    ScopedFaultyDrive slow(dir.file("slow.img"), dir.file("fuse"), {.canHang = true});
    ASSERT_TRUE(slow.ok()) << slow.error();
    tree.addDevice(Device("sdc", 1 * MiB, "8:32").removable(1).product("Slow Card").noNode());
    ASSERT_EQ(::symlink(slow.device().c_str(), tree.nodePath("sdc").c_str()), 0);
    tree.addDevice(Device("sdd", 1 * MiB, "8:48").removable(1).product("Dead Card").noNode());
    ASSERT_EQ(::mkfifo(tree.nodePath("sdd").c_str(), 0600), 0);
    // At the end the dead card's node opens and an empty file takes its place, so that its look ends.
    struct Release {
        std::string fifo;
        TMenuForm*& menu;
        ~Release() {
            WriteFileBytes(fifo + ".empty", std::vector<uint8_t>());
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            ::rename((fifo + ".empty").c_str(), fifo.c_str());
            if (fd >= 0) ::close(fd);
            EXPECT_TRUE(ProcessEventsUntil([&] { return menu->mediaProbesRunning() == 0; }, 20000));
        }
    } release{tree.nodePath("sdd"), menu};

    const std::vector<std::string> card = {"DISK01 (Card Reader) (32.00M)", "DISK01 (Card Reader) sdb1 (30.00M)"};
    const auto shown = [&] {
        std::vector<std::string> texts;
        for (int i = 0; i < menu->ListViewMedia->count(); ++i)
            texts.push_back(menu->ListViewMedia->item(i)->text().toStdString());
        return texts;
    };
    settleOnClick = false;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    slow.hang();
    const int64_t start = MonotonicMillis();
    menu->BitBtnBackupMedia->click();
    EXPECT_LT(MonotonicMillis() - start, kHeldMs);
    EXPECT_TRUE(ProcessEventsUntil([&] { return shown() == std::vector<std::string>{card[0], card[1], kImageRow}; },
                                   kHeldMs))
        << "the card is not listed at once";
    // A key acts at once; a Return on a framed row that nobody chose starts nothing (no file is asked for).
    menu->ListViewMedia->setFocus();
    int64_t before = MonotonicMillis();
    QTest::keyClick(menu->ListViewMedia, 'h');
    EXPECT_LT(MonotonicMillis() - before, kHeldMs);
    EXPECT_TRUE(menu->showFixedDisks);
    // The fixed drive's look may still be under way on a busy machine: its rows come as it ends.
    EXPECT_TRUE(ProcessEventsUntil([&] { return shown().size() == 6u; }, kHeldMs)) << ::testing::PrintToString(shown());
    QTest::keyClick(menu->ListViewMedia, 'h');
    before = MonotonicMillis();
    QTest::keyClick(menu->ListViewMedia, Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_LT(MonotonicMillis() - before, kHeldMs);
    EXPECT_TRUE(dialogs.requests().empty());
    EXPECT_EQ(menu->PageControlMenu->currentWidget(), menu->TabSheetChooseMedia);
    EXPECT_TRUE(menu->listingMedia());

    const std::vector<std::string> unanswered = {card[0], card[1], "DISK02 (Slow Card) (1.00M) - not answering",
                                                 "DISK03 (Dead Card) (1.00M) - not answering", kImageRow};
    EXPECT_TRUE(ProcessEventsUntil([&] { return shown() == unanswered; }, 30000));
    EXPECT_GE(MonotonicMillis() - start, TMediaLister::kAnswerMs - 100);
    EXPECT_EQ(menu->mediaProbesRunning(), 2);
    // A row of a medium that does not answer carries no disk: Start stays grey.
    menu->ListViewMedia->setCurrentRow(2);
    EXPECT_EQ(menu->chosenDisk, nullptr);
    EXPECT_FALSE(menu->BitBtnStart->isEnabled());
    // Another look (a new visit) starts no second look at either.
    menu->BitBtnBack->click();
    menu->BitBtnBackupMedia->click();
    EXPECT_TRUE(ProcessEventsUntil([&] { return !menu->listingMedia(); }, kHeldMs));
    EXPECT_LE(menu->mediaProbesRunning(), 2);

    // The slow card answers in the end; the dead one does not.
    slow.answerAgain();
    const std::vector<std::string> answered = {card[0], card[1], "DISK02 (Slow Card) (1.00M)",
                                               "DISK03 (Dead Card) (1.00M) - not answering", kImageRow};
    EXPECT_TRUE(ProcessEventsUntil([&] { return shown() == answered; }, 120000)) << ::testing::PrintToString(shown());
    EXPECT_EQ(menu->mediaProbesRunning(), 1);

    // Three more looks ('r') while the dead card's look hangs, the machine changing around it: a card reader that sorts
    // before it comes (its rows go behind the listed ones, before the rows of the media that do not answer and of the
    // image files), goes, and the dead card's reader tells of another card (another size) that does not answer
    // either. The dead card keeps its name, its device is not looked at again while its look hangs, and the window
    // answers a key at once.
    openImage(makeImage("photos.img", 1 * MiB));
    const std::string image = "Image file (photos.img) (1.00M)";
    const std::string dead2 = "DISK03 (Dead Card) (2.00M) - not answering";
    const struct {
        const char* what;
        std::function<void()> change;
        std::vector<std::string> rows;
    } looks[] = {
        {"a reader that sorts first comes",
         [&] { tree.addDevice(Device("mmcblk0", 2 * MiB, "179:0").removable(1).product("SD")); },
         {card[0], card[1], answered[2], "DISK04 (SD) (2.00M)", answered[3], image, kImageRow}},
        {"it goes", [&] { tree.removeDevice("mmcblk0"); }, {card[0], card[1], answered[2], answered[3], image, kImageRow}},
        {"another card in the dead card's reader", [&] { tree.setSize("sdd", 2 * MiB); },
         {card[0], card[1], answered[2], dead2, image, kImageRow}},
    };
    for (const auto& look : looks) {
        SCOPED_TRACE(look.what);
        look.change();
        before = MonotonicMillis();
        QTest::keyClick(menu->ListViewMedia, 'r');  // or the page's next look, where one is under way
        EXPECT_LT(MonotonicMillis() - before, kHeldMs);
        EXPECT_TRUE(ProcessEventsUntil([&] { return shown() == look.rows; }, 8000))
            << ::testing::PrintToString(shown());
        EXPECT_EQ(menu->mediaProbesRunning(), 1);
        before = MonotonicMillis();
        QTest::keyClick(menu->ListViewMedia, 'h');
        QTest::keyClick(menu->ListViewMedia, 'h');
        EXPECT_LT(MonotonicMillis() - before, kHeldMs);
    }
    settleOnClick = true;
    // The drives were opened away from the window's thread (the dead card's node never opens; an image file the
    // user opens is opened on it).
    for (const char* drive : {"sdb", "sdc"}) {
        const std::string open = "CreateFileA path=" + tree.nodePath(drive) + ",";
        EXPECT_GT(log.count(open), 0) << open;
        EXPECT_EQ(log.sink().threadsOf(open).count(CurrentThreadId()), 0u) << "the window's thread: " << open;
    }

    // The program's end does not wait for the look that hangs.
    const int64_t closing = MonotonicMillis();
    delete MenuForm;
    EXPECT_LT(MonotonicMillis() - closing, kHeldMs);
    MenuForm = menu = new TMenuForm;
}

// Start or Return pressed while the list is being rebuilt acts once the rebuild is merged, and only on a chosen row
// whose disk the rebuild keeps: a medium pulled out meanwhile starts nothing (its node may be another medium's by
// then). Leaving the page before (Escape, or Back) drops the Start and the chosen row: nothing starts from the task
// page.
TEST_F(MenuFormTest, StartOrReturnDuringARebuildActsOnlyOnAChosenRowThatStays) {
    enum class Leave { no, escape, back };
    const struct {
        const char* name;
        bool pulledOut;
        bool returnKey;
        Leave leave;
    } cases[] = {
        {"Start, the card stays", false, false, Leave::no},
        {"Start, the card was pulled out", true, false, Leave::no},
        {"Return, the card was pulled out", true, true, Leave::no},
        {"Start, then Escape", false, false, Leave::escape},
        {"Return, then Back", false, true, Leave::back},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.clear();
        menu->ChooseAction();
        menu->BitBtnBackupMedia->click();
        ASSERT_EQ(rows(), (std::vector<std::string>{"DISK01 (Card Reader) (32.00M)", "DISK01 (Card Reader) sdb1 (30.00M)",
                                                    kImageRow}));
        menu->ListViewMedia->setFocus();
        menu->ListViewMedia->setCurrentRow(1);
        ASSERT_TRUE(menu->BitBtnStart->isEnabled());
        if (c.pulledOut) tree.removeDevice("sdb");
        // The look runs; nothing of it is merged before the window's next events.
        menu->RefreshDiskList();
        const bool starts = !c.pulledOut && c.leave == Leave::no;
        if (starts) dialogs.answerPath("");  // the backup asks for its file; cancelled
        if (c.returnKey)
            QTest::keyClick(menu->ListViewMedia, Qt::Key_Return);
        else
            menu->BitBtnStart->click();
        EXPECT_TRUE(dialogs.requests().empty()) << "started before the list was rebuilt";
        if (c.leave == Leave::escape) QTest::keyClick(menu->ListViewMedia, Qt::Key_Escape);
        if (c.leave == Leave::back) menu->BitBtnBack->click();
        if (c.leave != Leave::no) {
            EXPECT_EQ(menu->PageControlMenu->currentWidget(), menu->TabSheetChooseAction);
            EXPECT_EQ(menu->chosenDisk, nullptr);
            EXPECT_FALSE(menu->BitBtnStart->isEnabled());
            EXPECT_TRUE(menu->listingMedia()) << "the look ended before the page was left";
        }
        settle();
        EXPECT_EQ(dialogs.requests().size(), starts ? 1u : 0u);
        if (c.leave != Leave::no) {
            EXPECT_EQ(menu->PageControlMenu->currentWidget(), menu->TabSheetChooseAction);
            EXPECT_EQ(menu->chosenDisk, nullptr);
        } else if (c.pulledOut) {
            EXPECT_EQ(rows(), std::vector<std::string>{kImageRow});
            EXPECT_EQ(menu->PageControlMenu->currentWidget(), menu->TabSheetChooseMedia);
            tree.addDevice(Device("sdb", 32 * MiB, "8:16").removable(1).product("Card Reader"));
            tree.addPartition("sdb", "sdb1", 1, 1 * MiB, 30 * MiB, "8:17");
        } else {
            EXPECT_EQ(menu->PageControlMenu->currentWidget(), menu->TabSheetChooseAction);
        }
    }
}

// While a task runs the list stays as it is, its disks too (the task's own among them), whatever the machine
// does meanwhile; the changes apply once the task's last box is closed.
TEST_F(MenuFormTest, AMediumPutInOrPulledOutDuringABackupChangesTheListOnlyAfterItsEndBox) {
    // The backup's medium: a disk whose reads wait at a gate, listed behind the machine's media.
    auto gatedDisk = std::make_unique<GatedDisk>(1 * MiB / 512);
    GatedDisk* gated = gatedDisk.get();
    gated->setName("gated");
    gated->gatedFrom = 0;
    std::unique_ptr<TDisk> listing = std::move(gatedDisk);
    menu->BitBtnBackupMedia->click();
    ASSERT_TRUE(manager().addDisk(listing));
    menu->updateDiskList();
    const std::vector<std::string> before = rows();
    ASSERT_EQ(before, (std::vector<std::string>{"DISK01 (Card Reader) (32.00M)", "DISK01 (Card Reader) sdb1 (30.00M)",
                                                "gated (1.00M)", kImageRow}));
    TDisk* const card = manager().getDisk(1);
    ASSERT_EQ(card->getName(), "DISK01 (Card Reader)");
    const auto listed = [&](const TDisk* disk) {
        for (int32_t i = 0; i < manager().getDiskCount(); ++i)
            if (manager().getDisk(i) == disk) return true;
        return false;
    };
    // The card goes and a stick comes while the progress window shows, and 3 s pass (more than a look's 2 s).
    OnNextModalWindow during([&](QWidget*) {
        tree.removeDevice("sdb");
        tree.addDevice(Device("sdc", 8 * MiB, "8:32").removable(1).product("Stick"));
        const int64_t until = MonotonicMillis() + 3000;
        while (MonotonicMillis() < until) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::vector<std::string> shown;
        for (int i = 0; i < menu->ListViewMedia->count(); ++i)
            shown.push_back(menu->ListViewMedia->item(i)->text().toStdString());
        EXPECT_EQ(shown, before);
        EXPECT_TRUE(listed(card));
        gated->open = true;
    });
    menu->ListViewMedia->setCurrentRow(2);
    ASSERT_EQ(menu->chosenDisk, gated);
    dialogs.answerPath(folder.file("gated.img"));
    menu->BitBtnStart->click();
    EXPECT_TRUE(during.fired());
    EXPECT_EQ(ReadFileBytes(folder.file("gated.img")).size(), size_t{1 * MiB});
    EXPECT_EQ(menu->PageControlMenu->currentWidget(), menu->TabSheetChooseAction);
    menu->BitBtnBackupMedia->click();
    EXPECT_EQ(rows(), (std::vector<std::string>{"DISK01 (Stick) (8.00M)", "gated (1.00M)", kImageRow}));
    EXPECT_FALSE(listed(card));
}

// The image files the user opened stay listed until the program ends: a rescan and the Wipe Media task, which
// scans the machine afresh, list them again after the machine's media, in the order they were opened. Two image files
// of one name and size in two folders each show their folder, in their rows (which, too long for the list, give way
// in their middle, where they read the same) and in the boxes about them; an image whose name no other shares shows
// none.
TEST_F(MenuFormTest, OpenedImagesStayListedAfterARescanAndAnotherTask) {
    const std::string first = makeImage("first.img", 1 * MiB);
    const std::string second = makeImage("second.img", 1 * MiB);
    const std::string photos = folder.file("Photos from the summer holidays at the lake");
    std::filesystem::create_directories(photos + "/holiday");
    std::filesystem::create_directories(photos + "/garden");
    const std::string holiday = makeImage("Photos from the summer holidays at the lake/holiday/card.img", 1 * MiB);
    const std::string garden = makeImage("Photos from the summer holidays at the lake/garden/card.img", 1 * MiB);
    menu->BitBtnRecoverPhotos->click();
    openImage(first);
    openImage(second);
    openImage(holiday);
    openImage(garden);
    openImage(first);  // listed already: it keeps its place
    const std::vector<std::string> listed = {"DISK01 (Card Reader) (32.00M)", "DISK01 (Card Reader) sdb1 (30.00M)",
                                             "Image file (first.img) (1.00M)", "Image file (second.img) (1.00M)",
                                             "Image file (card.img in " + photos + "/holiday) (1.00M)",
                                             "Image file (card.img in " + photos + "/garden) (1.00M)", kImageRow};
    ASSERT_EQ(rows(), listed);
    const QFontMetrics metrics(menu->ListViewMedia->font());
    const int width = menu->ListViewMedia->viewport()->width() - 2 * menu->ListViewMedia->iconSize().width();
    std::vector<std::string> shown;
    for (int row : {4, 5}) {
        const QString text = menu->ListViewMedia->item(row)->text();
        ASSERT_GT(metrics.horizontalAdvance(text), width) << "the row fits the list";
        shown.push_back(metrics.elidedText(text, menu->ListViewMedia->textElideMode(), width).toStdString());
        EXPECT_TRUE(QString::fromStdString(shown.back()).endsWith("(1.00M)")) << shown.back();
    }
    EXPECT_NE(shown[0], shown[1]);
    const std::vector<std::pair<const char*, std::function<void()>>> actions = {
        {"refresh key", [&] { QTest::keyClick(menu, 'r'); }},
        {"Wipe Media", [&] {
             menu->ChooseAction();
             menu->BitBtnWipeMedia->click();
         }},
        {"back to another task", [&] {
             menu->BitBtnBack->click();
             menu->BitBtnRecoverFiles->click();
         }},
    };
    for (const auto& [name, action] : actions) {
        SCOPED_TRACE(name);
        action();
        EXPECT_EQ(rows(), listed);
    }
    // A box about one of them, and what a question that would destroy it adds: its path.
    menu->ChooseAction();
    menu->BitBtnWipeMedia->click();
    ASSERT_EQ(rows(), listed);
    menu->ListViewMedia->setCurrentRow(5);
    TDisk* const chosen = menu->chosenDisk;
    ASSERT_NE(chosen, nullptr);
    dialogs.answerBox(mrOK);
    menu->BitBtnStart->click();
    ASSERT_EQ(dialogs.boxes().size(), 1u);
    EXPECT_EQ(dialogs.boxes()[0].text,
              translatef("wipe_readonly", {"Image file (card.img in " + photos + "/garden)"}));
    EXPECT_EQ(MediumIdentity(chosen, &manager()),
              "Image file (card.img in " + photos + "/garden) (1.00M, " + garden + ")");
}

// A device node opened as an image is the medium in it: when the device holds another medium (a card of the same size
// and table), the page's next look lists the new medium's disk in the old one's stead, and the old one's row is no
// longer chosen; opened again, the node lists the medium in it now, in the listed disk's place.
TEST_F(MenuFormTest, ADeviceNodeOpenedAsAnImageListsTheMediumInItNow) {
    QV_REQUIRE_TOOL("sgdisk");
    const std::string first = makeImage("first.img", 4 * MiB);
    ASSERT_EQ(RunProgram({"sgdisk", "-o", "-n", "1:2048:0", "-t", "1:0700", first}), 0);
    std::vector<uint8_t> bytes = ReadFileBytes(first);
    for (size_t i = 2048 * 512; i < 4096 * 512; ++i) bytes[i] ^= 0xFF;  // inside the partition
    WriteFileBytes(folder.file("second.img"), bytes);
    QV_REQUIRE_LOOP_DEVICES();
    ScopedLoopDevice loop(first, {.readOnly = true});
    ASSERT_TRUE(loop.ok()) << loop.error();
    const std::string id = ImageDiskID(loop.device());
    const auto mediumListed = [&] {
        const auto* image = dynamic_cast<const TImageDisk*>(manager().findDiskByID(id));
        return image ? image->getMediumIdentity() : std::string();
    };

    menu->BitBtnBackupMedia->click();
    openImage(loop.device());
    TDisk* const image = manager().findDiskByID(id);
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->getPartitionCount(), 1);
    EXPECT_EQ(menu->chosenDisk, image->getPartition(0));
    const std::vector<std::string> listed = rows();
    ASSERT_EQ(listed.size(), 5u);
    EXPECT_EQ(listed[2], "Image file (" + loop.name() + ") (4.00M)");
    const std::string firstMedium = mediumListed();
    ASSERT_EQ(firstMedium, BlockDeviceMediumOfNode(loop.device()).identity);

    // Another card while a run reads the first one: its disk stays until the run lets it go.
    ASSERT_TRUE(image->open(false));
    ASSERT_EQ(loop.changeFile(folder.file("second.img")), "");
    const std::string secondMedium = BlockDeviceMediumOfNode(loop.device()).identity;
    ASSERT_NE(secondMedium, firstMedium);
    ProcessEventsUntil([] { return false; }, 2500);  // the page's next look (every 2 s)
    EXPECT_EQ(manager().findDiskByID(id), image);
    image->close();
    // The page's next look, by itself.
    EXPECT_TRUE(ProcessEventsUntil([&] { return mediumListed() == secondMedium; }, 8000));
    EXPECT_EQ(rows(), listed);
    EXPECT_EQ(menu->chosenDisk, nullptr);
    EXPECT_EQ(selectedRow(), -1);
    EXPECT_FALSE(menu->BitBtnStart->isEnabled());

    // The first card again, and the node opened again at once.
    ASSERT_EQ(loop.changeFile(first), "");
    const std::string thirdMedium = BlockDeviceMediumOfNode(loop.device()).identity;
    openImage(loop.device());
    EXPECT_EQ(mediumListed(), thirdMedium);
    EXPECT_EQ(rows(), listed);
    TDisk* const again = manager().findDiskByID(id);
    ASSERT_EQ(again->getPartitionCount(), 1);
    EXPECT_EQ(menu->chosenDisk, again->getPartition(0));
    EXPECT_EQ(selectedRow(), 3);
}

// A card in a reader whose node is opened as an image while the card does not answer yet (every read fails for its
// first 15 s, as a card that wakes up slowly; the open's medium check looks at it for about 7 s, so it fails even on a
// slow machine): the open runs in the background, no read of the node on the window's thread, and the row shown as
// being looked at; the node is listed without partitions. The page's looks look at it again until it answers, and
// then it gains its partition; from then on no look reads it: the program opens the node no more. (What reaches the
// card is no measure of that: the machine's other programs may read a loop device, as a drive list does.)
TEST_F(MenuFormTest, ADeviceNodeThatDidNotAnswerAtItsOpenGainsItsPartitionsOnceItAnswersAndIsNotReadAgain) {
    QV_REQUIRE_TOOL("sgdisk");
    QV_REQUIRE_FUSE();
    const std::string card = makeImage("card.img", 4 * MiB);
    ASSERT_EQ(RunProgram({"sgdisk", "-o", "-n", "1:2048:0", "-t", "1:0700", card}), 0);
    TempDir dir;
    ScopedFaultyDrive drive(card, dir.file("fuse"), {.awayFromMs = 0, .awayForMs = 15000});
    ASSERT_TRUE(drive.ok()) << drive.error();
    const std::string id = ImageDiskID(drive.device());
    const auto shown = [&] {
        std::vector<std::string> texts;
        for (int i = 0; i < menu->ListViewMedia->count(); ++i)
            texts.push_back(menu->ListViewMedia->item(i)->text().toStdString());
        return texts;
    };
    const std::string node = "Image file (" + drive.name() + ") (4.00M)";

    const std::string opens = "TImageDisk.openImpl " + drive.device();
    ScopedTestLogger log(LL_INFO);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    menu->BitBtnBackupMedia->click();
    const std::vector<std::string> machine = rows();
    drive.armAway();
    dialogs.answerPath(drive.device());
    const int64_t start = MonotonicMillis();
    chooseImageRow();
    EXPECT_LT(MonotonicMillis() - start, 5000) << "the window waited for the open";
    std::vector<std::string> looking = machine;
    looking.insert(looking.end() - 1, node + " - being looked at...");
    EXPECT_EQ(shown(), looking);
    ASSERT_TRUE(ProcessEventsUntil([&] { return manager().findDiskByID(id) != nullptr; }, 60000));
    EXPECT_GT(log.count(opens), 0);
    EXPECT_EQ(log.sink().threadsOf(opens).count(CurrentThreadId()), 0u) << "the window's thread opened the node";
    TDisk* bare = manager().findDiskByID(id);
    EXPECT_EQ(bare->getPartitionCount(), 0);
    EXPECT_EQ(menu->chosenDisk, bare);
    std::vector<std::string> listed = machine;
    listed.insert(listed.end() - 1, node);
    EXPECT_EQ(shown(), listed);

    // The card answers: a look of the page gives the node its partition, in its place.
    ASSERT_TRUE(ProcessEventsUntil([&] { return manager().findDiskByID(id)->getPartitionCount() == 1; }, 60000));
    TDisk* whole = manager().findDiskByID(id);
    listed.insert(listed.end() - 1, "Image file (" + drive.name() + ") Part00 (Win_Basic_Data) (2.98M)");
    EXPECT_EQ(rows(), listed);
    // Answered, it is not read again at the page's looks (every 2 s, three of them).
    const int opened = log.count(opens);
    const int looks = log.count("TMediaLister: looking at the system's media");
    const auto looked = [&] { return log.count("TMediaLister: looking at the system's media") >= looks + 3; };
    ASSERT_TRUE(ProcessEventsUntil(looked, 60000));
    settle();
    EXPECT_EQ(log.count(opens), opened);
    EXPECT_EQ(log.sink().threadsOf(opens).count(CurrentThreadId()), 0u) << "the window's thread opened the node";
    EXPECT_EQ(manager().findDiskByID(id), whole);
}
