// The media page's frame: held by its medium over every rebuild of the list, kept in sight where the user saw it, and
// the keys that act on it (Space chooses, Return starts) act only on a frame the user sees.

#include "tests/frontend/menu_form_fixture.h"

#include <QCursor>
#include <QScrollBar>
#include <QSignalBlocker>

namespace {

// Whether the list shows the row whole.
bool rowShown(const QListWidget* list, int row) {
    const QListWidgetItem* item = list->item(row);
    return item != nullptr && list->viewport()->rect().contains(list->visualItemRect(item));
}

std::vector<std::string> shownRows(const QListWidget* list) {
    std::vector<std::string> texts;
    for (int i = 0; i < list->count(); ++i) texts.push_back(list->item(i)->text().toStdString());
    return texts;
}

// A row's medium as its text names it: a medium that does not answer is the one it is once it answers.
std::string mediumOfText(std::string text) {
    const std::string unanswered = " - not answering";
    if (text.size() > unanswered.size() &&
        text.compare(text.size() - unanswered.size(), unanswered.size(), unanswered) == 0)
        text.erase(text.size() - unanswered.size());
    return text;
}

}  // namespace

// The list alone, on a first visit: the image-file row until the look, then the machine's six drives with a partition
// each, in two rebuilds (the last three drives answer first, the others come above them). The rows shown before name
// no medium the user looked for: with the pointer away from the rows the list keeps showing its top, where the first
// row is then framed; it does not keep the image-file row first, which would scroll it to its end. A pointer that
// rests where it was as the page opened (where the button that opened it was) aimed at no row either: the rows that
// come above the one under it do not scroll the list. A pointer moved onto the image-file row keeps that row under it
// as near as the list lets it, the list at its end: the first row, framed, is out of sight, and Space only shows it;
// the next Space chooses it.
TEST(MediaList, TheRowsOfTheFirstLookComeUnderAListThatStaysAtItsTopOrUnderThePointer) {
    enum class Pointer { away, restingOverTheList, movedOntoTheImageRow };
    for (const Pointer pointer : {Pointer::away, Pointer::restingOverTheList, Pointer::movedOntoTheImageRow}) {
        SCOPED_TRACE(pointer == Pointer::away                 ? "the pointer away from the list"
                     : pointer == Pointer::restingOverTheList ? "the pointer resting over the list as it opened"
                                                              : "the pointer moved onto the image-file row");
        QWidget window;
        window.resize(300, 300);
        TMediaList list(&window);
        list.setGeometry(0, 0, 300, 150);
        std::vector<int> chosenBySpace;
        list.onSpace = [&](int row) { chosenBySpace.push_back(row); };
        const auto addRow = [&](const QString& text, const QString& medium) {
            auto* item = new QListWidgetItem(text);
            item->setData(TMediaList::kMediumRole, medium);
            list.addItem(item);
        };
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        QCursor::setPos(pointer == Pointer::away ? window.mapToGlobal(QPoint(150, 280))
                                                 : list.viewport()->mapToGlobal(QPoint(150, 50)));
        QCoreApplication::processEvents();
        list.awaitMedia();
        addRow(QString::fromStdString(kImageRow), "image file");
        list.frameFirstRow();
        if (pointer == Pointer::movedOntoTheImageRow)
            QCursor::setPos(list.viewport()->mapToGlobal(list.visualItemRect(list.item(0)).center()));
        QCoreApplication::processEvents();
        ASSERT_EQ(list.rowUnderPointer(), pointer == Pointer::movedOntoTheImageRow ? 0 : -1);
        EXPECT_EQ(list.currentRow(), -1);

        for (const int firstDrive : {3, 0}) {
            const TMediaList::Sight sight = list.sight();
            list.clear();
            for (int drive = firstDrive; drive < 6; ++drive) {
                addRow(QString("DISK%1 (Stick) (2.00M)").arg(drive), QString("medium %1").arg(drive));
                addRow(QString("DISK%1 (Stick) sd%1 (1.00M)").arg(drive), QString("partition %1").arg(drive));
            }
            addRow(QString::fromStdString(kImageRow), "image file");
            EXPECT_EQ(list.restoreSight(sight), -1);
            QCoreApplication::processEvents();
            if (pointer == Pointer::restingOverTheList) ASSERT_GE(list.rowUnderPointer(), 0);
        }
        list.mediaListed();
        QCoreApplication::processEvents();
        ASSERT_FALSE(rowShown(&list, 12) && rowShown(&list, 0)) << "all rows fit";
        EXPECT_EQ(list.currentRow(), 0);
        EXPECT_TRUE(list.selectedItems().isEmpty());
        const bool atEnd = pointer == Pointer::movedOntoTheImageRow;
        if (atEnd)
            EXPECT_EQ(list.verticalScrollBar()->value(), list.verticalScrollBar()->maximum());
        else
            EXPECT_EQ(list.firstShownRow(), 0) << "the list opened at row " << list.firstShownRow();
        EXPECT_EQ(rowShown(&list, 0), !atEnd);
        if (atEnd) {
            QTest::keyClick(&list, Qt::Key_Space);
            EXPECT_TRUE(list.selectedItems().isEmpty()) << "a row out of sight was chosen";
            EXPECT_TRUE(chosenBySpace.empty());
            EXPECT_TRUE(rowShown(&list, 0));
        }
        QTest::keyClick(&list, Qt::Key_Space);
        EXPECT_EQ(list.currentRow(), 0);
        ASSERT_EQ(list.selectedItems().size(), 1);
        EXPECT_EQ(list.row(list.selectedItems().first()), 0);
        EXPECT_EQ(chosenBySpace, std::vector<int>{0});
    }
}

