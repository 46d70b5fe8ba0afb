// Saving found items: files copied byte for byte in chunks, folders with their children, the measuring of
// a selection, free numbered names and the answers of the overwrite question, a full or failing destination,
// endless trees, cancelling, and the result that the save leaves for the front end (the names saved:
// save_names_test.cpp).

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "disk/bad_block_man.h"
#include "disk/cached_disk.h"
#include "engine/item_save.h"
#include "engine/params.h"
#include "engine/recovery.h"
#include "engine/recovery_thread.h"
#include "engine/volume_item.h"
#include "platform/clock.h"
#include "tests/engine/save_fixture.h"
#include "tests/support/facade_operation_test.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_volumes.h"
#include "tests/support/memory_disk.h"
#include "tests/support/mount_guard.h"
#include "tests/support/recording_listener.h"
#include "tests/support/test_env.h"

namespace {

using namespace savetest;

// A file whose bytes lie on its volume's disk, size bytes from a byte offset on.
class DiskItem : public TFakeVolumeItem {
  public:
    DiskItem(const std::string& name, TVolume* volume, int64_t start, int64_t size)
        : TFakeVolumeItem(name, false, volume, size, "DiskItem"), start(start) {}
    int32_t readFileAt(void* buffer, int32_t count, int64_t offset) override {
        return volume->read(count, buffer, start + offset) ? count : 0;
    }
    int64_t start;
};

// A file of size bytes whose data lies in the given pieces; the rest are holes, which read as zeros and which
// it names to the save (each answer ending where the next piece or hole begins).
class SparseItem : public TFakeVolumeItem {
  public:
    struct Piece {
        int64_t offset;
        std::vector<uint8_t> bytes;
        int64_t end() const { return offset + static_cast<int64_t>(bytes.size()); }
    };
    SparseItem(const std::string& name, int64_t size, std::vector<Piece> pieces)
        : TFakeVolumeItem(name, false, nullptr, size, "SparseItem"), pieces(std::move(pieces)) {}
    int32_t readFileAt(void* buffer, int32_t count, int64_t offset) override {
        reads.emplace_back(count, offset);
        const int64_t n = std::min<int64_t>(count, size - offset);
        if (n <= 0) return 0;
        auto* out = static_cast<uint8_t*>(buffer);
        std::fill(out, out + n, 0);
        for (const Piece& p : pieces) {
            const int64_t from = std::max(offset, p.offset), to = std::min(offset + n, p.end());
            if (from < to) std::copy(p.bytes.begin() + (from - p.offset), p.bytes.begin() + (to - p.offset), out + (from - offset));
        }
        return static_cast<int32_t>(n);
    }
    bool getHoleAt(int64_t offset, int64_t count, int64_t& length) override {
        int64_t next = size;
        for (const Piece& p : pieces) {
            if (p.offset <= offset && offset < p.end()) {
                length = std::min(count, p.end() - offset);
                return false;
            }
            if (p.offset > offset) next = std::min(next, p.offset);
        }
        length = std::min(count, next - offset);
        return true;
    }
    // Whether a read asked for bytes of a hole.
    bool readAHole() const {
        for (const auto& [count, offset] : reads) {
            bool inside = false;
            for (const Piece& p : pieces) inside |= p.offset <= offset && offset + count <= p.end();
            if (!inside) return true;
        }
        return false;
    }
    // The file's bytes from 0 to end, holes as zeros.
    std::vector<uint8_t> bytesUpTo(int64_t end) const {
        std::vector<uint8_t> out(static_cast<size_t>(end), 0);
        for (const Piece& p : pieces)
            if (p.offset < end)
                std::copy(p.bytes.begin(), p.bytes.begin() + (std::min(end, p.end()) - p.offset), out.begin() + p.offset);
        return out;
    }
    void PostSave(const std::string& fileName) override { postSaves.push_back(fileName); }

