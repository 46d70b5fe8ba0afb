// The B-tree layer on hand-made nodes: searches by parent id and by extent key (with and without the highest
// smaller record), fixed-length index keys, nodes whose offsets or counts do not fit, walks that would never
// end, and a catalog listing over records that are short, cut or looping.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fs/hfs/hfs_comparators.h"
#include "fs/hfs/hfs_format.h"
#include "fs/hfs/hfs_volume_item.h"
#include "tests/fs/hfs/hfs_test_support.h"
#include "tests/support/byte_writer.h"
#include "tests/support/test_logger.h"

namespace {

constexpr uint32_t kNode = 512;

std::vector<uint8_t> Leaf(uint32_t fLink, uint32_t bLink, const std::vector<std::vector<uint8_t>>& records,
                          uint32_t nodeSize = kNode) {
    return HfsBTreeNode(nodeSize, -1, 1, fLink, bLink, records);
}
std::vector<uint8_t> Index(const std::vector<std::vector<uint8_t>>& records) {
    return HfsBTreeNode(kNode, 0, 2, 0, 0, records);
}
std::vector<uint8_t> Cat(uint32_t parent, const std::string& name) {
    return HfsRecord(HfsCatalogKey(parent, name), {0, 3, 0, 0});
}
std::vector<uint8_t> CatIndex(uint32_t parent, const std::string& name, uint32_t child) {
    return HfsIndexRecord(HfsCatalogKey(parent, name), child);
}
std::vector<uint8_t> Ext(uint32_t file, uint8_t fork, uint32_t start) {
    return HfsRecord(HfsExtentKey(fork, file, start), std::vector<uint8_t>(64, 0));
}

HfsTreeHeader Header(uint32_t root, uint16_t maxKeyLength, uint32_t attributes, uint16_t nodeSize = kNode) {
    HfsTreeHeader h;
    h.nodeSize = nodeSize;
    h.rootNode = root;
    h.depth = 2;
    h.maxKeyLength = maxKeyLength;
    h.attributes = attributes;
    return h;
}
HfsTreeHeader CatalogHeader(uint32_t root, uint16_t nodeSize = kNode) { return Header(root, 516, 6, nodeSize); }
HfsTreeHeader ExtentsHeader(uint32_t root) { return Header(root, 10, 2); }

// Every answer of searches that continue from the previous one (at most 50).
std::vector<std::string> Answers(HandMadeTree& tree, TKeyedRecordComparator& comparator, bool catalog) {
    auto node = tree.node(tree.tree().header.rootNode);
    std::vector<std::string> out;
    int32_t record = -1;
    while (out.size() < 50 && node->findLeafRecord(comparator, record))
        out.push_back(HandMadeTree::keyText(*node, record, catalog));
    return out;
}

std::vector<std::string> CatalogAnswers(HandMadeTree& tree, uint32_t parentID) {
    TCatalogFileComparator c;
    c.setParentID(parentID);
    return Answers(tree, c, true);
}

std::string ExtentAnswer(HandMadeTree& tree, uint32_t file, uint32_t block, bool returnHighest) {
    TExtentsFileComparator c;
    c.setKey(0, block, file);
    c.returnHighest = returnHighest ? 1 : 0;
    auto node = tree.node(tree.tree().header.rootNode);
    int32_t record = -1;
    return node->findLeafRecord(c, record) ? HandMadeTree::keyText(*node, record, false) : "none";
}

using Strings = std::vector<std::string>;

}  // namespace

TEST(HfsBTree, ACatalogSearchListsOneParentInKeyOrderAcrossLeaves) {
    // Index keys (3,x) and (5,c): the records of 5 begin in the first leaf, behind a smaller key.
    HandMadeTree tree(CatalogHeader(3), {Leaf(2, 0, {Cat(3, "x"), Cat(5, "a"), Cat(5, "b")}),
                                         Leaf(0, 1, {Cat(5, "c"), Cat(5, "d"), Cat(7, "a")}),
                                         Index({CatIndex(3, "x", 1), CatIndex(5, "c", 2)})});
    EXPECT_EQ(CatalogAnswers(tree, 5), (Strings{"5:a", "5:b", "5:c", "5:d"}));
    EXPECT_EQ(CatalogAnswers(tree, 7), (Strings{"7:a"}));
    EXPECT_EQ(CatalogAnswers(tree, 3), (Strings{"3:x"}));
    EXPECT_EQ(CatalogAnswers(tree, 4), Strings{});
    // The first comparison in the root is already negative.
    EXPECT_EQ(CatalogAnswers(tree, 2), Strings{});
}

