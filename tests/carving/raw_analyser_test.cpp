// The signature carver over a memory disk: registration, filters, the per-block walk, the pending file and
// its completion, the skip behind closed files and the carved items.

#include "carving/raw_analyser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "carving/analysers/bulk_analyser.h"
#include "carving/analysers/jpeg_analyser.h"
#include "carving/data_stream.h"
#include "carving/mime_matcher.h"
#include "carving/raw_volume_item.h"
#include "disk/cached_disk.h"
#include "engine/options.h"
#include "engine/params.h"
#include "engine/recovery.h"
#include "engine/recovery_thread.h"
#include "engine/volume.h"
#include "foundation/data_block.h"
#include "tests/support/carving_image.h"
#include "tests/support/data_write_folders.h"
#include "tests/support/fake_clock.h"
#include "tests/support/manual_dispatcher.h"
#include "tests/support/fs/engine_kinds.h"
#include "tests/support/recording_listener.h"
#include "tests/support/test_logger.h"

using namespace std::string_literals;
using namespace std::string_view_literals;

namespace {

constexpr int64_t kBlock = 512;

// A stream analyser for the carver's rules: a block starting with "FAKE" holds a file whose kind is byte 4
// ('C' closed, 'M' stop only a minimum, 'T' closed with a findEnd that throws, 'N' a MIME name without
// "/") and whose length is the 64-bit little-endian value at byte 8 (the stop is start + length - 1).
// With claimJpeg it also claims every FF D8 FF block as "test/fake".
class TFakeAnalyser : public TStreamAnalyser {
public:
    explicit TFakeAnalyser(bool claimJpeg = false) : TStreamAnalyser("TFakeAnalyser"), claimJpeg_(claimJpeg) {
        addMime("test/fake", "fak", "ico_photoicon", "Fake");
        addMime("fakething", "", "ico_photoicon", "Fake without a slash");
    }
    bool identify(TComfortDataStream& stream, TAnalyseResult& result) override {
        const int64_t start = stream.Position();
        if (claimJpeg_ && stream.matchString("\xFF\xD8\xFF"sv)) {
            result.mime = "test/fake";
            result.start = start;
            result.stopIsMinimum = 1;
            return true;
        }
        stream.Seek(start, soFromBeginning);
        if (!stream.matchString("FAKE")) return false;
        const uint8_t kind = stream.readByte();
        stream.Seek(start + 8, soFromBeginning);
        const auto length = static_cast<int64_t>(stream.readQWord());
        result.mime = kind == 'N' ? "fakething" : "test/fake";
        result.start = start;
        result.stop = start + length - 1;
        result.stopIsMinimum = kind == 'M' ? 1 : 0;
        return true;
    }
    bool findEnd(TComfortDataStream& stream, TAnalyseResult& result) override {
        stream.Seek(result.start + 4, soFromBeginning);
        if (stream.readByte() == 'T') throw EInvalidOperation("findEnd failed");
        return true;
    }

private:
    bool claimJpeg_;
};

std::string FakeHeader(char kind, int64_t length) {
    std::string h = "FAKE"s + kind + "\0\0\0"s;
    for (int i = 0; i < 8; ++i) h += static_cast<char>(static_cast<uint64_t>(length) >> (8 * i));
    return h;
}

struct Carved {
    std::string path;  // folder names and the item's name, joined by "/"
    int64_t startBlock;
    int64_t size;
    std::string mime;
    bool operator==(const Carved&) const = default;
    friend void PrintTo(const Carved& c, std::ostream* os) {
        *os << "{" << c.path << ", " << c.startBlock << ", " << c.size << ", " << c.mime << "}";
    }
};

class RawAnalyserTest : public ::testing::Test {
protected:
    void SetUp() override { carver = static_cast<TRawAnalyser*>(rec.rawAnalyser.get()); }
    void TearDown() override { rec.setDisk(nullptr); }

    // Sets the image as the engine's disk and mounts it with a "Deleted" root, as the scan does.
    void useImage(std::vector<uint8_t> bytes) {
        auto next = std::make_unique<TMemoryDisk>(std::move(bytes), kBlock);
        ASSERT_TRUE(rec.setDisk(next.get()));
        disk = std::move(next);
        rec.openDiskAsVolume(false);
        ASSERT_NE(rec.analyseVolume, nullptr);
        rec.analyseVolume->createRootItem("Deleted");
        rec.setRootItem(rec.analyseVolume->rootItem);
        rec.getRootItem()->flags |= TVolumeItem::DELETED;
    }

    // The scan's walk over every disk block (skip mode 1, raw analyser alone): an exception from scan is
    // counted and the walk goes on, as in the scan operation. stopBefore ends the walk early (a cancel).
    void runScan(int64_t stopBefore = -1) {
        rec.DiskBlocksPerScanEngineBlock = 1;
        rec.ScanEngineBlockSize = kBlock;
        rec.ScanEngineFirstDiskBlock = 0;
        rec.ScanEngineBlockCount = rec.disk->getBlockCount();
        carver->itemFound = [this](TAbstractAnalyser* sender, TBaseObject* found) {
            EXPECT_EQ(sender, carver);
            found_.push_back(found);
        };
        // This walk reads no chunks: the carver reads each block's bytes itself (not a chunk an earlier doScan left).
        rec.dataBlock = std::make_unique<TDataBlock>();
        carver->scanBegin();
        rec.scanStoppedAtOfs = -1;
        for (rec.ScanEngineBlock = 0; rec.ScanEngineBlock < rec.ScanEngineBlockCount; ++rec.ScanEngineBlock) {
            if (rec.ScanEngineBlock == stopBefore) {
                rec.scanStoppedAtOfs = stopBefore * kBlock;  // as the scan operation tells its analysers
                break;
            }
            rec.ScanDiskBlock = rec.ScanEngineBlock;
            rec.ScanDiskOfs = rec.ScanDiskBlock * kBlock;
            try {
                carver->scan();
            } catch (const Exception&) {
                ++scanExceptions;
            }
        }
        carver->scanEnd();
    }