    std::vector<Piece> pieces;
    std::vector<std::pair<int32_t, int64_t>> reads;
    std::vector<std::string> postSaves;
};

TEST_F(SaveTest, ALargeFileIsCopiedInChunksOfTheWorkingBufferByteForByte) {
    const int64_t size = 10 * MiB + 123;
    auto* big = own(new DataItem("big.bin", Bytes(size, 1)));
    auto* empty = own(new DataItem("empty.txt", {}));
    select({big, empty});

    TOperationResult result = save();

    EXPECT_EQ(result.outcome, TOperationOutcome::Completed) << result.message;
    using Read = std::pair<int32_t, int64_t>;
    EXPECT_EQ(big->reads, (std::vector<Read>{{4 * MiB, 0}, {4 * MiB, 4 * MiB}, {2 * MiB + 123, 8 * MiB}}));
    EXPECT_TRUE(ReadFileBytes(dest + "big.bin") == big->data);
    ASSERT_TRUE(fs::exists(dest + "empty.txt"));
    EXPECT_EQ(fs::file_size(dest + "empty.txt"), 0u);
    EXPECT_EQ(big->postSaves, std::vector<std::string>{dest + "big.bin"});
    EXPECT_EQ(empty->postSaves, std::vector<std::string>{dest + "empty.txt"});
    EXPECT_EQ(saved().TotalBytesProcessed, static_cast<uint64_t>(size));
    EXPECT_EQ(saved().itemsProcessed, 2u);
    EXPECT_EQ(saved().errorCount, 0);
    EXPECT_EQ(facade->calcParams->overAllSize, static_cast<uint64_t>(size));
    EXPECT_EQ(facade->calcParams->overAllCount, 2u);
}

TEST_F(SaveTest, AFolderIsSavedWithEverythingBelowItAndMeasuredFirst) {
    int loads = 0;
    auto* folder = own(TFakeVolumeItem::LazyFolder("A", nullptr, [&](TFakeVolumeItem* a) {
        ++loads;
        a->addChild(new DataItem("x", Text("x data")));
        a->addChild(new DataItem("y", Text("y data")));
        a->addChild(Folder("B", {new DataItem("z", Text("z data"))}));
        a->addChild(Folder("E", {}));
    }));
    select({folder});

    TOperationResult result = save();

    EXPECT_EQ(result.outcome, TOperationOutcome::Completed) << result.message;
    EXPECT_EQ(Tree(dest), (std::set<std::string>{"A/", "A/x", "A/y", "A/B/", "A/B/z", "A/E/"}));
    EXPECT_EQ(ReadFileBytes(dest + "A/B/z"), Text("z data"));
    // Measured: three files, one folder below the selected one; the children loaded for that stay loaded.
    EXPECT_EQ(facade->calcParams->overAllCount, 3u);
    EXPECT_EQ(facade->calcParams->overAllFolderCount, 2u);
    EXPECT_EQ(loads, 1);
    // A status line names every file as it is saved.
    std::set<std::string> lines;
    for (const auto& call : listener.callsOf("onStatusLine")) lines.insert(call.text);
    EXPECT_TRUE(lines.count(dest + "A/x") && lines.count(dest + "A/y") && lines.count(dest + "A/B/z"));
}

TEST_F(SaveTest, MeasuringWithoutRecursionCountsTheSelectedItemsOnly) {
    auto* folder =
        own(Folder("A", {new DataItem("x", Text("12345")), Folder("B", {new DataItem("z", Text("1"))})}));
    auto* file = own(new DataItem("f", Text("abc")));
    TVolumeItemList selection;
    selection.push(folder);
    selection.push(file);
    TCalcOverAllSizeParams params(0);
    selection.calcOverAllSize(&params);
    // Recursive: the files x, z and f; the folder B (a selected folder is not counted).
    EXPECT_EQ(params.overAllCount, 3u);
    EXPECT_EQ(params.overAllFolderCount, 1u);
    EXPECT_EQ(params.overAllSize, 9u);

    params.reset();
    params.recursive = false;
    selection.calcOverAllSize(&params);
    EXPECT_EQ(params.overAllCount, 1u);
    EXPECT_EQ(params.overAllFolderCount, 1u);
    EXPECT_EQ(params.overAllSize, 3u);
}

TEST_F(SaveTest, AnExistingFileStaysAndTheNewOneGetsTheFirstFreeNumber) {
    auto* a = own(new DataItem("a.txt", {}));
    auto* readme = own(new DataItem("README", Text("r")));
    auto* c = own(new DataItem("c.txt", Text("c")));
    fs::create_directories(dest + "c.txt");  // a folder is in the way as much as a file
    select({a, readme, c});
    for (const char* text : {"one", "two", "three"}) {
        a->data = Text(text);
        a->size = static_cast<int64_t>(a->data.size());
        EXPECT_EQ(save().outcome, TOperationOutcome::Completed);
    }
    EXPECT_EQ(Tree(dest), (std::set<std::string>{"a.txt", "a0.txt", "a1.txt", "README", "README0", "README1",
                                                 "c.txt/", "c0.txt", "c1.txt", "c2.txt"}));
    EXPECT_EQ(ReadFileBytes(dest + "a.txt"), Text("one"));
    EXPECT_EQ(ReadFileBytes(dest + "a0.txt"), Text("two"));
    EXPECT_EQ(ReadFileBytes(dest + "a1.txt"), Text("three"));
    // The renamed file's kind finishes the file under its new name.
    EXPECT_EQ(a->postSaves.back(), dest + "a1.txt");
    EXPECT_TRUE(logger.contains("file auto-renamed to " + dest + "a1.txt"));
    EXPECT_EQ(listener.count("onQuestion"), 0u);
}

TEST_F(SaveTest, TheAnswersToTheOverwriteQuestion) {
    struct Case {
        const char* name;
        std::vector<int32_t> answers;
        const char* f1;  // contents afterwards; "" when the file is missing
        const char* f2;
        const char* f3;
        size_t asked;
        TOperationOutcome outcome;
        uint64_t processed;
    };
    const Case cases[] = {
        {"overwrite", {1, 1}, "new1", "new2", "new3", 2, TOperationOutcome::Completed, 3},
        {"skip", {2, 2}, "old", "old", "new3", 2, TOperationOutcome::Completed, 1},
        {"cancel", {3}, "old", "old", "", 1, TOperationOutcome::Cancelled, 0},
        {"overwrite all", {4}, "new1", "new2", "new3", 1, TOperationOutcome::Completed, 3},
        // Asked again: an answer for all lasts one save.
        {"skip all", {5}, "old", "old", "new3", 1, TOperationOutcome::Completed, 1},
        {"any other value", {7, 0}, "new1", "new2", "new3", 2, TOperationOutcome::Completed, 3},
    };
    facade->setOption(false, AutoRenameFiles);
    auto* f1 = own(new DataItem("f1", Text("new1")));
    auto* f2 = own(new DataItem("f2", Text("new2")));
    auto* f3 = own(new DataItem("f3", Text("new3")));
    select({f1, f2, f3});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string folder = newDestination(c.name);
        for (const char* name : {"f1", "f2"}) std::ofstream(folder + name) << "old";
        listener.clear();
        listener.clearQuestionAnswers();
        listener.queueQuestionAnswers(c.answers);

        TOperationResult result = save();

        EXPECT_EQ(result.outcome, c.outcome) << result.message;
        auto text = [&](const char* name) {
            std::vector<uint8_t> bytes = ReadFileBytes(folder + name);
            return std::string(bytes.begin(), bytes.end());
        };
        EXPECT_EQ(text("f1"), c.f1);
        EXPECT_EQ(text("f2"), c.f2);
        EXPECT_EQ(text("f3"), c.f3);
        ASSERT_EQ(listener.count("onQuestion"), c.asked);
        EXPECT_EQ(listener.callsOf("onQuestion")[0].text, folder + "f1");
        EXPECT_EQ(saved().itemsProcessed, c.processed);
        EXPECT_EQ(saved().errorCount, 0);
        EXPECT_EQ(Tree(folder).size(), std::string(c.f3).empty() ? 2u : 3u);
    }
}