// Rebuilds drawn by seed: a list of media (the image-file row last) longer than its view, scrolled anywhere, a row
// framed (chosen or not; none while the machine's media are awaited), the pointer on a row or away, and the rows made
// anew with media gone (the framed one's too) and new ones anywhere above the image-file row. After each: the framed
// medium stays framed, chosen as it was (where it went, the frame stands on the row in its place, nothing chosen);
// the row under the pointer, else the first row shown, keeps its place on the screen as far as the list scrolls (while
// the media are awaited, a list shown from its top stays so); but a frame wholly shown stays wholly shown, the list
// moving no further than that takes.
TEST(MediaList, RebuildsDrawnBySeedKeepTheFrameOnItsMediumAndAFrameShownInSight) {
    QWidget window;
    window.resize(300, 300);
    TMediaList list(&window);
    list.setGeometry(0, 0, 300, 150);
    list.setUniformItemSizes(true);
    list.setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const auto fill = [&](const std::vector<int>& media) {
        list.clear();
        for (const int medium : media) {
            auto* item = new QListWidgetItem(QString("medium %1").arg(medium));
            item->setData(TMediaList::kMediumRole, QString("m%1").arg(medium));
            list.addItem(item);
        }
        auto* item = new QListWidgetItem(QString::fromStdString(kImageRow));
        item->setData(TMediaList::kMediumRole, QString("image file"));
        list.addItem(item);
    };
    const auto mediumOf = [&](int row) {
        return row >= 0 ? list.item(row)->data(TMediaList::kMediumRole) : QVariant();
    };
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        const auto draw = [&](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
        std::vector<int> media;
        int next = 0;
        for (int i = 12 + draw(14); i > 0; --i) media.push_back(next++);
        fill(media);
        const bool awaiting = draw(4) == 0;
        if (awaiting) list.awaitMedia(); else list.mediaListed();
        const int rows = list.count();
        // The first row, as the list frames it once the media are listed, or any.
        const int framed = awaiting && draw(2) == 0 ? -1 : draw(3) == 0 ? 0 : draw(rows);
        const bool chosen = framed >= 0 && draw(2) == 0;
        {
            const QSignalBlocker quiet(&list);
            list.clearSelection();
            list.selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
            if (framed >= 0)
                list.setCurrentRow(framed,
                                   chosen ? QItemSelectionModel::ClearAndSelect : QItemSelectionModel::NoUpdate);
        }
        list.verticalScrollBar()->setValue(draw(2) == 0 ? 0 : draw(list.verticalScrollBar()->maximum() + 1));
        const int first = list.firstShownRow();
        int page = 0;
        for (int row = 0; row < rows; ++row) page += rowShown(&list, row) ? 1 : 0;
        ASSERT_LT(page, rows);
        const int pointerSlot = draw(3) == 0 ? draw(page) : -1;
        const QRect pointed = pointerSlot >= 0 ? list.visualItemRect(list.item(first + pointerSlot)) : QRect();
        QCursor::setPos(pointerSlot >= 0 ? list.viewport()->mapToGlobal(pointed.center())
                                         : window.mapToGlobal(QPoint(150, 280)));
        QCoreApplication::processEvents();
        ASSERT_EQ(list.rowUnderPointer(), pointerSlot >= 0 ? first + pointerSlot : -1);
        const QVariant framedMedium = mediumOf(framed);
        const bool framedShown = framed >= 0 && rowShown(&list, framed);
        const int anchor = pointerSlot >= 0 ? first + pointerSlot : first;
        const QVariant anchorMedium = mediumOf(anchor);
        const bool keepsTop = awaiting && pointerSlot < 0 && first == 0;
        std::vector<QVariant> before;
        for (int row = 0; row < rows; ++row) before.push_back(mediumOf(row));

        const TMediaList::Sight sight = list.sight();
        std::vector<int> now;
        for (const int medium : media)
            if (draw(5) != 0) now.push_back(medium);
        for (int i = draw(6); i > 0; --i) now.insert(now.begin() + draw(static_cast<int>(now.size()) + 1), next++);
        fill(now);
        const int chosenNow = list.restoreSight(sight);

        // Where an earlier row stands now: its medium's row, or the row after the last one before it that stays.
        const auto rowNow = [&](const QVariant& medium) {
            for (int row = 0; row < list.count(); ++row)
                if (mediumOf(row) == medium) return row;
            return -1;
        };
        const auto placeNow = [&](int earlier) {
            if (const int row = rowNow(before[static_cast<size_t>(earlier)]); row >= 0) return row;
            for (int row = earlier - 1; row >= 0; --row)
                if (const int at = rowNow(before[static_cast<size_t>(row)]); at >= 0)
                    return std::min(at + 1, list.count() - 1);
            return 0;
        };
        const bool framedStays = framed >= 0 && rowNow(framedMedium) >= 0;
        const int framedNow = framed >= 0 ? placeNow(framed) : -1;
        EXPECT_EQ(list.currentRow(), framedNow);
        EXPECT_EQ(chosenNow, chosen && framedStays ? framedNow : -1);
        EXPECT_EQ(list.selectedItems().size(), chosen && framedStays ? 1 : 0);
        const int top = list.verticalScrollBar()->maximum();
        int expectedFirst = keepsTop ? 0 : std::clamp(placeNow(anchor) - (anchor - first), 0, top);
        if (framedShown) {
            if (framedNow < expectedFirst) expectedFirst = framedNow;
            if (framedNow >= expectedFirst + page) expectedFirst = framedNow - page + 1;
        }
        EXPECT_EQ(list.firstShownRow(), expectedFirst)
            << "anchor " << anchor << " (" << anchorMedium.toString().toStdString() << ") shown " << anchor - first
            << ", frame " << framed << " -> " << framedNow << (framedShown ? " shown" : "");
        if (framedShown) EXPECT_TRUE(rowShown(&list, framedNow));
    }
}

