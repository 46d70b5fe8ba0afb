// The names a save gives: names a saved name may not hold, names longer than it may be, folders whose saved names
// meet, and the paths a save may write.

#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/item_save.h"
#include "engine/params.h"
#include "tests/engine/save_fixture.h"
#include "tests/support/test_env.h"

namespace {

using namespace savetest;

TEST_F(SaveTest, UnsafeNamesAreRenamedAndNothingIsWrittenOutsideTheDestination) {
    struct Case {
        const char* name;
        const char* savedAs;
    };
    const Case cases[] = {
        {"", "_"},
        {".", "_"},
        {"..", "__"},
        {"../../evil.txt", ".._.._evil.txt"},
        {"..\\..\\evil.txt", ".._.._evil.txt"},
        {"/etc/passwd", "_etc_passwd"},
        {"a:b?.txt", "a_b_.txt"},
    };
    const std::set<std::string> before = Tree(folders.dir().path());
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string folder = newDestination("dest" + std::to_string(i++));
        select({own(new DataItem(c.name, Text("data")))});
        EXPECT_EQ(save().outcome, TOperationOutcome::Completed);
        EXPECT_EQ(Tree(folder), std::set<std::string>{c.savedAs});
    }
    // Folders named "." and ".." hold their children inside the destination too.
    std::string folder = newDestination("folders");
    select({own(Folder("..", {new DataItem("..", Text("1")), Folder(".", {new DataItem("x", Text("2"))})}))});
    EXPECT_EQ(save().outcome, TOperationOutcome::Completed);
    EXPECT_EQ(Tree(folder), (std::set<std::string>{"__/", "__/__", "__/_/", "__/_/x"}));

    // Nothing appeared beside the destinations.
    std::set<std::string> added;
    for (const std::string& entry : Tree(folders.dir().path()))
        if (!before.count(entry) && entry.rfind("dest", 0) != 0 && entry.rfind("folders", 0) != 0)
            added.insert(entry);
    EXPECT_TRUE(added.empty()) << *added.begin();
    for (const std::string& path : files.created())
        EXPECT_EQ(path.rfind(folders.dir().path() + "/", 0), 0u) << path;
}

// Names that Linux allows but that the names saved may not hold (":" of mail folders among them), a folder of
// such a name, the names "." and "..", and a file whose name was taken (a free numbered name): each is saved under
// another name, which the result names with the item's own name, the first three of them and how many in all; the
// log names every one. A name saved as it is, in a renamed folder too, is not named.
TEST_F(SaveTest, FilesAndFoldersSavedUnderAnotherNameAreNamedInTheResult) {
    const struct {
        const char* name;
        const char* savedAs;
    } cases[] = {
        {"1700000000.M1P2.host:2,S", "1700000000.M1P2.host_2,S"},
        {"what?.txt", "what_.txt"},
        {"a*b.txt", "a_b.txt"},
        {"<in>.txt", "_in_.txt"},
        {"c|d.txt", "c_d.txt"},
        {"say \"hi\".txt", "say _hi_.txt"},
        {"back\\slash.txt", "back_slash.txt"},
        {"..", "__"},
    };
    std::vector<TVolumeItem*> items;
    std::vector<TSaveParams::TRenamed> expected;
    for (const auto& c : cases) {
        items.push_back(own(new DataItem(c.name, Text(c.name))));
        expected.push_back({dest + c.savedAs, c.name});
    }
    fs::create_directories(dest + "taken.txt");  // a folder of that name is there
    items.push_back(own(new DataItem("taken.txt", Text("t"))));
    expected.push_back({dest + "taken0.txt", "taken.txt"});
    items.push_back(own(Folder("cur:new", {new DataItem("kept.txt", Text("k")), new DataItem("x:y", Text("xy"))})));
    expected.push_back({dest + "cur_new", "cur:new"});
    expected.push_back({dest + "cur_new/x_y", "x:y"});
    items.push_back(own(new DataItem("plain.txt", Text("p"))));
    list.clear();
    for (TVolumeItem* item : items) list.push(item);

    const TOperationResult result = save();

    EXPECT_EQ(result.outcome, TOperationOutcome::Completed) << result.message;
    EXPECT_EQ(ReadFileBytes(dest + "1700000000.M1P2.host_2,S"), Text("1700000000.M1P2.host:2,S"));
    EXPECT_EQ(ReadFileBytes(dest + "cur_new/kept.txt"), Text("k"));
    EXPECT_EQ(saved().renamedCount, static_cast<int32_t>(expected.size()));
    ASSERT_EQ(saved().renamedItems.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].ownName);
        EXPECT_EQ(saved().renamedItems[i].savedPath, expected[i].savedPath);
        EXPECT_EQ(saved().renamedItems[i].ownName, expected[i].ownName);
        EXPECT_TRUE(logger.contains("  " + expected[i].savedPath + " (its own name: \"" + expected[i].ownName + "\")"));
    }
    const std::string first3 = dest + "1700000000.M1P2.host_2,S (its own name: \"1700000000.M1P2.host:2,S\"); " +
                               dest + "what_.txt (its own name: \"what?.txt\"); " + dest +
                               "a_b.txt (its own name: \"a*b.txt\"); ...";
    EXPECT_EQ(result.message, "Files saved to " + dest + ": 12. Items saved under another name than their own (" +
                                  std::to_string(expected.size()) + "): " + first3);
    EXPECT_EQ(result.message.find("plain.txt"), std::string::npos);
    EXPECT_EQ(result.message.find("kept.txt"), std::string::npos);

    // A save whose every name is its own says nothing of names.
    select({own(new DataItem("other.txt", Text("o")))});
    const TOperationResult plain = save();
    EXPECT_EQ(plain.message, "Files saved to " + dest + ": 1.");
    EXPECT_EQ(saved().renamedCount, 0);
    EXPECT_TRUE(saved().renamedItems.empty());
}