// A destination with room for a and half of b. The listener makes room, or chooses another folder, and b is saved
// again there; or it makes none, and the save stops by a reason of its own: the destination is full. b is cut (its
// half stays, named with that reason), c is not saved, and each is marked so; nothing says the save was
// cancelled. A write cut short with room to spare is no full destination: b is named written short, and c is saved.
TEST_F(SaveTest, AFullDestination) {
    struct Case {
        const char* name;
        // What the listener does when asked about the full destination; it answers diskFullAnswer.
        std::function<void(SaveTest& t, const std::string& other)> onDiskFull;
        int32_t diskFullAnswer;
        bool cutWithSpaceLeft;  // b's write is cut although space is left
        // Where a, b and c end up ("dest", "other", "" nowhere) and which are whole.
        const char* aIn;
        const char* bIn;
        const char* cIn;
        bool bWhole;
        size_t asked;
        TOperationOutcome outcome;
    };
    auto makeRoom = [](SaveTest& t, const std::string&) { t.files.setCapacity(t.files.used() + 10 * MiB); };
    auto otherFolder = [](SaveTest& t, const std::string& other) {
        t.files.setCapacity(t.files.used() + 10 * MiB);
        t.facade->savePath = other;
    };
    const Case cases[] = {
        {"room made, tried again", makeRoom, 0, false, "dest", "dest", "dest", true, 1,
         TOperationOutcome::Completed},
        {"another folder chosen", otherFolder, 0, false, "dest", "other", "other", true, 1,
         TOperationOutcome::Completed},
        {"no room made", {}, 1, false, "dest", "dest", "", false, 1, TOperationOutcome::DestinationFull},
        {"cut with space left", {}, 0, true, "dest", "dest", "dest", false, 0, TOperationOutcome::Failed},
    };
    auto* a = own(new DataItem("a.bin", Bytes(MiB, 2)));
    auto* b = own(new DataItem("b.bin", Bytes(MiB, 3)));
    auto* c = own(new DataItem("c.bin", Bytes(MiB, 4)));
    select({a, b, c});
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        std::string other = newDestination(std::string(tc.name) + " other");
        std::string folder = newDestination(tc.name);
        listener.clear();
        listener.diskFullAnswer = tc.diskFullAnswer;
        listener.hook = [&](const RecordingListener::Call& call) {
            if (call.event == "onRecoveryDiskFull" && tc.onDiskFull) tc.onDiskFull(*this, other);
            if (call.event == "onStatusLine" && tc.cutWithSpaceLeft && call.text == folder + "b.bin")
                files.cutNextWrites(1);
        };
        // Room for a and half of b, unless the case cuts b's write itself.
        files.setCapacity(files.used() + (tc.cutWithSpaceLeft ? 100 * MiB : MiB + MiB / 2));

        TOperationResult result = save();
        listener.hook = nullptr;

        EXPECT_EQ(result.outcome, tc.outcome) << result.message;
        auto where = [&](const char* in) { return std::string(in) == "other" ? other : folder; };
        EXPECT_TRUE(ReadFileBytes(where(tc.aIn) + "a.bin") == a->data);
        if (tc.bWhole) {
            EXPECT_TRUE(ReadFileBytes(where(tc.bIn) + "b.bin") == b->data);
        } else {
            // The short file stays, holding what was written, and is reported.
            EXPECT_EQ(ReadFileBytes(where(tc.bIn) + "b.bin").size(), static_cast<size_t>(MiB / 2));
            ASSERT_EQ(saved().failedFiles.size(), 1u);
            EXPECT_NE(saved().failedFiles[0].find(where(tc.bIn) + "b.bin"), std::string::npos);
            EXPECT_NE(result.message.find("b.bin"), std::string::npos);
        }
        if (std::string(tc.cIn).empty()) {
            EXPECT_FALSE(fs::exists(folder + "c.bin"));
        } else {
            EXPECT_TRUE(ReadFileBytes(where(tc.cIn) + "c.bin") == c->data);
        }
        // No numbered copy beside a partial file; a retry in another folder leaves nothing behind.
        std::set<std::string> inFolder = Tree(folder);
        EXPECT_EQ(inFolder.count("b0.bin"), 0u);
        if (std::string(tc.bIn) == "other") {
            EXPECT_EQ(inFolder, (std::set<std::string>{"a.bin"}));
        }
        EXPECT_EQ(listener.count("onRecoveryDiskFull"), tc.asked);
        if (tc.asked > 0) {
            EXPECT_EQ(listener.callsOf("onRecoveryDiskFull")[0].number, MiB);
        }
        EXPECT_EQ(saved().errorCount, tc.bWhole ? 0 : 1);
        // Each item that did not land whole is marked with how it ended.
        std::unordered_map<const TVolumeItem*, TItemSaveState> states;
        if (!tc.bWhole) states[b] = TItemSaveState::notWhole;
        if (std::string(tc.cIn).empty()) states[c] = TItemSaveState::notSaved;
        EXPECT_EQ(saved().itemStates, states);
        const bool full = tc.outcome == TOperationOutcome::DestinationFull;
        EXPECT_EQ(saved().destinationFull, full);
        EXPECT_FALSE(facade->cancelled);
        EXPECT_EQ(result.message.find("cancel"), std::string::npos) << result.message;
        if (full) {
            EXPECT_EQ(saved().failedFiles,
                      std::vector<std::string>{folder + "b.bin (written short: the destination is full; the save stopped here)"});
            EXPECT_EQ(saved().cutFile, folder + "b.bin");
            EXPECT_EQ(saved().cutBytes, MiB / 2);
            EXPECT_EQ(saved().cutSize, MiB);
            EXPECT_NE(result.message.find("The destination " + folder + " is full"), std::string::npos) << result.message;
        }
        if (tc.bWhole) {
            // The bytes of the failed attempt are not counted twice.
            EXPECT_EQ(saved().TotalBytesProcessed, static_cast<uint64_t>(3 * MiB));
            EXPECT_EQ(saved().itemsProcessed, 3u);
        }
    }
    EXPECT_TRUE(logger.contains("Not enough space: itemSize=1 MB"));
    EXPECT_FALSE(logger.contains("User canceled operation"));
    EXPECT_TRUE(logger.contains("DiskFull checking: dfRes=1"));
}