TEST(HfsBTree, AnIndexKeyEqualToTheSearchKeyIsReachedThroughTheEarlierChild) {
    HandMadeTree tree(CatalogHeader(3), {Leaf(2, 0, {Cat(3, "x"), Cat(4, "y")}), Leaf(0, 1, {Cat(5, "a"), Cat(5, "b")}),
                                         Index({CatIndex(3, "x", 1), CatIndex(5, "a", 2)})});
    EXPECT_EQ(CatalogAnswers(tree, 5), (Strings{"5:a", "5:b"}));
}

TEST(HfsBTree, TheHighestSmallerExtentRecord) {
    // One last leaf (no forward link).
    HandMadeTree last(ExtentsHeader(1), {Leaf(0, 0, {Ext(20, 0, 0), Ext(20, 0, 300)})}, 3);
    EXPECT_EQ(ExtentAnswer(last, 20, 500, true), "20:0:300");
    EXPECT_EQ(ExtentAnswer(last, 20, 300, false), "20:0:300");
    EXPECT_EQ(ExtentAnswer(last, 20, 500, false), "none");
    EXPECT_EQ(ExtentAnswer(last, 19, 500, true), "none");

    // The leaf links on; the next leaf begins with a greater key: the answer is still the last record of the
    // first leaf (a file whose last overflow record ends a leaf stays readable).
    HandMadeTree linked(ExtentsHeader(1), {Leaf(2, 0, {Ext(20, 0, 0), Ext(20, 0, 300)}), Leaf(0, 1, {Ext(21, 0, 0)})}, 3);
    EXPECT_EQ(ExtentAnswer(linked, 20, 500, true), "20:0:300");
    EXPECT_EQ(ExtentAnswer(linked, 20, 500, false), "none");

    // The next leaf continues the file: the answer is found there.
    HandMadeTree continued(ExtentsHeader(1),
                           {Leaf(2, 0, {Ext(20, 0, 0), Ext(20, 0, 300)}), Leaf(0, 1, {Ext(20, 0, 600), Ext(21, 0, 0)})}, 3);
    EXPECT_EQ(ExtentAnswer(continued, 20, 700, true), "20:0:600");
    EXPECT_EQ(ExtentAnswer(continued, 20, 400, true), "20:0:300");
}

TEST(HfsBTree, IndexNodesWithFixedKeysTakeTheirKeyLengthFromTheHeader) {
    // Index records whose key length field says 6: with fixed index keys every key is maxKeyLength (10)
    // bytes long and the child number follows it.
    auto shortLength = [](uint32_t file, uint32_t start, uint32_t child) {
        std::vector<uint8_t> key = HfsExtentKey(0, file, start);
        PutBe16(key, 0, 6);
        std::vector<uint8_t> record = key;
        PutBe32(record, record.size(), child);
        return record;
    };
    const std::vector<std::vector<uint8_t>> nodes = {Leaf(2, 0, {Ext(20, 0, 0)}), Leaf(0, 1, {Ext(30, 0, 0)}),
                                                     Index({shortLength(20, 0, 1), shortLength(30, 0, 2)})};
    HandMadeTree fixed(ExtentsHeader(3), nodes, 3);
    EXPECT_EQ(ExtentAnswer(fixed, 30, 0, false), "30:0:0");
    EXPECT_EQ(fixed.node(3)->records.size(), 2u);
    // Read as variable keys, the same records put the child number inside the key.
    HfsTreeHeader variable = ExtentsHeader(3);
    variable.attributes = 6;
    HandMadeTree asVariable(variable, nodes, 3);
    EXPECT_EQ(ExtentAnswer(asVariable, 30, 0, false), "none");
}