// The first visit after a start: the list holds the image-file row alone until the page's look has listed the
// machine's media (six drives with a partition each). Before, Space and Return do nothing: no row is framed (the list
// takes the focus and frames none), none chosen, no dialog opens. Then the first row is framed, nothing chosen, the
// list at its top, and Space chooses it.
TEST_F(MenuFormTest, OnTheFirstVisitTheKeysWaitForTheMachinesMediaAndTheListOpensAtItsTop) {
    for (char letter = 'c'; letter < 'h'; ++letter) {
        const std::string name = std::string("sd") + letter;
        const int minor = 16 * (letter - 'a');
        tree.addDevice(Device(name, 2 * MiB, "8:" + std::to_string(minor)).removable(1).product("Stick"));
        tree.addPartition(name, name + "1", 1, 1 * MiB, 1 * MiB, "8:" + std::to_string(minor + 1));
    }
    TMediaList* list = menu->ListViewMedia;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    QCursor::setPos(menu->ImageLogo->mapToGlobal(menu->ImageLogo->rect().center()));
    QCoreApplication::processEvents();
    settleOnClick = false;
    menu->BitBtnBackupMedia->click();
    settleOnClick = true;
    // Nothing of the look is merged before the window's next events.
    ASSERT_EQ(shownRows(list), std::vector<std::string>{kImageRow});
    ASSERT_EQ(menu->focusWidget(), list);
    EXPECT_EQ(list->currentRow(), -1);
    for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return}) QTest::keyClick(list, key);
    EXPECT_EQ(list->currentRow(), -1);
    EXPECT_EQ(selectedRow(), -1);
    EXPECT_EQ(menu->PageControlMenu->currentWidget(), menu->TabSheetChooseMedia);

    ASSERT_EQ(rows().size(), 13u);
    EXPECT_TRUE(dialogs.requests().empty());
    EXPECT_EQ(list->currentRow(), 0);
    EXPECT_EQ(selectedRow(), -1);
    EXPECT_FALSE(menu->BitBtnStart->isEnabled());
    EXPECT_EQ(list->firstShownRow(), 0) << "the list opened at row " << list->firstShownRow();
    QTest::keyClick(list, Qt::Key_Space);
    EXPECT_EQ(selectedRow(), 0);
    EXPECT_EQ(menu->chosenDisk, menu->diskOfRow(0));
    EXPECT_TRUE(menu->BitBtnStart->isEnabled());
    EXPECT_TRUE(dialogs.requests().empty());
}