TEST_F(SaveTest, FilesThatCannotBeCreatedOrReadWholeAreReportedAtTheEnd) {
    auto* ok = own(new DataItem("ok.txt", Text("fine")));
    auto* unreadable = own(new DataItem("short.bin", Bytes(1000, 5), 5000));
    auto* uncreatable = own(new DataItem("nocreate.txt", Text("lost")));
    auto* last = own(new DataItem("last.txt", Text("also fine")));
    files.failCreate("nocreate");
    select({ok, unreadable, uncreatable, last});
    useWindowsStyleDestination();

    TOperationResult result = save();

    EXPECT_EQ(result.outcome, TOperationOutcome::Failed);
    EXPECT_NE(result.message.find("Items not saved whole (2)"), std::string::npos) << result.message;
    EXPECT_EQ(saved().errorCount, 2);
    ASSERT_EQ(saved().failedFiles.size(), 2u);
    EXPECT_NE(
        saved().failedFiles[0].find(dest + "short.bin (written short: the data could not be read whole)"),
        std::string::npos);
    EXPECT_NE(saved().failedFiles[1].find(dest + "nocreate.txt (the file could not be created)"),
              std::string::npos);
    EXPECT_EQ(ReadFileBytes(dest + "short.bin"), unreadable->data);
    EXPECT_FALSE(fs::exists(dest + "nocreate.txt"));
    EXPECT_TRUE(unreadable->postSaves.empty());
    EXPECT_TRUE(uncreatable->postSaves.empty());
    EXPECT_EQ(ReadFileBytes(dest + "last.txt"), Text("also fine"));
    EXPECT_EQ(last->postSaves.size(), 1u);
    EXPECT_TRUE(
        logger.contains("Error creating file " + dest + "nocreate.txt. Wrong path/filename or diskfull."));
    EXPECT_TRUE(logger.contains("2 item(s) were not saved whole:"));
    // The entries, the log and the result name the files and the folder as native paths.
    EXPECT_NE(result.message.find("Files processed in " + dest + ": "), std::string::npos) << result.message;
    EXPECT_EQ(result.message.find('\\'), std::string::npos) << result.message;
    for (const std::string& entry : saved().failedFiles) EXPECT_EQ(entry.find('\\'), std::string::npos) << entry;
    expectNativeInTheLog("short.bin");
    expectNativeInTheLog("nocreate.txt");
}

TEST_F(SaveTest, ATreeThatNeverEndsIsCutOffAtTheDepthLimitAndReported) {
    // Every folder holds a file and a folder like itself, as a damaged folder that contains itself would.
    TFakeVolumeItem::Loader loader;
    loader = [&loader](TFakeVolumeItem* folder) {
        folder->addChild(new DataItem("f", Text("f")));
        folder->addChild(TFakeVolumeItem::LazyFolder("d", nullptr, loader));
    };
    select({own(TFakeVolumeItem::LazyFolder("d", nullptr, loader))});

    TOperationResult result = save();

    EXPECT_EQ(result.outcome, TOperationOutcome::Failed);
    EXPECT_EQ(facade->calcParams->errorCount, 1);
    EXPECT_EQ(saved().errorCount, 1);
    EXPECT_EQ(facade->calcParams->overAllCount, static_cast<uint64_t>(MaxSaveDepth));
    int filesSaved = 0;
    size_t deepest = 0;
    for (const std::string& entry : Tree(dest)) {
        if (entry.size() >= 1 && entry.back() == 'f') ++filesSaved;
        deepest = std::max(deepest, static_cast<size_t>(std::count(entry.begin(), entry.end(), '/')));
    }
    EXPECT_EQ(filesSaved, MaxSaveDepth);
    EXPECT_EQ(deepest, static_cast<size_t>(MaxSaveDepth));
    EXPECT_NE(saved().failedFiles[0].find("too deep"), std::string::npos);
}

TEST_F(SaveTest, ACancelWhileMeasuringStaysAndNothingIsSaved) {
    TickingClock clock;
    // The second progress event (after folder B) says stop; the third (after folder A) would go on.
    listener.hook = [&](const RecordingListener::Call& call) {
        if (call.event == "onProgress") listener.progressAnswer = listener.count("onProgress") != 2;
    };
    select({own(Folder("A", {Folder("B", {new DataItem("x", Text("x"))})}))});

    TOperationResult result = save();

    EXPECT_EQ(listener.count("onProgress"), 3u);
    EXPECT_EQ(result.outcome, TOperationOutcome::Cancelled);
    EXPECT_TRUE(saved().cancelOperation);
    EXPECT_TRUE(Tree(dest).empty());
    EXPECT_FALSE(logger.contains("saving done"));
}

TEST_F(SaveTest, ProgressIsMeasuredAgainstTheSelectionAndACancelStays) {
    TickingClock clock;
    facade->calcParams->overAllSize = 10 * MiB;
    facade->saveParams->TotalBytesProcessed = 2 * MiB;
    TSaveParams& params = saved();
    for (bool answer : {true, false, true}) {
        listener.progressAnswer = answer;
        facade->onParamsProgress(nullptr, &params);
    }
    auto progress = listener.callsOf("onProgress");
    ASSERT_EQ(progress.size(), 3u);
    EXPECT_DOUBLE_EQ(progress[0].percent, 20.0);
    EXPECT_TRUE(params.cancelOperation);
    EXPECT_TRUE(facade->cancelled);
    EXPECT_TRUE(facade->onParamsCheckCancel(nullptr, &params));
}