    // Every carved item below the root, in disk order.
    std::vector<Carved> carved() {
        std::vector<Carved> out;
        collect(rec.getRootItem(), "", out);
        std::sort(out.begin(), out.end(), [](const Carved& a, const Carved& b) { return a.startBlock < b.startBlock; });
        return out;
    }
    void collect(TVolumeItem* folder, const std::string& path, std::vector<Carved>& out) {
        for (int32_t i = 0; i < folder->getChildCount(true); ++i) {
            TVolumeItem* child = folder->getChild(static_cast<uint32_t>(i), true);
            const std::string childPath = path.empty() ? child->name : path + "/" + child->name;
            if (child->isContainer()) {
                EXPECT_TRUE(child->hasFlag(TVolumeItem::DELETED)) << childPath;
                collect(child, childPath, out);
            } else {
                auto* item = dynamic_cast<TRawVolumeItem*>(child);
                EXPECT_NE(item, nullptr) << childPath;
                if (item == nullptr) continue;
                EXPECT_EQ(item->flags & (TVolumeItem::DELETED | TVolumeItem::EXFAT_CONTIGUOUS),
                          TVolumeItem::DELETED | TVolumeItem::EXFAT_CONTIGUOUS);
                EXPECT_EQ(item->kind, TRawVolumeItem::kindRaw);
                out.push_back({childPath, item->startBlock, item->size, item->mime});
            }
        }
    }

    // Whether the carved item is named as ending where the search stopped, its own end lying behind.
    bool endNotSearched(const std::string& path) {
        TVolumeItem* item = itemAt(path);
        return item != nullptr && item->getDataShortfall() == TVolumeItem::TDataShortfall::endNotSearched;
    }

    // The carved item's bytes, read through readFileAt.
    std::vector<uint8_t> content(TVolumeItem* item) {
        std::vector<uint8_t> data(static_cast<size_t>(item->getSize()));
        if (!data.empty()) {
            EXPECT_EQ(item->readFileAt(data.data(), static_cast<int32_t>(data.size()), 0),
                      static_cast<int32_t>(data.size()));
        }
        return data;
    }
    TVolumeItem* itemAt(const std::string& path) {
        TVolumeItem* node = rec.getRootItem();
        size_t from = 0;
        while (node != nullptr && from <= path.size()) {
            const size_t slash = path.find('/', from);
            const std::string name = path.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
            TVolumeItem* next = nullptr;
            for (int32_t i = 0; i < node->getChildCount(true); ++i)
                if (node->getChild(static_cast<uint32_t>(i), true)->name == name) next = node->getChild(i, true);
            node = next;
            if (slash == std::string::npos) break;
            from = slash + 1;
        }
        return node;
    }
    // Registers the fake analyser behind the others and makes its types active; the matcher is built
    // already, so the fake is tried only without signature pre-selection.
    TFakeAnalyser* addFake(bool claimJpeg = false) {
        auto fake = std::make_unique<TFakeAnalyser>(claimJpeg);
        TFakeAnalyser* raw = fake.get();
        carver->addStreamAnalyser(40, std::move(fake));
        carver->resetMimeFilter();
        carver->sigPreselection = 0;
        return raw;
    }