// A list longer than its view, the frame on a row (the first frame after the first look, one the user put in the last
// row shown, one the user scrolled out of sight, or a medium that did not answer), while the machine's media come:
// a card whose look hangs answers (its row comes above the others, as its look began first), after it showed as not
// answering or before, or sticks come below. The framed medium stays framed (chosen where it was), a frame shown
// stays shown (the list moves as far as it takes, and no further: else the row under the pointer, or the first row
// shown, keeps its place), and Space or Return on a frame out of sight only shows it; the next key acts.
TEST_F(MenuFormTest, TheFrameStaysOnItsMediumAndInSightAndTheKeysActOnlyOnAFrameInSight) {
    QV_REQUIRE_FUSE();
    TempDir dir;
    WriteFileBytes(dir.file("card.img"), std::vector<uint8_t>(1 * MiB, 0));
    ScopedFaultyDrive card(dir.file("card.img"), dir.file("fuse"), {.canHang = true});
    ASSERT_TRUE(card.ok()) << card.error();
    const std::string cardRow = "(Slow Card) (1.00M)";
    // The card first, then sticks of two rows each; later sticks come below them.
    std::set<std::string> attached;
    const auto attachCard = [&] {
        attached.insert("sdb");
        tree.addDevice(Device("sdb", 1 * MiB, "8:16").removable(1).product("Slow Card").noNode());
        ::unlink(tree.nodePath("sdb").c_str());
        ASSERT_EQ(::symlink(card.device().c_str(), tree.nodePath("sdb").c_str()), 0);
    };
    const auto attachStick = [&](int i) {
        const std::string name = std::string("sd") + char('c' + i);
        const int minor = 16 * (2 + i);
        attached.insert(name);
        tree.addDevice(Device(name, 2 * MiB, "8:" + std::to_string(minor)).removable(1).product("Stick " + name));
        tree.addPartition(name, name + "1", 1, 1 * MiB, 1 * MiB, "8:" + std::to_string(minor + 1));
    };
    constexpr int kSticks = 8, kLateSticks = 6;
    tree.removeDevice("sdb");
    TMediaList* list = menu->ListViewMedia;
    const auto shown = [&] { return shownRows(list); };
    const auto textOf = [&](int row) {
        return row >= 0 && row < list->count() ? list->item(row)->text().toStdString() : std::string("none");
    };
    const auto rowOfText = [&](const std::string& part) {
        const std::vector<std::string> texts = shown();
        for (size_t i = 0; i < texts.size(); ++i)
            if (texts[i].find(part) != std::string::npos) return static_cast<int>(i);
        return -1;
    };
    const auto lastShownRow = [&] {
        int last = -1;
        for (int row = 0; row < list->count(); ++row)
            if (rowShown(list, row)) last = row;
        return last;
    };

    enum class Frame { first, lastShown, scrolledOut, unanswered };
    enum class Change { answersFirst, notAnsweringThenAnswers, sticksBelow };
    const struct Case {
        const char* name;
        Frame frame;
        bool chosen;
        Change change;
        int pointer;  // the row under the pointer, counted from the first row shown; -1: away from the list
        Qt::Key key;
    } cases[] = {
        {"the first frame, a card above it then answers", Frame::first, false, Change::notAnsweringThenAnswers, -1,
         Qt::Key_Space},
        {"the first frame, the pointer on a row, a card above it then answers", Frame::first, false,
         Change::notAnsweringThenAnswers, 2, Qt::Key_Return},
        {"a chosen frame in the last row shown, a card comes above", Frame::lastShown, true, Change::answersFirst, -1,
         Qt::Key_Return},
        {"a frame in the last row shown, the pointer on a row, a card comes above", Frame::lastShown, false,
         Change::answersFirst, 1, Qt::Key_Space},
        {"a chosen frame in the last row shown, sticks come below", Frame::lastShown, true, Change::sticksBelow, -1,
         Qt::Key_Return},
        {"a chosen frame scrolled out, a card comes above", Frame::scrolledOut, true, Change::answersFirst, -1,
         Qt::Key_Return},
        {"a frame scrolled out, the pointer on a row, sticks come below", Frame::scrolledOut, false,
         Change::sticksBelow, 1, Qt::Key_Space},
        {"the card's row not answering chosen, then it answers", Frame::unanswered, true,
         Change::notAnsweringThenAnswers, -1, Qt::Key_Return},
    };
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A visit with every medium new to the list, the card's look hanging where it answers later; the pointer
        // away from the list meanwhile.
        QCursor::setPos(menu->ImageLogo->mapToGlobal(menu->ImageLogo->rect().center()));
        menu->ChooseAction();
        for (const std::string& name : attached) tree.removeDevice(name);
        attached.clear();
        menu->BitBtnRecoverFiles->click();
        ASSERT_EQ(rows(), std::vector<std::string>{kImageRow});
        menu->BitBtnBack->click();
        attachCard();
        for (int i = 0; i < kSticks; ++i) attachStick(i);
        const bool hangs = c.change != Change::sticksBelow;
        if (hangs) card.hang();
        dialogs.clear();
        settleOnClick = !hangs;
        menu->BitBtnBackupMedia->click();
        settleOnClick = true;
        const auto sticksListed = [&] {
            int listed = 0;
            for (const std::string& text : shown()) listed += text.find("(Stick ") != std::string::npos ? 1 : 0;
            return listed == 2 * kSticks;
        };
        ASSERT_TRUE(ProcessEventsUntil(sticksListed, 20000)) << ::testing::PrintToString(shown());
        if (c.frame == Frame::first || c.frame == Frame::unanswered || c.change == Change::notAnsweringThenAnswers)
            ASSERT_TRUE(ProcessEventsUntil([&] { return rowOfText(cardRow + " - not answering") >= 0; }, 20000));
        // The frame.
        switch (c.frame) {
            case Frame::first:
                ASSERT_TRUE(ProcessEventsUntil([&] { return list->currentRow() >= 0; }, 5000));
                ASSERT_EQ(list->currentRow(), 0);
                ASSERT_EQ(selectedRow(), -1);
                break;
            case Frame::lastShown:
                list->setCurrentRow(lastShownRow(), c.chosen ? QItemSelectionModel::ClearAndSelect
                                                             : QItemSelectionModel::NoUpdate);
                break;
            case Frame::scrolledOut:
                list->setCurrentRow(2, c.chosen ? QItemSelectionModel::ClearAndSelect : QItemSelectionModel::NoUpdate);
                list->scrollToItem(list->item(8), QAbstractItemView::PositionAtTop);
                break;
            case Frame::unanswered:
                list->setCurrentRow(rowOfText(cardRow + " - not answering"));
                break;
        }
        const int pointer = c.pointer >= 0 ? list->firstShownRow() + c.pointer : -1;
        if (pointer >= 0)
            QCursor::setPos(list->viewport()->mapToGlobal(list->visualItemRect(list->item(pointer)).center()));
        else
            QCursor::setPos(menu->ImageLogo->mapToGlobal(menu->ImageLogo->rect().center()));
        QCoreApplication::processEvents();
        ASSERT_EQ(list->rowUnderPointer(), pointer);
        ASSERT_EQ(rowShown(list, list->currentRow()), c.frame != Frame::scrolledOut);
        ASSERT_EQ(selectedRow(), c.chosen ? list->currentRow() : -1);
        const std::string framed = mediumOfText(textOf(list->currentRow()));
        const std::string pointed = textOf(pointer), firstShown = textOf(list->firstShownRow());
        const bool framedShown = rowShown(list, list->currentRow());

        // The change.
        if (hangs) {
            card.answerAgain();
            // The card's own row, answered, first.
            const auto cardFirst = [&] {
                return mediumOfText(textOf(0)) == textOf(0) && textOf(0).find(cardRow) != std::string::npos;
            };
            ASSERT_TRUE(ProcessEventsUntil(cardFirst, 20000))
                << ::testing::PrintToString(shown());
        } else {
            for (int i = kSticks; i < kSticks + kLateSticks; ++i) attachStick(i);
            menu->RefreshDiskList();
            ASSERT_TRUE(ProcessEventsUntil([&] { return list->count() == 2 * (kSticks + kLateSticks) + 2; }, 20000));
        }
        settle();
        const int framedNow = list->currentRow();
        EXPECT_EQ(mediumOfText(textOf(framedNow)), framed) << "the framed row";
        EXPECT_EQ(selectedRow(), c.chosen ? framedNow : -1);
        EXPECT_EQ(menu->chosenDisk, c.chosen ? menu->diskOfRow(framedNow) : nullptr);
        if (c.change != Change::sticksBelow && c.frame != Frame::unanswered)
            ASSERT_LT(rowOfText(cardRow), rowOfText(framed)) << "nothing came above the frame";
        // The list moved no more than the frame takes: at its edge, where the rows under the pointer or at the top
        // could not keep their place.
        const bool anchorKept = c.pointer >= 0 ? textOf(list->rowUnderPointer()) == pointed
                                               : textOf(list->firstShownRow()) == firstShown;
        const bool framedAtEdge = rowShown(list, framedNow) &&
                                  (!rowShown(list, framedNow - 1) || !rowShown(list, framedNow + 1));
        if (framedShown) {
            EXPECT_TRUE(rowShown(list, framedNow)) << "the frame went out of sight";
            EXPECT_TRUE(anchorKept || framedAtEdge) << "the list moved further than the frame takes";
        } else {
            EXPECT_TRUE(anchorKept);
            EXPECT_FALSE(rowShown(list, framedNow));
        }

        // The key: on a frame out of sight it shows the frame, and only the next one acts.
        if (!rowShown(list, framedNow)) {
            QTest::keyClick(list, c.key);
            QCoreApplication::processEvents();
            EXPECT_TRUE(dialogs.requests().empty()) << "a key acted on a row out of sight";
            EXPECT_EQ(menu->PageControlMenu->currentWidget(), menu->TabSheetChooseMedia);
            EXPECT_EQ(selectedRow(), c.chosen ? framedNow : -1);
            EXPECT_EQ(list->currentRow(), framedNow);
            EXPECT_TRUE(rowShown(list, framedNow));
        }
        if (c.key == Qt::Key_Return && c.chosen) dialogs.answerPath("");  // the backup asks for its file; cancelled
        QTest::keyClick(list, c.key);
        QCoreApplication::processEvents();
        if (c.key == Qt::Key_Space) {
            EXPECT_EQ(selectedRow(), framedNow);
            EXPECT_EQ(menu->chosenDisk, menu->diskOfRow(framedNow));
            EXPECT_TRUE(dialogs.requests().empty());
        } else {
            EXPECT_EQ(dialogs.requests().size(), c.chosen ? 1u : 0u) << "Return started nothing";
        }
    }
}