TEST_F(SaveTest, ASelectionLargerThanTheFreeSpaceIsRefusedWhenChecked) {
    facade->setOption(true, CheckDiskFullOnSave);
    files.setCapacity(files.used() + 1000);
    select({own(new DataItem("big.bin", Bytes(MiB, 6)))});

    TOperationResult result = save();

    EXPECT_EQ(result.outcome, TOperationOutcome::Failed);
    EXPECT_NE(result.message.find("Not enough free space"), std::string::npos) << result.message;
    EXPECT_TRUE(
        logger.contains("no enough disk space for saving files (freespace=1000, overAllSize=1048576)!"));
    EXPECT_TRUE(Tree(dest).empty());
    EXPECT_EQ(files.writes(), 0);
}

TEST_F(SaveTest, ASaveInItsWorkerAsksOnTheMainThreadAndLeavesItsResultForTheEndEvent) {
    facade->setOption(false, AutoRenameFiles);
    std::ofstream(dest + "f1") << "old";
    select({own(new DataItem("f1", Text("new1"))), own(new DataItem("f2", Text("new2")))});
    listener.queueQuestionAnswers({2});
    TOperationResult atEnd{TOperationOutcome::Failed, "not set"};
    listener.hook = [&](const RecordingListener::Call& call) {
        if (call.event == "onRecoveryThreadFinished") atEnd = facade->getOperationResult();
    };

    TRecoveryThread* worker = facade->startSave(&list);
    ASSERT_NE(worker, nullptr);
    ASSERT_TRUE(dispatcher.pumpUntil([&] { return worker->finished(); }));
    listener.hook = nullptr;

    EXPECT_EQ(atEnd.outcome, TOperationOutcome::Completed) << atEnd.message;
    EXPECT_EQ(atEnd.message, "Files saved to " + dest + ": 1.");
    EXPECT_EQ(ReadFileBytes(dest + "f1"), Text("old"));
    EXPECT_EQ(ReadFileBytes(dest + "f2"), Text("new2"));
    for (const char* event : {"onQuestion", "onStatusLine"}) {
        ASSERT_GT(listener.count(event), 0u) << event;
        for (const auto& call : listener.callsOf(event)) EXPECT_TRUE(call.onMainThread) << event;
    }
}

// A card with bad sectors: the files that cross them are saved whole with zeros there, named as damaged with
// the number of bytes that could not be read (as native paths, whatever delimiters the destination was given
// with), and the save's new bad blocks join the disk's bad-block list. Good blocks that a search's passing reads
// left untried (clean.bin's) are read: the file is whole, and they are no unreadable blocks the save met.
TEST_F(SaveTest, FilesThatCrossUnreadableBlocksAreSavedWithZerosAndNamedAsDamaged) {
    TMemoryDisk card(4096);
    card.failBlocks(100, 109);  // bytes 51200 .. 56319
    ASSERT_TRUE(facade->setDisk(&card));
    card.badBlockTable().addPassedRange(200, 205);
    struct Detach {
        TRecovery& facade;
        ~Detach() { facade.setDisk(nullptr); }  // after the volume and the items, before the card
    } detach{*facade};
    TFakeVolume volume(facade->disk, nullptr);
    struct File {
        const char* name;
        int64_t start, size;
        int64_t unreadable;
    };
    const File files[] = {
        {"across.bin", 50 * 512, 100 * 512, 10 * 512},
        {"tail.bin", 109 * 512 + 300, 1000, 212},  // its first 212 bytes lie in block 109
        {"clean.bin", 200 * 512, 3000, 0},
    };
    std::vector<std::unique_ptr<DiskItem>> items;  // they go before their volume
    list.clear();
    for (const File& f : files) {
        items.push_back(std::make_unique<DiskItem>(f.name, &volume, f.start, f.size));
        list.push(items.back().get());
    }
    useWindowsStyleDestination();

    TOperationResult result = save();

    EXPECT_EQ(result.outcome, TOperationOutcome::Completed) << result.message;
    EXPECT_EQ(saved().errorCount, 0);
    EXPECT_EQ(saved().damagedCount, 2);
    EXPECT_EQ(saved().unreadableBytes, 10 * 512 + 212);
    EXPECT_EQ(saved().damagedFiles,
              (std::vector<std::string>{dest + "across.bin (5120 bytes unreadable)", dest + "tail.bin (212 bytes unreadable)"}));
    EXPECT_EQ(saved().damagedPaths, (std::vector<std::string>{dest + "across.bin", dest + "tail.bin"}));
    EXPECT_EQ(result.message.rfind("Files saved to " + dest + ": 3.", 0), 0u) << result.message;
    expectNativeInTheLog("across.bin");
    EXPECT_NE(result.message.find("Files holding areas that could not be read, saved as zeros (2): " + dest +
                                  "across.bin (5120 bytes unreadable); " + dest + "tail.bin (212 bytes unreadable)"),
              std::string::npos)
        << result.message;
    for (const File& f : files) {
        SCOPED_TRACE(f.name);
        std::vector<uint8_t> expected = TMemoryDisk::Pattern(static_cast<uint64_t>(f.start), static_cast<size_t>(f.size));
        for (int64_t b = std::max<int64_t>(f.start, 51200); b < std::min<int64_t>(f.start + f.size, 56320); ++b)
            expected[static_cast<size_t>(b - f.start)] = 0;
        EXPECT_EQ(ReadFileBytes(dest + f.name), expected);
    }
    std::vector<std::pair<int64_t, int64_t>> areas;
    for (const TBadBlockEntry& e : card.badBlockTable().entries()) areas.emplace_back(e.fromBlock, e.toBlock);
    EXPECT_EQ(areas, (std::vector<std::pair<int64_t, int64_t>>{{100, 109}}));
    EXPECT_TRUE(logger.contains("the save met 10 more unreadable block(s); the bad-block list holds 10 now"));
    EXPECT_TRUE(logger.contains("100;109;"));
    list.clear();
}