    ScopedTestLogger log{LL_INFO};
    ManualDispatcher dispatcher;
    ScopedDataWriteFolders folders;
    ScopedEngineKinds kinds;
    TRecovery rec;
    TRawAnalyser* carver = nullptr;
    std::unique_ptr<TMemoryDisk> disk;
    std::vector<TBaseObject*> found_;
    int scanExceptions = 0;
};

TEST_F(RawAnalyserTest, RegistersTheAnalysersInIdOrder) {
    ASSERT_NE(carver, nullptr);
    EXPECT_NE(dynamic_cast<TJPEGStreamAnalyser*>(carver->analyser(0)), nullptr);
    EXPECT_NE(dynamic_cast<TBulkStreamAnalyser*>(carver->analyser(36)), nullptr);
    EXPECT_EQ(carver->analyser(37), nullptr);  // the text analyser needs the option, which the facade clears
    EXPECT_TRUE(carver->sigMatcher().isBuilt());
    EXPECT_EQ(carver->sigMatcher().analyserOf(0), 0);
    EXPECT_EQ(carver->sigPreselection, 1);
    EXPECT_TRUE(rec.getOption(SignaturePreselection));

    // The MIME table: every declared type once, with its producer; all of them active after creation.
    TMimeType* jpeg = carver->mimeTypes().findByName("image/jpeg");
    ASSERT_NE(jpeg, nullptr);
    EXPECT_EQ(jpeg->analyser, carver->analyser(0));
    EXPECT_EQ(carver->mimeTypes().getExtension("application/msentourage"), "");
    EXPECT_EQ(carver->activeMimeIds().size(), static_cast<size_t>(carver->mimeTypes().getCount()));
    for (size_t id = 0; id < carver->analyserSlots(); ++id)
        EXPECT_EQ(carver->activeAnalysers().contains(static_cast<uint8_t>(id)), carver->analyser(id) != nullptr);

    const std::vector<std::string> t = log.texts();
    auto at = [&](const std::string& text) { return std::find(t.begin(), t.end(), text) - t.begin(); };
    EXPECT_LT(at("TRawAnalyser > raw recovery engine initialized"),
              at("TRawAnalyser > addStreamAnalyser: adding to sigMatcher: TJPEGStreamAnalyser (0) "));
    EXPECT_LT(at("TRawAnalyser > addStreamAnalyser: adding to sigMatcher: TJPEGStreamAnalyser (0) "),
              at("TRawAnalyser > addStreamAnalyser: adding to sigMatcher: TBulkStreamAnalyser (36) "));
    EXPECT_LT(at("TRawAnalyser > addStreamAnalyser: adding to sigMatcher: TBulkStreamAnalyser (36) "),
              at("TRawAnalyser > ----------------------------- stream analysers -------------------------------"));
    EXPECT_LT(at("TRawAnalyser > ----------------------------- stream analysers -------------------------------"),
              at("TRawAnalyser > resetMimeFilter"));
    EXPECT_LT(at("TRawAnalyser > resetMimeFilter"), static_cast<ptrdiff_t>(t.size()));
}

TEST_F(RawAnalyserTest, FiltersChooseTheActiveTypesAndAnalysers) {
    TMimeTypes& types = carver->mimeTypes();
    auto jpegCount = [&] {
        int n = 0;
        for (uint16_t id : carver->activeMimeIds()) n += types.findById(id)->mime == "image/jpeg" ? 1 : 0;
        return n;
    };
    auto activeNames = [&] {
        std::vector<std::string> names;
        for (uint16_t id : carver->activeMimeIds()) names.push_back(types.findById(id)->mime);
        return names;
    };
    carver->setMimeFilter("image/*");
    for (const std::string& name : activeNames()) EXPECT_TRUE(name.starts_with("image/")) << name;
    carver->buildActiveAnalyserSet();
    EXPECT_TRUE(carver->activeAnalysers().contains(0));
    EXPECT_TRUE(carver->activeAnalysers().contains(36));  // image/eps, image/x-pcx, ...

    carver->setMimeFilter("document/*");
    carver->buildActiveAnalyserSet();
    EXPECT_FALSE(carver->activeAnalysers().contains(0));
    EXPECT_TRUE(carver->activeAnalysers().contains(36));

    // A type added twice stays active after one removal.
    carver->setMimeFilter("video/*");
    carver->addRemoveMimesMask("image/jpeg", true);
    carver->addRemoveMimesMask("image/jpeg", true);
    carver->addRemoveMimesMask("image/jpeg", false);
    EXPECT_EQ(jpegCount(), 1);
    carver->buildActiveAnalyserSet();
    EXPECT_TRUE(carver->activeAnalysers().contains(0));
    carver->addRemoveMimesMask("image/jpeg", false);
    carver->addRemoveMimesMask("image/jpeg", false);  // not there: nothing happens
    EXPECT_EQ(jpegCount(), 0);
    EXPECT_TRUE(log.contains("addRemoveMimesMask filter=image/jpeg add=1"));
    EXPECT_TRUE(log.contains("removing image/jpeg"));

    EXPECT_THROW(carver->setMimeFilter("(image/*"), WildcardException);
    EXPECT_EQ(jpegCount(), 0);
}

// A JPEG at 1 MiB, a PDF ten blocks behind its end and a second JPEG: every item is named after its first
// block and filed by type; the JPEGs end at their own last byte, the PDF (open end) at the next detection,
// and the last file at the disk's end.
TEST_F(RawAnalyserTest, CarvesFilesIntoTypeFolders) {
    const std::vector<uint8_t> jpeg = ReadCarvingFixture("jpeg/jfif.jpg");
    const std::vector<uint8_t> pdf = ReadCarvingFixture("documents/packing.pdf");
    const std::vector<uint8_t> exif = ReadCarvingFixture("jpeg/canon_exif.jpg");
    const int64_t jpegAt = 1048576;
    const int64_t pdfAt = jpegAt + (static_cast<int64_t>(jpeg.size()) / kBlock + 10) * kBlock;
    const int64_t exifAt = pdfAt + 20 * kBlock;
    TestImage image(0, 0x5A);
    image.put(jpegAt, jpeg).put(pdfAt, pdf).put(exifAt, exif).pad(kBlock, exifAt + exif.size() + 8 * kBlock);
    useImage(image.bytes());
    const int64_t diskSize = static_cast<int64_t>(image.size());
    runScan();

    EXPECT_EQ(carved(), (std::vector<Carved>{
                            {"image/jpeg/2048.jpg", 2048, static_cast<int64_t>(jpeg.size()), "image/jpeg"},
                            {"document/pdf/" + std::to_string(pdfAt / kBlock) + ".pdf", pdfAt / kBlock,
                             exifAt - pdfAt, "document/pdf"},
                            {"image/jpeg/" + std::to_string(exifAt / kBlock) + ".jpg", exifAt / kBlock,
                             static_cast<int64_t>(exif.size()), "image/jpeg"},
                        }));
    EXPECT_EQ(content(itemAt("image/jpeg/2048.jpg")), jpeg);
    std::vector<uint8_t> pdfItem = content(itemAt("document/pdf/" + std::to_string(pdfAt / kBlock) + ".pdf"));
    EXPECT_TRUE(std::equal(pdf.begin(), pdf.end(), pdfItem.begin()));
    EXPECT_EQ(found_.size(), 3u);
    EXPECT_EQ(scanExceptions, 0);
    (void)diskSize;

    // Statistics: every block but the ones with a candidate counted as without one.
    EXPECT_EQ(carver->SigMatchCount + carver->noSigMatchCount, diskSize / kBlock);
    EXPECT_GE(carver->SigMatchCount, 3);
    EXPECT_TRUE(log.contains("TRawAnalyser > scanEnd"));
    EXPECT_TRUE(log.contains("average analyser call time (TJPEGStreamAnalyser): "));
    EXPECT_EQ(carver->lastResult(), nullptr);
}

TEST_F(RawAnalyserTest, FilterDecidesWhatIsCarved) {
    const std::vector<uint8_t> jpeg = ReadCarvingFixture("jpeg/jfif.jpg");
    const std::vector<uint8_t> pdf = ReadCarvingFixture("documents/packing.pdf");
    TestImage image(0, 0x5A);
    image.put(4 * kBlock, jpeg).put(20 * kBlock, pdf).pad(kBlock, 40 * kBlock);
    struct Case {
        const char* filter;
        std::vector<std::string> names;
    } cases[] = {
        {"image/*", {"image/jpeg/4.jpg"}},
        {"document/*", {"document/pdf/20.pdf"}},
        {"*", {"image/jpeg/4.jpg", "document/pdf/20.pdf"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        useImage(image.bytes());
        carver->setMimeFilter(c.filter);
        runScan();
        std::vector<std::string> names;
        for (const Carved& item : carved()) names.push_back(item.path);
        EXPECT_EQ(names, c.names);
    }
}

TEST_F(RawAnalyserTest, TranslatesTheCategoryAndReportsEveryItem) {
    RecordingListener listener;
    listener.translations = {{"Category_image", "Bilder"}, {"Category_document", "Category_document"}};
    rec.listener = &listener;
    const std::vector<uint8_t> jpeg = ReadCarvingFixture("jpeg/jfif.jpg");
    useImage(TestImage(0, 0x5A).put(0, jpeg).put(16 * kBlock, "%PDF-1.4"sv).pad(kBlock, 32 * kBlock).bytes());
    runScan();
    rec.listener = nullptr;
    std::vector<std::string> names;
    for (const Carved& item : carved()) names.push_back(item.path);
    EXPECT_EQ(names, (std::vector<std::string>{"Bilder/jpeg/0.jpg", "document/pdf/16.pdf"}));
    const auto itemFound = listener.callsOf("onItemFound");
    ASSERT_EQ(itemFound.size(), 2u);
    for (const auto& call : itemFound) EXPECT_EQ(call.object, rec.getRootItem());
}

// Closed results settle the file and the scan goes on behind them; the checks of a closed end, the size
// limits and the bound of a skip behind a minimum end.
TEST_F(RawAnalyserTest, ClosedAndMinimumEnds) {
    struct Case {
        const char* what;
        char kind;
        int64_t length;
        uint64_t options;     // LimitMaxLostFileSize / LimitMinLostFileSize
        int64_t maxSize;
        int64_t minSize;
        int64_t nextAt;       // block of a second FAKE header (closed, 1 block), 0: none
        int64_t diskBlocks;
        std::vector<Carved> expected;
    } cases[] = {
        {"closed: the block inside it is skipped", 'C', 5000, 0, 2147483647, 0, 10, 40,
         {{"test/fake/4.fak", 4, 5000, "test/fake"}}},
        {"closed: the scan goes on behind the end", 'C', 5000, 0, 2147483647, 0, 14, 40,
         {{"test/fake/4.fak", 4, 5000, "test/fake"}, {"test/fake/14.fak", 14, 512, "test/fake"}}},
        {"stop equal to the start: continues as an open file", 'C', 1, 0, 2147483647, 0, 10, 40,
         {{"test/fake/4.fak", 4, 6 * 512, "test/fake"}, {"test/fake/10.fak", 10, 512, "test/fake"}}},
        {"last byte behind the disk's end: open", 'C', 36 * 512 + 1, 0, 2147483647, 0, 10, 40,
         {{"test/fake/4.fak", 4, 6 * 512, "test/fake"}, {"test/fake/10.fak", 10, 512, "test/fake"}}},
        {"last byte before the disk's start: open", 'C', -3000, 0, 2147483647, 0, 10, 40,
         {{"test/fake/4.fak", 4, 6 * 512, "test/fake"}, {"test/fake/10.fak", 10, 512, "test/fake"}}},
        {"last byte on the disk's last byte: closed", 'C', 36 * 512, 0, 2147483647, 0, 0, 40,
         {{"test/fake/4.fak", 4, 36 * 512, "test/fake"}}},
        {"cut to MaxLostFileSize, scan resumes behind the cut", 'C', 8192, LimitMaxLostFileSize, 2048, 0, 9, 40,
         {{"test/fake/4.fak", 4, 2048, "test/fake"}, {"test/fake/9.fak", 9, 512, "test/fake"}}},
        {"lengthened to MinLostFileSize", 'C', 100, LimitMinLostFileSize, 2147483647, 4096, 12, 40,
         {{"test/fake/4.fak", 4, 4096, "test/fake"}, {"test/fake/12.fak", 12, 4096, "test/fake"}}},
        {"lengthened, but not beyond the disk", 'C', 100, LimitMinLostFileSize, 2147483647, 4096, 0, 10,
         {{"test/fake/4.fak", 4, 6 * 512, "test/fake"}}},
        {"minimum: skipped to it, ends at the next detection", 'M', 3000, 0, 2147483647, 0, 12, 40,
         {{"test/fake/4.fak", 4, 8 * 512, "test/fake"}, {"test/fake/12.fak", 12, 512, "test/fake"}}},
        {"huge minimum: the skip stays within MaxLostFileSize", 'M', int64_t(1) << 40, 0, 4096, 0, 13, 40,
         {{"test/fake/4.fak", 4, 9 * 512, "test/fake"}, {"test/fake/13.fak", 13, 512, "test/fake"}}},
        {"huge minimum: the skip stays on the disk", 'M', int64_t(1) << 40, 0, 2147483647, 0, 39, 40,
         {{"test/fake/4.fak", 4, 36 * 512, "test/fake"}}},
        {"open ends are not cut by MaxLostFileSize", 'M', 0, LimitMaxLostFileSize, 1024, 0, 30, 40,
         {{"test/fake/4.fak", 4, 26 * 512, "test/fake"}, {"test/fake/30.fak", 30, 512, "test/fake"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestImage image(static_cast<size_t>(c.diskBlocks * kBlock), 0x5A);
        image.put(4 * kBlock, FakeHeader(c.kind, c.length));
        // A header inside every closed file's extent: found only when the scan does not skip it.
        if (c.nextAt != 0) image.put(c.nextAt * kBlock, FakeHeader('C', 512));
        useImage(image.bytes());
        addFake();
        rec.setOption(false, LimitMaxLostFileSize | LimitMinLostFileSize);
        rec.setOption(true, c.options);
        rec.scanParams->MaxLostFileSize = c.maxSize;
        rec.scanParams->MinLostFileSize = c.minSize;
        runScan();
        EXPECT_EQ(carved(), c.expected);
    }
}

// A failure while the pending file is completed is passed on, but the new detection becomes the pending
// file all the same: nothing is lost and nothing is completed twice.
TEST_F(RawAnalyserTest, FailedCompletionStillInstallsTheNewDetection) {
    const std::vector<uint8_t> jpeg = ReadCarvingFixture("jpeg/jfif.jpg");
    TestImage image(40 * kBlock, 0x5A);
    image.put(2 * kBlock, FakeHeader('T', 512)).put(10 * kBlock, jpeg).put(30 * kBlock, "%PDF-1.4"sv);
    useImage(image.bytes());
    addFake();
    runScan();
    EXPECT_EQ(scanExceptions, 1);
    EXPECT_EQ(carved(), (std::vector<Carved>{{"image/jpeg/10.jpg", 10, static_cast<int64_t>(jpeg.size()), "image/jpeg"},
                                             {"document/pdf/30.pdf", 30, 10 * 512, "document/pdf"}}));
}

// A detection of an inactive type does not end the walk: the next candidate of the block is tried.
TEST_F(RawAnalyserTest, InactiveDetectionTriesTheNextCandidate) {
    log.logger().setLevel(LL_DEBUG);
    const std::vector<uint8_t> jpeg = ReadCarvingFixture("jpeg/jfif.jpg");
    useImage(TestImage(32 * kBlock, 0x5A).put(4 * kBlock, jpeg).bytes());
    addFake(true);
    carver->setMimeFilter("image/mpo|test/*");
    runScan();
    EXPECT_TRUE(log.contains("TRawAnalyser > ignoring (mime type not active)"));
    EXPECT_EQ(carved(), (std::vector<Carved>{{"test/fake/4.fak", 4, 28 * 512, "test/fake"}}));
}

TEST_F(RawAnalyserTest, NamesAndFoldersOfUnusualTypes) {
    TestImage image(40 * kBlock, 0x5A);
    image.put(3 * kBlock, FakeHeader('N', 1024));
    image.put(8 * kBlock, "\0\0\0\3\0\0\0\1\0\0\0\0\0\0\0\0"sv);  // a bulk type without an extension
    useImage(image.bytes());
    addFake();
    runScan();
    EXPECT_EQ(carved(), (std::vector<Carved>{{"fakething/3", 3, 1024, "fakething"},
                                             {"application/msentourage/8", 8, 32 * 512, "application/msentourage"}}));
}

// The last block of the disk, with fewer than 600 bytes left, starts a file too; a scan that is cancelled
// still carves its pending file: a JPEG settles its own end, a file whose end is open ends where the scan
// stopped and is named so (a save lists it among the files not saved whole). A scan that reaches the disk's end
// names none.
TEST_F(RawAnalyserTest, DiskEndAndCancel) {
    const std::vector<uint8_t> jpeg = ReadCarvingFixture("jpeg/jfif.jpg");
    TestImage image(64 * kBlock, 0x5A);
    image.put(2 * kBlock, jpeg).put(40 * kBlock, "%PDF-1.4"sv).put(63 * kBlock, "%PDF-1.4"sv);
    useImage(image.bytes());
    runScan();
    EXPECT_EQ(carved(), (std::vector<Carved>{{"image/jpeg/2.jpg", 2, static_cast<int64_t>(jpeg.size()), "image/jpeg"},
                                             {"document/pdf/40.pdf", 40, 23 * kBlock, "document/pdf"},
                                             {"document/pdf/63.pdf", 63, kBlock, "document/pdf"}}));
    EXPECT_EQ(carver->SigMatchCount, 3);
    EXPECT_EQ(carver->noSigMatchCount, 61);
    for (const char* path : {"image/jpeg/2.jpg", "document/pdf/40.pdf", "document/pdf/63.pdf"})
        EXPECT_FALSE(endNotSearched(path)) << path;

    useImage(image.bytes());
    runScan(5);  // cancelled behind the JPEG's start: it is completed at the scan's end
    EXPECT_EQ(carved(), (std::vector<Carved>{{"image/jpeg/2.jpg", 2, static_cast<int64_t>(jpeg.size()), "image/jpeg"}}));
    EXPECT_FALSE(endNotSearched("image/jpeg/2.jpg"));

    useImage(image.bytes());
    runScan(45);  // cancelled behind the PDF's start: it ends with the last block scanned, not the disk
    EXPECT_EQ(carved(), (std::vector<Carved>{{"image/jpeg/2.jpg", 2, static_cast<int64_t>(jpeg.size()), "image/jpeg"},
                                             {"document/pdf/40.pdf", 40, 5 * kBlock, "document/pdf"}}));
    EXPECT_FALSE(endNotSearched("image/jpeg/2.jpg"));
    EXPECT_TRUE(endNotSearched("document/pdf/40.pdf"));
}

// Through the scan operation, which hands the carver the last block's chunk of 512 bytes: a PNG of one block
// is found wherever it lies, the disk's last block included.
TEST_F(RawAnalyserTest, TheScanFindsAFileInTheDisksLastBlock) {
    const std::vector<uint8_t> png = ReadCarvingFixture("images/small.png");
    ASSERT_LE(png.size(), static_cast<size_t>(kBlock));
    TestImage image(8 * kBlock, 0x5A);
    image.put(1 * kBlock, png).put(4 * kBlock, png).put(7 * kBlock, png);
    useImage(image.bytes());
    rec.enabledFileSystems = 1u << fsRaw;
    rec.scanParams->usedBlockMode = 1;
    rec.doScan();
    const auto size = static_cast<int64_t>(png.size());
    EXPECT_EQ(carved(), (std::vector<Carved>{{"image/png/1.png", 1, size, "image/png"},
                                             {"image/png/4.png", 4, size, "image/png"},
                                             {"image/png/7.png", 7, size, "image/png"}}));
    EXPECT_EQ(content(itemAt("image/png/7.png")), png);
}

// A Cancel in the progress window, or a stop request of the facade, ends the walk at its next check (after
// block 8 here): the pending file whose end is open (a JPEG start without a scan segment) ends with the last
// block scanned; the medium behind it was never scanned and belongs to no file.
TEST_F(RawAnalyserTest, ACancelledScanEndsTheOpenFileWhereTheWalkStopped) {
    const std::vector<uint8_t> png = ReadCarvingFixture("images/small.png");
    for (const bool cancel : {true, false}) {
        SCOPED_TRACE(cancel ? "Cancel" : "stop request");
        TestImage image(64 * kBlock, 0x5A);
        image.put(1 * kBlock, png).put(3 * kBlock, "\xFF\xD8\xFF\xE0\x00\x10JFIF"sv);
        useImage(image.bytes());
        FakeWallClock clock;
        RecordingListener listener;
        listener.translations = {{"Category_image", "image"}};
        rec.listener = &listener;
        rec.enabledFileSystems = 1u << fsRaw;
        rec.scanParams->usedBlockMode = 1;
        TRecoveryThread* worker = nullptr;
        // The PNG is reported when the JPEG start at block 3 completes it.
        listener.hook = [&](const RecordingListener::Call& call) {
            if (call.event != "onItemFound") return;
            if (cancel) {
                listener.progressAnswer = false;
                clock.advanceMs(3000);
            } else {
                worker->terminate();
            }
        };
        worker = rec.startScan();
        ASSERT_NE(worker, nullptr);
        ASSERT_TRUE(dispatcher.pumpUntil([&] { return worker->finished(); }));
        EXPECT_EQ(carved(), (std::vector<Carved>{{"image/png/1.png", 1, static_cast<int64_t>(png.size()), "image/png"},
                                                 {"image/jpeg/3.jpg", 3, 6 * kBlock, "image/jpeg"}}));
        EXPECT_EQ(rec.scanStoppedAtOfs, 9 * kBlock);
        rec.waitForActiveRecoveryThread();
        rec.listener = nullptr;
    }
}

// A scan over the first half of the medium walks blocks 0 to 31: the pending file whose end is open (a JPEG
// start without a scan segment at block 3) ends with block 31, and the PNG at block 40, never scanned, is
// part of no file.
TEST_F(RawAnalyserTest, AScanOverPartOfTheMediumEndsTheOpenFileAtTheRangesEnd) {
    const std::vector<uint8_t> png = ReadCarvingFixture("images/small.png");
    TestImage image(64 * kBlock, 0x5A);
    image.put(3 * kBlock, "\xFF\xD8\xFF\xE0\x00\x10JFIF"sv).put(40 * kBlock, png);
    useImage(image.bytes());
    rec.enabledFileSystems = 1u << fsRaw;
    rec.scanParams->usedBlockMode = 1;
    rec.scanParams->scanRangeEndPercent = 50;
    rec.doScan();
    EXPECT_EQ(carved(), (std::vector<Carved>{{"image/jpeg/3.jpg", 3, 29 * kBlock, "image/jpeg"}}));
    EXPECT_EQ(rec.scanStoppedAtOfs, 32 * kBlock);
}

// Past the last byte scanned the end search of the pending file may reach only the file's own end, found before
// the next block where a file header begins. A photo whose end is lost (a JPEG cut inside its scan data at block
// 28) would otherwise run on to the next FF D9 bytes, behind a PNG the scan never saw: it ends with the last block
// scanned, named as ending where the search stopped. A whole photo across the end of the walk, with nothing in
// between, is carved whole and named as nothing. The same holds whether the scan's range ended the walk after
// block 31 or a cancel did.
TEST_F(RawAnalyserTest, AnEndSearchPastTheLastByteScannedStopsBeforeTheNextFileHeader) {
    const std::vector<uint8_t> photo = ReadCarvingFixture("jpeg/jfif.jpg");
    const std::vector<uint8_t> png = ReadCarvingFixture("images/small.png");
    ASSERT_EQ(photo.size(), 2958u);  // blocks 28 to 33 from block 28
    const std::vector<uint8_t> brokenPhoto(photo.begin(), photo.begin() + 1500);
    const struct Case {
        const char* what;
        bool broken;
        bool cancel;
        int64_t size;
    } cases[] = {
        {"broken photo, end of the range", true, false, 4 * kBlock},
        {"broken photo, cancel", true, true, 4 * kBlock},
        {"whole photo, end of the range", false, false, static_cast<int64_t>(photo.size())},
        {"whole photo, cancel", false, true, static_cast<int64_t>(photo.size())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestImage image(64 * kBlock, 0x5A);
        image.put(28 * kBlock, c.broken ? brokenPhoto : photo).put(36 * kBlock, png);
        image.put(38 * kBlock + 100, "\xFF\xD9"sv);
        useImage(image.bytes());
        if (c.cancel) {
            runScan(32);
        } else {
            rec.enabledFileSystems = 1u << fsRaw;
            rec.scanParams->usedBlockMode = 1;
            rec.scanParams->scanRangeEndPercent = 50;
            rec.doScan();
            EXPECT_EQ(rec.scanStoppedAtOfs, 32 * kBlock);
        }
        EXPECT_EQ(carved(), (std::vector<Carved>{{"image/jpeg/28.jpg", 28, c.size, "image/jpeg"}}));
        EXPECT_EQ(endNotSearched("image/jpeg/28.jpg"), c.broken);
        if (!c.broken) EXPECT_TRUE(content(itemAt("image/jpeg/28.jpg")) == photo);
    }
}

// A medium of zeros (16 MiB) holds a camera photo 1 KiB before its middle whose Exif thumbnail, a JPEG of its
// own inside the photo's APP1 segment, begins on a block boundary 2,560 bytes in; a JPEG cut inside its scan
// data at 88.5 %, a PNG at 89.5 % and a whole JPEG at 92 %. Over every range the photo is carved whole: its
// segment walk stepped over the thumbnail, whether the scan found it or not, so the thumbnail's header is the
// photo's content. The cut JPEG's end search would run to the whole JPEG's end; it may not cross the PNG's
// header, at which the scan completes it. No file holds a byte behind the range's end but the photo, whose own
// end its own walk found. The photo cut inside its scan data ends by the range: at the last byte scanned where
// the scan never saw the thumbnail (0-50 %), and before the thumbnail where the scan found it (0-51 %), for its
// end search ran on behind the range's end over the cut JPEG's header.
TEST_F(RawAnalyserTest, ARangeScanKeepsAStraddlingPhotoWholeAndEndsEveryOtherFileByTheRangesEnd) {
    // canon_exif.jpg with a comment segment behind its start-of-image marker that moves the thumbnail from
    // byte 482 to byte 2,560.
    std::vector<uint8_t> photo = ReadCarvingFixture("jpeg/canon_exif.jpg");
    constexpr size_t kThumbnailAt = 2560;
    const size_t shift = kThumbnailAt - 482;
    std::vector<uint8_t> comment{0xFF, 0xFE, static_cast<uint8_t>((shift - 2) >> 8), static_cast<uint8_t>(shift - 2)};
    comment.resize(shift, 'c');
    photo.insert(photo.begin() + 2, comment.begin(), comment.end());
    ASSERT_EQ(photo.size(), 45607u);
    ASSERT_EQ(std::vector<uint8_t>(photo.begin() + kThumbnailAt, photo.begin() + kThumbnailAt + 3),
              (std::vector<uint8_t>{0xFF, 0xD8, 0xFF}));
    const std::vector<uint8_t> thumbnail(photo.begin() + kThumbnailAt, photo.begin() + kThumbnailAt + 3186);
    ASSERT_EQ(thumbnail[3184], 0xFF);
    ASSERT_EQ(thumbnail[3185], 0xD9);
    const std::vector<uint8_t> cutPhoto(photo.begin(), photo.begin() + 20000);
    const std::vector<uint8_t> jpeg = ReadCarvingFixture("jpeg/jfif.jpg");
    const std::vector<uint8_t> cutJpeg(jpeg.begin(), jpeg.begin() + 1500);
    const std::vector<uint8_t> png = ReadCarvingFixture("images/small.png");

    constexpr int64_t kPhoto = 16382;    // 8 MiB - 1 KiB; the thumbnail at block 16387
    constexpr int64_t kThumbnail = 16387;
    constexpr int64_t kCutJpeg = 28999;  // 88.5 %
    constexpr int64_t kPng = 29327;      // 89.5 %
    constexpr int64_t kJpeg = 30146;     // 92 %
    TestImage medium(16 * 1024 * 1024, 0);
    medium.put(kCutJpeg * kBlock, cutJpeg).put(kPng * kBlock, png).put(kJpeg * kBlock, jpeg);
    TestImage cutMedium = medium;
    medium.put(kPhoto * kBlock, photo);
    cutMedium.put(kPhoto * kBlock, cutPhoto);

    const Carved wholePhoto{"image/jpeg/16382.jpg", kPhoto, static_cast<int64_t>(photo.size()), "image/jpeg"};
    const Carved thumb{"image/jpeg/16387.jpg", kThumbnail, 3186, "image/jpeg"};
    // Ends with the byte before the PNG.
    const Carved cut{"image/jpeg/28999.jpg", kCutJpeg, (kPng - kCutJpeg) * kBlock, "image/jpeg"};
    const Carved pngFile{"image/png/29327.png", kPng, static_cast<int64_t>(png.size()), "image/png"};
    const Carved jpegFile{"image/jpeg/30146.jpg", kJpeg, static_cast<int64_t>(jpeg.size()), "image/jpeg"};
    const struct Case {
        bool cutPhoto;
        uint8_t endPercent;
        int64_t rangeEnd;  // the first byte the scan does not look at
        std::vector<Carved> files;
    } cases[] = {
        {false, 50, 8388608, {wholePhoto}},
        {false, 51, 16711 * kBlock, {wholePhoto, thumb}},
        {false, 90, 29491 * kBlock, {wholePhoto, thumb, cut, pngFile}},
        {false, 100, 16 * 1024 * 1024, {wholePhoto, thumb, cut, pngFile, jpegFile}},
        {true, 50, 8388608, {{"image/jpeg/16382.jpg", kPhoto, 2 * kBlock, "image/jpeg"}}},
        {true, 51, 16711 * kBlock, {{"image/jpeg/16382.jpg", kPhoto, 5 * kBlock, "image/jpeg"}, thumb}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.cutPhoto ? "cut photo, " : "whole photo, ") << "0-" << int(c.endPercent));
        useImage((c.cutPhoto ? cutMedium : medium).bytes());
        rec.enabledFileSystems = 1u << fsRaw;
        rec.scanParams->usedBlockMode = 1;
        rec.scanParams->scanRangeEndPercent = c.endPercent;
        rec.doScan();
        const std::vector<Carved> files = carved();
        EXPECT_EQ(files, c.files);
        for (const Carved& f : files)
            if (f.path != wholePhoto.path || c.cutPhoto) EXPECT_LE(f.startBlock * kBlock + f.size, c.rangeEnd) << f.path;
        if (c.cutPhoto) continue;
        EXPECT_TRUE(content(itemAt(wholePhoto.path)) == photo);
        if (c.endPercent > 50) EXPECT_TRUE(content(itemAt(thumb.path)) == thumbnail);
        if (c.endPercent == 100) {
            EXPECT_TRUE(content(itemAt(pngFile.path)) == png);
            EXPECT_TRUE(content(itemAt(jpegFile.path)) == jpeg);
        }
    }
}

TEST_F(RawAnalyserTest, AnalyseSizeAndUsedBlocks) {
    useImage(TestImage(8 * kBlock, 0).bytes());
    // The scan reads at least the 600 bytes the matcher looks at, so the carver needs no read of its own.
    EXPECT_EQ(rec.analyseVolume->getAllocBlockSize(), 512);
    EXPECT_EQ(carver->getPreferredAnalyseSize(), 600);
    rec.analyseVolume->setAllocBlockSize(4096);
    EXPECT_EQ(carver->getPreferredAnalyseSize(), 4096);
    EXPECT_TRUE(carver->canSkipAllocationBlock(true, 5));
    EXPECT_FALSE(carver->canSkipAllocationBlock(false, 5));
}

// ---- Carved items

class RawVolumeItemTest : public RawAnalyserTest {
protected:
    void SetUp() override {
        RawAnalyserTest::SetUp();
        TestImage image(0, 0x5A);
        image.put(2 * kBlock, ReadCarvingFixture("jpeg/jfif.jpg")).put(16 * kBlock, "%PDF-1.4"sv).pad(kBlock, 24 * kBlock);
        useImage(image.bytes());
        runScan();
        jpegItem = dynamic_cast<TRawVolumeItem*>(itemAt("image/jpeg/2.jpg"));
        pdfItem = dynamic_cast<TRawVolumeItem*>(itemAt("document/pdf/16.pdf"));
        ASSERT_NE(jpegItem, nullptr);
        ASSERT_NE(pdfItem, nullptr);
    }
    TRawVolumeItem* jpegItem = nullptr;
    TRawVolumeItem* pdfItem = nullptr;
};

TEST_F(RawVolumeItemTest, ReadsThroughTheVolume) {
    EXPECT_EQ(jpegItem->getID(), 2);
    EXPECT_EQ(jpegItem->getFirstDataBlock(), 2);
    EXPECT_EQ(jpegItem->getModificationTime(), 0u);
    EXPECT_FALSE(jpegItem->addChildren(0));
    uint8_t block[512];
    EXPECT_EQ(jpegItem->readFileAt(block, 512, 0), 512);
    EXPECT_EQ(0, std::memcmp(block, disk->bytes().data() + 2 * kBlock, 512));
    // Not clipped at the size: the save asks only below it. Outside the disk: 0 and "read error"; across the
    // disk's end, the bytes before it.
    EXPECT_EQ(pdfItem->readFileAt(block, 512, 7 * kBlock), 512);
    EXPECT_EQ(pdfItem->readFileAt(block, 512, 8 * kBlock), 0);
    EXPECT_EQ(pdfItem->readFileAt(block, 512, 8 * kBlock - 100), 100);
    EXPECT_EQ(0, std::memcmp(block, disk->bytes().data() + 24 * kBlock - 100, 100));
    EXPECT_TRUE(log.contains("TRawVolumeItem > read error"));
}

TEST_F(RawVolumeItemTest, WipeOverwritesTheWholeFile) {
    std::vector<uint8_t> buffer(3 * kBlock, 0xE5);
    TWipeParams params(buffer.data(), static_cast<uint32_t>(buffer.size()), 0);
    std::vector<std::string> events;
    params.onStatusLine = [&](TBaseObject* sender, TGeneralParams*) {
        events.push_back("status");
        EXPECT_EQ(sender, jpegItem);
    };
    params.onCheckCancel = [&](TBaseObject*, TGeneralParams*) { events.push_back("cancel?"); return false; };
    params.onProgress = [&](TBaseObject*, TGeneralParams*) { events.push_back("progress"); };
    params.onItemDone = [&](TBaseObject*, TGeneralParams*) { events.push_back("done"); };
    const std::vector<uint8_t> before = disk->bytes();

    EXPECT_EQ(jpegItem->wipe(&params), 0);
    EXPECT_EQ(params.wipeError, 0);
    EXPECT_TRUE(jpegItem->hasFlag(TVolumeItem::WIPED));
    EXPECT_EQ(params.TotalBytesProcessed, static_cast<uint64_t>(jpegItem->size));
    EXPECT_EQ(params.itemsProcessed, 1u);
    EXPECT_EQ(params.currentItem, jpegItem);
    EXPECT_EQ(events, (std::vector<std::string>{"status", "cancel?", "progress", "done"}));
    const int64_t blocks = (jpegItem->size + kBlock - 1) / kBlock;
    for (int64_t i = 0; i < static_cast<int64_t>(before.size()); ++i) {
        const bool inside = i >= 2 * kBlock && i < (2 + blocks) * kBlock;
        ASSERT_EQ(disk->bytes()[i], inside ? 0xE5 : before[i]) << i;
    }
    EXPECT_TRUE(log.contains("wiping raw item 2.jpg"));
}

TEST_F(RawVolumeItemTest, WipeRefusalsAndFailures) {
    std::vector<uint8_t> buffer(kBlock, 0xE5);
    {
        // Cancelled, or a buffer that does not hold a block: nothing is written.
        TWipeParams params(buffer.data(), kBlock, 0);
        params.cancelOperation = true;
        EXPECT_EQ(jpegItem->wipe(&params), 20);
        TWipeParams small(buffer.data(), kBlock - 1, 0);
        EXPECT_EQ(jpegItem->wipe(&small), 20);
        TWipeParams none(nullptr, 0, 0);
        EXPECT_EQ(jpegItem->wipe(&none), 20);
        EXPECT_EQ(disk->calls().writes, 0);
        EXPECT_FALSE(jpegItem->hasFlag(TVolumeItem::WIPED));
    }
    {
        // A write that fails half-way: only the blocks written count.
        disk->failWriteBlocks(4, 4);
        TWipeParams params(buffer.data(), kBlock, 0);
        EXPECT_EQ(jpegItem->wipe(&params), 3);
        EXPECT_EQ(params.wipeError, 3);
        EXPECT_EQ(params.TotalBytesProcessed, 2u * kBlock);
        EXPECT_EQ(params.itemsProcessed, 1u);
        EXPECT_FALSE(jpegItem->hasFlag(TVolumeItem::WIPED));
    }
}

}  // namespace