// Names longer than a saved name may be (255 bytes of UTF-8) are cut at a character, the extension kept: a folder of
// 86 CJK characters (258 bytes) holding two files, a file of 90 and ".jpg", and a folder whose name differs from the
// first only behind its 85th character (a free numbered name within the 255 bytes). On a destination whose names
// hold 100 bytes they are cut further until it takes them. Folders whose saved names meet ("d:x", "d*x" and "d_x")
// each get a name of their own, numbered as files are; a folder where a file of its name lies too. Every file lands in
// its own folder, and every rename is named with the item's own name.
TEST_F(SaveTest, LongNamesAreCutAndFoldersWhoseSavedNamesMeetStayApart) {
    const auto cjk = [](int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += "\xE5\x86\x99";  // U+5199, three bytes
        return out;
    };
    for (const size_t limit : {size_t{0}, size_t{100}}) {
        SCOPED_TRACE(limit);
        const std::string folder = newDestination("names" + std::to_string(limit));
        files.setNameLimit(limit);
        const size_t room = limit == 0 ? 255 : limit;
        // The characters of the folder's name that fit, and of the file's base beside ".jpg".
        const int chars = static_cast<int>(room / 3), fileChars = static_cast<int>((room - 4) / 3);
        const std::string longName = cjk(86), fileName = cjk(90) + ".jpg", twin = cjk(86) + "b";
        WriteFileBytes(folder + "e_x", Text("a file"));
        select({own(Folder(longName, {new DataItem("a.jpg", Text("a")), new DataItem("b.jpg", Text("b"))})),
                own(new DataItem(fileName, Text("long"))), own(Folder(twin, {new DataItem("c.jpg", Text("c"))})),
                own(Folder("d:x", {new DataItem("f.txt", Text("1"))})),
                own(Folder("d*x", {new DataItem("f.txt", Text("2"))})),
                own(Folder("d_x", {new DataItem("f.txt", Text("3"))})),
                own(Folder("e_x", {new DataItem("g.txt", Text("4"))}))});

        const TOperationResult result = save();

        EXPECT_EQ(result.outcome, TOperationOutcome::Completed) << result.message;
        const std::string cutFolder = cjk(chars), cutFile = cjk(fileChars) + ".jpg";
        const std::string cutTwin = cjk(static_cast<int>((room - 1) / 3)) + "0";
        EXPECT_EQ(Tree(folder), (std::set<std::string>{cutFolder + "/", cutFolder + "/a.jpg", cutFolder + "/b.jpg",
                                                       cutFile, cutTwin + "/", cutTwin + "/c.jpg", "d_x/", "d_x/f.txt",
                                                       "d_x0/", "d_x0/f.txt", "d_x1/", "d_x1/f.txt", "e_x", "e_x0/",
                                                       "e_x0/g.txt"}));
        EXPECT_EQ(ReadFileBytes(folder + cutFolder + "/b.jpg"), Text("b"));
        EXPECT_EQ(ReadFileBytes(folder + "d_x0/f.txt"), Text("2"));
        EXPECT_EQ(ReadFileBytes(folder + "d_x1/f.txt"), Text("3"));
        EXPECT_EQ(saved().errorCount, 0);
        std::vector<std::pair<std::string, std::string>> renamed;
        for (const auto& r : saved().renamedItems) renamed.emplace_back(r.savedPath, r.ownName);
        EXPECT_EQ(renamed, (std::vector<std::pair<std::string, std::string>>{{folder + cutFolder, longName},
                                                                              {folder + cutFile, fileName},
                                                                              {folder + cutTwin, twin},
                                                                              {folder + "d_x", "d:x"},
                                                                              {folder + "d_x0", "d*x"},
                                                                              {folder + "d_x1", "d_x"},
                                                                              {folder + "e_x0", "e_x"}}));
    }
    files.setNameLimit(0);
}

TEST_F(SaveTest, APathIsBelowAFolderOnlyWhenItStaysInsideIt) {
    struct Case {
        const char* folder;
        const char* path;
        bool below;
    };
    const Case cases[] = {
        {"/d/", "/d/a", true},
        {"/d", "/d/a/b", true},
        {"save", "save/a", true},
        {"/d/", "/d/", false},
        {"/d/", "/d/a/../..", false},
        {"/d/", "/d/../x", false},
        {"/d/", "/dx/a", false},
        {"/d/", "/e/a", false},
        {"\\d\\", "\\d\\a", true},
        {"\\d\\", "\\d\\..\\e", false},
        {"", "/a", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PathLiesBelow(c.folder, c.path), c.below) << c.folder << " " << c.path;
}

}  // namespace