TEST(HfsBTree, RecordsAreReadOnlyInsideTheirNode) {
    std::vector<uint8_t> leaf = Leaf(0, 0, {Cat(5, "a"), Cat(5, "b"), Cat(5, "c")});
    struct Case {
        const char* what;
        BytePatch patch;
        size_t records;
    };
    const Case cases[] = {
        {"intact", {"nothing", 8, 1, 0xFF, true}, 3},
        {"third offset past the node's end", {"offset", kNode - 6, 2, 0x1FF0, true}, 2},
        {"second offset inside the descriptor", {"offset", kNode - 4, 2, 4, true}, 1},
        {"first key length reaching the offset table", {"key length", 14, 2, 0x1F0, true}, 0},
        {"record count whose table reaches the descriptor", {"count", 10, 2, (kNode - 14) / 2 + 1, true}, 0},
    };
    for (const Case& c : cases) {
        HandMadeTree tree(CatalogHeader(1), {Patched(leaf, c.patch)});
        const auto node = tree.node(1);
        EXPECT_EQ(node->records.size(), c.records) << c.what;
        for (const TKeyedRecord& r : node->records) {
            EXPECT_LE(r.keyOfs + r.keyLength, kNode) << c.what;
            EXPECT_LE(r.dataOfs, r.dataEnd) << c.what;
            EXPECT_LE(r.dataEnd, kNode) << c.what;
        }
    }
    // The records before a bad one stay usable.
    HandMadeTree cut(CatalogHeader(1), {Patched(leaf, {"offset", kNode - 6, 2, 0x1FF0, true})});
    EXPECT_EQ(CatalogAnswers(cut, 5), (Strings{"5:a", "5:b"}));
}

TEST(HfsBTree, TheDataOfARecordEndsAtTheNextOne) {
    HandMadeTree tree(CatalogHeader(1), {Leaf(0, 0, {Cat(5, "a"), Cat(5, "bb")})});
    const auto node = tree.node(1);
    ASSERT_EQ(node->records.size(), 2u);
    EXPECT_EQ(node->dataOf(node->records[0]).size(), 4u);
    EXPECT_EQ(node->dataOf(node->records[1]).size(), 4u);
    EXPECT_EQ(node->records[0].dataEnd, node->records[1].recordOfs);
}

TEST(HfsBTree, ASearchVisitsAtMostOneHundredNodes) {
    ScopedTestLogger logger(LL_WARNING);
    // A leaf that links to itself, every key smaller than the search key.
    HandMadeTree tree(CatalogHeader(1), {Leaf(1, 0, {Cat(3, "a")})});
    EXPECT_EQ(CatalogAnswers(tree, 9), Strings{});
    EXPECT_TRUE(logger.contains("findLeafRecord - max. nodeCounter reached"));
}

TEST(HfsBTree, NodeSizesAndAllocationBlockSizes) {
    for (uint32_t size : {512u, 1024u, 2048u, 4096u, 8192u, 16384u, 32768u}) EXPECT_TRUE(isValidNodeSize(size)) << size;
    for (uint32_t size : {0u, 256u, 12288u, 65536u, 513u}) EXPECT_FALSE(isValidNodeSize(size)) << size;
    TMemoryDisk disk512(8, 512), disk4k(8, 4096);
    EXPECT_TRUE(isValidAllocBlockSize(512, &disk512));
    EXPECT_TRUE(isValidAllocBlockSize(65536, &disk512));
    EXPECT_FALSE(isValidAllocBlockSize(1536 + 1, &disk512));
    EXPECT_TRUE(isValidAllocBlockSize(1536, &disk512));
    EXPECT_FALSE(isValidAllocBlockSize(131072, &disk512));
    EXPECT_FALSE(isValidAllocBlockSize(2048, &disk4k));
    EXPECT_TRUE(isValidAllocBlockSize(8192, &disk4k));
}

TEST(HfsBTree, NamesEndWithTheirKey) {
    // A name whose length says 200 units inside a key of 10 units.
    std::vector<uint8_t> key = HfsCatalogKey(5, std::string("abcdefghij"));
    PutBe16(key, 6, 200);
    const TByteView view(key);
    EXPECT_EQ(hfsUniStrToUTF8(view.sub(6), static_cast<int32_t>(key.size() - 2)), "abcdefghij");
    EXPECT_EQ(hfsUniStrToUTF8(view.sub(6), 8), "abcd");
    const std::vector<uint8_t> zeroEnded = HfsCatalogKey(5, std::u16string(u"ab\0cd", 5));
    EXPECT_EQ(hfsUniStrToUTF8(TByteView(zeroEnded).sub(6), 100), "ab");
    const std::vector<uint8_t> unicode = HfsCatalogKey(5, std::u16string(u"Caf\u00e9 \u65e5"));
    EXPECT_EQ(hfsUniStrToUTF8(TByteView(unicode).sub(6), 100), "Caf\xc3\xa9 \xe6\x97\xa5");
}