// A sparse file of 1 GiB with 100 KB of data at its start and 5000 bytes at 6 MiB. A destination that keeps
// holes (a tmpfs of 8 MiB, as its own probe finds) gets the whole file in the room of its data: no hole is read,
// and the file is saved whole. One that fills holes with zeros (FAT, exFAT) and whose free space (100 MiB) holds
// the zeros up to the last data but not those of the whole file gets the data with zeros between, up to its last
// data and no further; the file is named as not saved whole and its kind does not act after the data. Where even
// those zeros would not fit (1 MiB), the file ends at its first hole instead of filling the destination, and
// nobody is asked to make room. A destination that reports no size (20 MiB of room) gets zeros until a write
// fails for room; then the disk-full question is asked, and where no room is made the save stops, keeping what
// was written.
TEST_F(SaveTest, HolesArePassedOverWhereTheDestinationKeepsThemAndWrittenAsZerosWhereTheyFit) {
    struct Row {
        const char* name;
        bool keepsHoles;
        uint64_t room;  // for the destination that keeps no holes
        bool reportsNoSize;
        int64_t length;
        const char* failure;
        TOperationOutcome outcome;
    };
    constexpr int64_t kSize = 1024 * MiB;
    const int64_t dataEnd = 6 * MiB + 5000;
    const Row rows[] = {
        {"keeps holes", true, 0, false, kSize, nullptr, TOperationOutcome::Completed},
        {"keeps none", false, 100 * MiB, false, dataEnd,
         "written up to its last data: the destination keeps no holes, and the zeros of the rest would not fit its "
         "free space",
         TOperationOutcome::Failed},
        {"keeps none, little room", false, MiB, false, 100000,
         "written up to its first hole: the destination keeps no holes, and the zeros up to its last data would not "
         "fit its free space",
         TOperationOutcome::Failed},
        {"keeps none, no size reported", false, 20 * MiB, true, 20 * MiB,
         "written short: the destination is full; the save stopped here", TOperationOutcome::DestinationFull},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto* item = own(new SparseItem("sparse.bin", kSize, {{0, Bytes(100000, 8)}, {6 * MiB, Bytes(5000, 9)}}));
        select({item});
        listener.clear();
        listener.diskFullAnswer = 1;  // no room made
        std::unique_ptr<ScopedMount> tmpfs;
        if (row.keepsHoles) {
            QV_REQUIRE_MOUNTS();
            tmpfs = std::make_unique<ScopedMount>("tmpfs", folders.dir().path() + "/tmpfs", "tmpfs", "size=8m");
            ASSERT_TRUE(tmpfs->ok()) << tmpfs->error();
            facade->savePath = tmpfs->dir() + "/";
        } else {
            files.setKeepsHoles(false);
            newDestination(row.name);
            files.setCapacity(files.used() + row.room);
        }
        files.setReportsNoSize(row.reportsNoSize);

        TOperationResult result = save();

        const std::string path = facade->savePath + "sparse.bin";
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_size, row.length);
        EXPECT_EQ(result.outcome, row.outcome) << result.message;
        EXPECT_EQ(listener.count("onRecoveryDiskFull"), row.reportsNoSize ? 1u : 0u);
        // The bytes of a write cut short are not counted as processed.
        if (row.reportsNoSize)
            EXPECT_LT(saved().TotalBytesProcessed, static_cast<uint64_t>(row.length));
        else
            EXPECT_EQ(saved().TotalBytesProcessed, static_cast<uint64_t>(row.length));
        if (row.keepsHoles) {
            EXPECT_FALSE(item->readAHole());
            EXPECT_LT(st.st_blocks * 512, 1 * MiB);
            std::vector<uint8_t> head(static_cast<size_t>(dataEnd + 4096));
            std::ifstream in(path, std::ios::binary);
            in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
            EXPECT_TRUE(head == item->bytesUpTo(dataEnd + 4096));
            EXPECT_EQ(item->postSaves.size(), 1u);
            EXPECT_EQ(saved().errorCount, 0);
        } else {
            EXPECT_TRUE(ReadFileBytes(path) == item->bytesUpTo(row.length));
            EXPECT_TRUE(item->postSaves.empty());
            ASSERT_EQ(saved().failedFiles.size(), 1u);
            EXPECT_NE(saved().failedFiles[0].find(std::string("sparse.bin (") + row.failure + ")"), std::string::npos)
                << saved().failedFiles[0];
        }
        if (tmpfs) {
            fs::remove(path);
            EXPECT_TRUE(tmpfs->unmount());
        }
    }
    files.setReportsNoSize(false);
}