// ---- Listing a folder

namespace {

std::vector<uint8_t> FolderRec(uint32_t parent, const std::string& name, uint32_t id) {
    return HfsRecord(HfsCatalogKey(parent, name), HfsFolderRecordData(id, 0));
}

std::vector<std::string> ChildNames(TVolumeItem& folder) {
    std::vector<std::string> names;
    for (int32_t i = 0; i < folder.getChildCount(true); ++i) names.push_back(folder.getChild(static_cast<uint32_t>(i), true)->name);
    return names;
}

}  // namespace

TEST(HfsListing, ShortRecordsAndThreadRecordsGiveNoChildren) {
    std::vector<uint8_t> shortFolder = HfsRecord(HfsCatalogKey(5, std::string("short")), std::vector<uint8_t>(40, 0));
    PutBe16(shortFolder, 2 + 16, 1);  // record type 1 behind the key, 40 bytes of data only
    std::vector<uint8_t> file = HfsFileRecordData(31, HfsForkRecord(0, {}), HfsForkRecord(0, {}));
    std::vector<uint8_t> cutFile(file.begin(), file.begin() + 200);
    HandMadeTree tree(CatalogHeader(1, 2048),
                      {Leaf(0, 0,
                            {HfsRecord(HfsCatalogKey(5, std::string()), {0, 3, 0, 0, 0, 0, 0, 1, 0, 0}),
                             FolderRec(5, "kept", 20), HfsRecord(HfsCatalogKey(5, std::string("cut file")), cutFile),
                             HfsRecord(HfsCatalogKey(5, std::string("file")), file), shortFolder},
                            2048)});
    THFSVolumeItem folder("folder", 5, true, &tree.volume());
    EXPECT_TRUE(folder.addChildren(0));
    EXPECT_EQ(ChildNames(folder), (Strings{"kept", "file"}));
}

TEST(HfsListing, LeafLinksThatLoopBackEndTheListing) {
    HandMadeTree tree(CatalogHeader(3), {Leaf(2, 0, {FolderRec(5, "a", 20), FolderRec(5, "b", 21)}),
                                         Leaf(1, 1, {FolderRec(5, "c", 22), FolderRec(5, "d", 23)}),
                                         Index({CatIndex(5, "a", 1), CatIndex(5, "c", 2)})});
    THFSVolumeItem folder("folder", 5, true, &tree.volume());
    ScopedTestLogger logger(LL_WARNING);
    EXPECT_TRUE(folder.addChildren(0));
    EXPECT_EQ(ChildNames(folder), (Strings{"a", "b", "c", "d"}));
    EXPECT_TRUE(logger.contains("leaf links lead back to node 1"));
}

TEST(HfsListing, AFolderWithTheCNIDOfAFolderAboveItListsNothing) {
    // Folder 5 holds a folder "again" whose id is 5 too, and a folder "sub" (id 6) holding one with id 5.
    HandMadeTree tree(CatalogHeader(1), {Leaf(0, 0, {FolderRec(5, "again", 5), FolderRec(5, "sub", 6), FolderRec(6, "up", 5)})});
    THFSVolumeItem folder("folder", 5, true, &tree.volume());
    EXPECT_TRUE(folder.addChildren(5));
    ASSERT_EQ(ChildNames(folder), (Strings{"again", "sub"}));
    TVolumeItem* again = folder.getChild(0, true);
    EXPECT_EQ(again->getChildCount(true), 0);
    EXPECT_TRUE(again->addChildren(0));
    TVolumeItem* sub = folder.getChild(1, true);
    ASSERT_EQ(ChildNames(*sub), (Strings{"up"}));
    EXPECT_EQ(sub->getChild(0, true)->getChildCount(true), 0);
}