// Sparse files saved onto real destinations made here on image files: ntfs-3g (a FUSE file system) keeps holes,
// fusefat and exfat-fuse keep none, and each says so through its own probe, asked once per save. On ntfs-3g a file
// of 40 MiB (data at its start and at 6 MiB, a hole to its end) lands whole on a volume of 32 MiB in the room of
// its data; on FAT16 and exFAT volumes of 64 MiB its holes are written as zeros and it lands whole at its true
// size. On a FAT16 of 16 MiB the zeros of the whole file do not fit, those up to its last data do: it ends there and
// is named not saved whole. fusefat reports no size for a FAT32 volume: the zeros are written until the volume is
// full, the failed write asks the disk-full question, and where no room is made the save stops there, keeping what
// was written, named not saved whole.
// Each copy is compared byte for byte with the file, size included, and no probe file stays.
TEST_F(SaveTest, SparseFilesOnRealDestinationsKeepTheirHolesOrTheirZeros) {
    QV_REQUIRE_FUSE();
    for (const char* tool : {"mkntfs", "ntfs-3g", "mkfs.fat", "fusefat", "mkfs.exfat", "mount.exfat-fuse"})
        QV_REQUIRE_TOOL(tool);
    using Kind = ScopedFuseVolume::Kind;
    struct Row {
        const char* name;
        Kind kind;
        int64_t imageSize;
        bool keepsHoles;
        int64_t length;       // of the large file; 0: as far as the volume took it
        const char* failure;  // of the large file; nullptr: saved whole
    };
    constexpr int64_t kSize = 40 * MiB;
    const int64_t dataEnd = 6 * MiB + 5000;
    const Row rows[] = {
        {"ntfs-3g", Kind::ntfs3g, 32 * MiB, true, kSize, nullptr},
        {"fusefat FAT16", Kind::fat16, 64 * MiB, false, kSize, nullptr},
        {"exfat-fuse", Kind::exfat, 64 * MiB, false, kSize, nullptr},
        {"fusefat FAT16 of 16 MiB", Kind::fat16, 16 * MiB, false, dataEnd,
         "written up to its last data: the destination keeps no holes, and the zeros of the rest would not fit its "
         "free space"},
        {"fusefat FAT32, no size reported", Kind::fat32, 40 * MiB, false, 0,
         "written short: the destination is full; the save stopped here"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto* large = own(new SparseItem("large.bin", kSize, {{0, Bytes(100000, 8)}, {6 * MiB, Bytes(5000, 9)}}));
        auto* small = own(new SparseItem("small.bin", 64 * 1024, {{0, Bytes(100, 10)}}));
        select({large, small});
        listener.clear();
        listener.diskFullAnswer = 1;  // no room made
        TempDir dir;
        const std::string image = dir.file("dest.img");
        WriteFileBytes(image, std::string());
        fs::resize_file(image, static_cast<uintmax_t>(row.imageSize));
        const std::string mnt = dir.file("mnt");
        ScopedFuseVolume volume(row.kind, image, mnt);
        ASSERT_TRUE(volume.ok()) << volume.error();
        facade->savePath = mnt + "/";
        const int asked = files.keepsHolesAsked();

        TOperationResult result = save();

        const bool stopped = row.length == 0;
        EXPECT_EQ(files.keepsHolesAsked(), asked + 1);
        EXPECT_TRUE(logger.contains("the destination " + mnt + "/ " + (row.keepsHoles ? "keeps holes" : "keeps no holes")));
        EXPECT_EQ(listener.count("onRecoveryDiskFull"), stopped ? 1u : 0u);
        const std::set<std::string> landed =
            stopped ? std::set<std::string>{"large.bin"} : std::set<std::string>{"large.bin", "small.bin"};
        EXPECT_EQ(Tree(mnt), landed);
        const std::vector<uint8_t> copy = ReadFileBytes(mnt + "/large.bin");
        if (stopped) {
            EXPECT_TRUE(saved().destinationFull);
            EXPECT_EQ(saved().cutBytes, static_cast<int64_t>(copy.size()));
            EXPECT_GT(copy.size(), static_cast<size_t>(30 * MiB));
            EXPECT_LT(copy.size(), static_cast<size_t>(kSize));
        } else {
            EXPECT_EQ(copy.size(), static_cast<size_t>(row.length));
            EXPECT_TRUE(ReadFileBytes(mnt + "/small.bin") == small->bytesUpTo(64 * 1024));
        }
        EXPECT_TRUE(copy == large->bytesUpTo(static_cast<int64_t>(copy.size())));
        struct stat st {};
        ASSERT_EQ(::stat((mnt + "/large.bin").c_str(), &st), 0);
        if (row.keepsHoles)
            EXPECT_LT(st.st_blocks * 512, 1 * MiB);
        else
            EXPECT_GE(st.st_blocks * 512, static_cast<int64_t>(copy.size()));
        if (row.failure == nullptr) {
            EXPECT_EQ(result.outcome, TOperationOutcome::Completed) << result.message;
            EXPECT_EQ(saved().errorCount, 0);
        } else {
            EXPECT_EQ(result.outcome, stopped ? TOperationOutcome::DestinationFull : TOperationOutcome::Failed)
                << result.message;
            EXPECT_EQ(saved().failedFiles, std::vector<std::string>{mnt + "/large.bin (" + row.failure + ")"});
        }
        EXPECT_TRUE(volume.unmount()) << volume.error();
    }
}

// A file whose kind cut its size to the data its record holds (a damaged size field) is saved up to that data
// and named as not saved whole, with that reason.
TEST_F(SaveTest, AFileWhoseSizeWasCutToItsDataIsSavedAndNamedNotWhole) {
    struct CutItem : DataItem {
        using DataItem::DataItem;
        bool isSizeCut() override { return true; }
    };
    auto* cut = own(new CutItem("cut.bin", Bytes(5000, 3)));
    auto* fine = own(new DataItem("fine.bin", Bytes(700, 4)));
    select({cut, fine});

    TOperationResult result = save();

    EXPECT_EQ(result.outcome, TOperationOutcome::Failed) << result.message;
    EXPECT_TRUE(ReadFileBytes(dest + "cut.bin") == cut->data);
    EXPECT_TRUE(ReadFileBytes(dest + "fine.bin") == fine->data);
    EXPECT_EQ(saved().errorCount, 1);
    EXPECT_EQ(saved().failedFiles,
              std::vector<std::string>{dest + "cut.bin (its recorded size passes its data; saved up to the data it has)"});
    EXPECT_NE(result.message.find("Items not saved whole (1): " + dest + "cut.bin"), std::string::npos)
        << result.message;
}

// A reader that knows its file's data is not the file as it was says why, and the save names the file with
// those words: whether the data ran out before the size (no read error is claimed then) or was read whole.
TEST_F(SaveTest, AFileWhoseReaderDoubtsItsDataIsNamedNotWholeInTheReadersWords) {
    using Shortfall = TVolumeItem::TDataShortfall;
    struct DoubtedItem : DataItem {
        DoubtedItem(const std::string& name, std::vector<uint8_t> bytes, int64_t size, Shortfall shortfall)
            : DataItem(name, std::move(bytes), size), shortfall(shortfall) {}
        Shortfall getDataShortfall() override { return shortfall; }
        Shortfall shortfall;
    };
    struct Row {
        const char* name;
        size_t dataBytes;
        int64_t size;
        Shortfall shortfall;
        const char* reason;  // nullptr: saved whole
    };
    const Row rows[] = {
        {"cut.bin", 3000, 8000, Shortfall::endsAtDataInUse,
         "its data ends where a volume in use holds the next byte: the rest was overwritten; saved up to there"},
        {"gone.bin", 0, 8000, Shortfall::overwritten,
         "another file holds its first byte now: it was overwritten, nothing of it is left"},
        {"guess.bin", 8000, 8000, Shortfall::layoutGuessed,
         "its layout was guessed (its chain is gone): the saved bytes may hold other files' bytes"},
        {"stopped.jpg", 8000, 8000, Shortfall::endNotSearched,
         "its end lies in the part of the medium the search did not reach: saved up to where the search stopped"},
        {"short.bin", 3000, 8000, Shortfall::none, "written short: the data could not be read whole"},
        {"fine.bin", 8000, 8000, Shortfall::none, nullptr},
    };
    std::vector<DoubtedItem*> items;
    for (const Row& row : rows)
        items.push_back(own(new DoubtedItem(row.name, Bytes(row.dataBytes, 7), row.size, row.shortfall)));
    select({items[0], items[1], items[2], items[3], items[4], items[5]});

    TOperationResult result = save();

    EXPECT_EQ(result.outcome, TOperationOutcome::Failed) << result.message;
    std::vector<std::string> expected;
    std::unordered_map<const TVolumeItem*, TItemSaveState> states;
    for (size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_TRUE(ReadFileBytes(dest + rows[i].name) == items[i]->data) << rows[i].name;
        if (rows[i].reason == nullptr) continue;
        expected.push_back(dest + rows[i].name + " (" + rows[i].reason + ")");
        states[items[i]] = TItemSaveState::notWhole;
    }
    EXPECT_EQ(saved().failedFiles, expected);
    EXPECT_EQ(saved().itemStates, states);
    EXPECT_EQ(saved().errorCount, 5);
    // Only the file whose reader knows nothing of why its data ran out is logged as a read error.
    EXPECT_EQ(logger.count("Read error saving file"), 1);
}

// A cancel while a file's data is read around unreadable blocks, answered once by the user: the read it cut
// short ends the save as cancelled, that file is named as written short by the cancel, not as a read error, and
// nothing behind it is saved; each is marked so.
TEST_F(SaveTest, ACancelAmongUnreadableBlocksEndsTheSaveAsCancelled) {
    TMemoryDisk card(4096);
    card.failBlocks(100, 109);
    ASSERT_TRUE(facade->setDisk(&card));
    struct Detach {
        TRecovery& facade;
        ~Detach() { facade.setDisk(nullptr); }
    } detach{*facade};
    TFakeVolume volume(facade->disk, nullptr);
    DiskItem across("across.bin", &volume, 50 * 512, 100 * 512);
    DiskItem clean("clean.bin", &volume, 200 * 512, 3000);
    list.clear();
    list.push(&across);
    list.push(&clean);
    // The first progress event after a failed read is the user's Cancel; later ones go on.
    bool answered = false;
    listener.hook = [&](const RecordingListener::Call& call) {
        if (call.event != "onProgress") return;
        const bool cancelNow = !answered && card.calls().failedReads > 0;
        answered = answered || cancelNow;
        listener.progressAnswer = !cancelNow;
    };

    TOperationResult result = save();

    EXPECT_TRUE(answered);
    EXPECT_EQ(result.outcome, TOperationOutcome::Cancelled) << result.message;
    EXPECT_EQ(saved().failedFiles, (std::vector<std::string>{dest + "across.bin (written short: the save was cancelled)"}));
    EXPECT_FALSE(logger.contains("Read error saving file"));
    EXPECT_FALSE(fs::exists(dest + "clean.bin"));
    // The window marks the cut file and the one never reached.
    EXPECT_EQ(saved().itemStates, (std::unordered_map<const TVolumeItem*, TItemSaveState>{
                                      {&across, TItemSaveState::notWhole}, {&clean, TItemSaveState::notSaved}}));
    EXPECT_FALSE(saved().destinationFull);
    list.clear();
}

// A line per file is all the main thread hears of a save until its end: the worker does not wait for it, so
// a slow main thread never sets the pace of a save of many small files. It hears the last file's name.
TEST_F(SaveTest, ASaveInItsWorkerNamesItsFilesWithoutWaitingForTheMainThread) {
    FakeWallClock frozen(WallClock().utcMillis());  // stands still: no progress event falls due
    constexpr int kFiles = 40;
    list.clear();
    for (int i = 0; i < kFiles; ++i) list.push(own(new DataItem("f" + std::to_string(100 + i), Bytes(700, i))));
    const std::string last = dest + "f" + std::to_string(100 + kFiles - 1);
    facade->fireProgressEvent(true, 0);  // the last progress event was just now
    listener.clear();

    TRecoveryThread* worker = facade->startSave(&list);
    ASSERT_NE(worker, nullptr);
    // Nothing is pumped: every file is written all the same.
    const int64_t deadline = MonotonicMillis() + 20000;
    while (!(fs::exists(last) && fs::file_size(last) == 700) && MonotonicMillis() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(fs::exists(last) && fs::file_size(last) == 700);
    EXPECT_FALSE(worker->finished());  // its end event waits for the main thread
    ASSERT_TRUE(dispatcher.pumpUntil([&] { return worker->finished(); }));

    const auto calls = listener.calls();
    std::vector<std::string> lines;
    for (const auto& call : calls) {
        if (call.event != "onStatusLine") continue;
        EXPECT_TRUE(call.onMainThread);
        lines.push_back(call.text);
    }
    ASSERT_FALSE(lines.empty());
    EXPECT_LE(lines.size(), static_cast<size_t>(kFiles));
    EXPECT_TRUE(std::is_sorted(lines.begin(), lines.end()));
    EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()).size(), lines.size());
    EXPECT_EQ(lines.back(), last);
    EXPECT_EQ(calls.back().event, "onRecoveryThreadFinished");
    EXPECT_EQ(facade->getOperationResult().outcome, TOperationOutcome::Completed);
}

}  // namespace
