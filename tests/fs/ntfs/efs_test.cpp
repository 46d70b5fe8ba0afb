// EFS raw backup streams: the ".$efs" file of a file encrypted through an efs_raw mount against a stream built
// here from its $EFS value and its stored data (icat -s); a larger allocated size; $EFS values that are not
// written; and the import, which this system does not offer.

#include <gtest/gtest.h>

#include <string>

#include "engine/item_save.h"
#include "engine/params.h"
#include "engine/volume_item.h"
#include "fs/ntfs/attribute.h"
#include "foundation/file_unc.h"
#include "fs/ntfs/efs_raw_stream.h"
#include "platform/efs_raw.h"
#include "tests/fs/ntfs/ntfs_image.h"
#include "tests/fs/ntfs/ntfs_test_records.h"
#include "tests/fs/ntfs/ntfs_test_volume.h"
#include "tests/support/fs/item_lookup.h"
#include "tests/support/test_logger.h"

namespace {

void Add32(std::vector<uint8_t>& b, uint32_t v) { PutLe(b, b.size(), v, 4); }
void AddText(std::vector<uint8_t>& b, const std::u16string& text) {
    const std::vector<uint8_t> t = Utf16(text);
    b.insert(b.end(), t.begin(), t.end());
}

// The stream a raw import expects for the $EFS value and the stored data, with blocks of up to 64 KiB of which
// the bytes up to dataSize are plain.
std::vector<uint8_t> ExpectedStream(const std::vector<uint8_t>& efs, const std::vector<uint8_t>& stored,
                                    size_t dataSize) {
    std::vector<uint8_t> s;
    Add32(s, 0x100);
    AddText(s, u"ROBS");
    s.resize(s.size() + 8, 0);
    Add32(s, 30);
    AddText(s, u"NTFS");
    s.resize(s.size() + 12, 0);
    Add32(s, 2);
    PutLe(s, s.size(), 0x1910, 2);
    Add32(s, static_cast<uint32_t>(efs.size() + 16));
    AddText(s, u"GURE");
    Add32(s, 0);
    s.insert(s.end(), efs.begin(), efs.end());
    Add32(s, 42);
    AddText(s, u"NTFS");
    s.resize(s.size() + 12, 0);
    Add32(s, 14);
    AddText(s, u"::$DATA");
    uint32_t number = 0;
    for (size_t at = 0; at < stored.size() && at < dataSize; at += 65536, ++number) {
        const size_t n = std::min<size_t>(65536, stored.size() - at);
        const size_t plain = at + n > dataSize ? dataSize - at : n;
        Add32(s, static_cast<uint32_t>(n + 470));
        AddText(s, u"GURE");
        Add32(s, 0);
        PutLe(s, s.size(), 0, 2);
        Add32(s, number);
        PutLe(s, s.size(), 0, 2);
        Add32(s, 0x1C6);
        Add32(s, static_cast<uint32_t>(plain));
        Add32(s, static_cast<uint32_t>(plain));
        Add32(s, 0x10100000);
        Add32(s, 0x00010109);
        Add32(s, static_cast<uint32_t>(n));
        s.resize(s.size() + 422, 0);
        s.insert(s.end(), stored.begin() + static_cast<std::ptrdiff_t>(at),
                 stored.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    return s;
}

class NtfsEfs : public testing::Test {
protected:
    void SetUp() override {
        QV_REQUIRE_NTFS_FIXTURES();
        secret = ManifestFile(NtfsManifest("ntfs-main.img"), "secret.bin");
        efsinfo = ReadFileBytes(NtfsFixtureDir() + "/ntfs-main.img.efsinfo");
        efsdata = ReadFileBytes(NtfsFixtureDir() + "/ntfs-main.img.efsdata");
    }
    TManifestEntry secret;
    std::vector<uint8_t> efsinfo, efsdata;
    TempDir dir;
};

TEST_F(NtfsEfs, TheRawStreamOfAnEncryptedFile) {
    ASSERT_EQ(efsinfo.size(), 256u);
    ASSERT_EQ(efsdata.size(), 73728u);
    TNtfsImage image(NtfsImageBytes("ntfs-main.img"));
    ASSERT_TRUE(image.mount());
    auto record = image.record(secret.mft);
    EXPECT_TRUE(record->getFileAttributes() & 0x4000);
    const std::string destination = dir.file("secret.bin");
    record->SaveEncryptedTo(destination);
    const std::vector<uint8_t> written = ReadFileBytes(destination + ".$efs");
    // Two blocks: 65536 bytes all plain, then 8192 of which 4464 are.
    EXPECT_EQ(written, ExpectedStream(efsinfo, efsdata, 70000));

    // Nothing here imports it: the ".$efs" file stays.
    EXPECT_EQ(ImportRawToEFS(destination + ".$efs", destination), 0);
    EXPECT_TRUE(FileExistsUNC(destination + ".$efs"));
}

TEST_F(NtfsEfs, ALargerAllocatedSizeWritesNoBlockBehindTheData) {
    std::vector<uint8_t> bytes = NtfsImageBytes("ntfs-main.img");
    ASSERT_TRUE(PatchRecord(bytes, RecordDiskOfs(bytes, secret.mft), 0x80, 0x28, 200704, 8));
    TNtfsImage image(bytes);
    ASSERT_TRUE(image.mount());
    const std::string destination = dir.file("secret.bin");
    image.record(secret.mft)->SaveEncryptedTo(destination);
    // The second block runs into the unmapped allocation (zeros) and is the last: 70000 bytes are plain.
    std::vector<uint8_t> stored(efsdata.begin(), efsdata.begin() + 70000);
    stored.resize(131072, 0);
    std::copy(efsdata.begin() + 70000, efsdata.end(), stored.begin() + 70000);
    EXPECT_EQ(ReadFileBytes(destination + ".$efs"), ExpectedStream(efsinfo, stored, 70000));
}

// A record with the encrypted flag and the $EFS attribute given (none when efsSize < 0).
std::unique_ptr<TFileRecord> EncryptedRecord(TTestVolume& v, int64_t efsSize) {
    TRecordBuilder b;
    b.resident(0x30, FileNameValue(5, u"locked.bin", 1, 0x4000));
    b.nonResident(0x80, {0x11, 0x01, 0x10}, 0, 0, 4096, 100);
    if (efsSize >= 0) b.nonResident(0x100, {0x11, 0x20, 0x20}, 0, 31, 32 * 4096, efsSize, u"$EFS");
    return v.parse(b.finish());
}

TEST(NtfsEfsValues, NotWrittenWithoutAUsableEfsValue) {
    TempDir dir;
    TTestVolume v;
    for (int64_t efsSize : {int64_t{-1}, int64_t{65537}}) {
        auto r = EncryptedRecord(v, efsSize);
        ASSERT_TRUE(r->isValid());
        r->SaveEncryptedTo(dir.file("locked.bin"));
        EXPECT_FALSE(FileExistsUNC(dir.file("locked.bin.$efs"))) << efsSize;
    }
    // A plain file is never written as a raw stream.
    TRecordBuilder b;
    b.resident(0x30, FileNameValue(5, u"plain.bin", 1));
    b.resident(0x80, {1, 2, 3});
    v.parse(b.finish())->SaveEncryptedTo(dir.file("plain.bin"));
    EXPECT_FALSE(FileExistsUNC(dir.file("plain.bin.$efs")));
}

// An import service that imports into a buffer.
class TRecordingImport : public IEfsRawImport {
public:
    bool available() override { return true; }
    uint32_t openForImport(const std::string& destination, void*& context) override {
        opened = destination;
        context = this;
        return openResult;
    }
    uint32_t writeRaw(const TEfsImportCallback& callback, void* context) override {
        EXPECT_EQ(context, this);
        uint8_t chunk[1000];
        while (true) {
            uint32_t length = sizeof chunk;
            callback(chunk, length);
            if (length == 0) break;
            imported.insert(imported.end(), chunk, chunk + length);
        }
        return writeResult;
    }
    void close(void*) override { ++closes; }
    bool decrypt(const std::string& path) override {
        decrypted = path;
        if (decryptedSize >= 0) WriteFileBytes(path, std::vector<uint8_t>(static_cast<size_t>(decryptedSize), 0x44));
        return true;
    }

    uint32_t openResult = 0, writeResult = 0;
    // The size of the file a decryption leaves (-1: none is written).
    int64_t decryptedSize = -1;
    int closes = 0;
    std::string opened, decrypted;
    std::vector<uint8_t> imported;
};

TEST(NtfsEfsImport, HandsTheRawFileToTheSystem) {
    TempDir dir;
    const std::vector<uint8_t> raw(2500, 0x5E);
    WriteFileBytes(dir.file("a.$efs"), raw);
    TRecordingImport import;
    IEfsRawImport* previous = SetEfsRawImport(&import);
    EXPECT_EQ(ImportRawToEFS(dir.file("a.$efs"), dir.file("a")), 2500);
    EXPECT_EQ(import.imported, raw);
    EXPECT_EQ(import.decrypted, dir.file("a"));
    EXPECT_EQ(import.closes, 1);

    EXPECT_EQ(ImportRawToEFS(dir.file("missing.$efs"), dir.file("m")), 0);
    import.openResult = 5;
    EXPECT_EQ(ImportRawToEFS(dir.file("a.$efs"), dir.file("b")), 0);
    import.openResult = 0;
    import.writeResult = 6;
    EXPECT_EQ(ImportRawToEFS(dir.file("a.$efs"), dir.file("c")), 0);
    SetEfsRawImport(previous);
}

struct EfsSaveRow {
    const char* what;
    uint32_t openResult;     // of the import: 0 succeeds
    int64_t decryptedSize;   // of the file the import leaves
    bool rawKept;            // the ".$efs" file beside the saved file
    uint32_t level;          // of the line that says so
    const char* line;
};
void PrintTo(const EfsSaveRow& r, std::ostream* os) { *os << r.what; }

class NtfsEfsSave : public ::testing::TestWithParam<EfsSaveRow> {};

// The engine's save of an encrypted file: PreSave writes the raw stream beside the destination and keeps the
// engine from copying the encrypted bytes as the file's data; PostSave hands the stream to the system's import.
// The ".$efs" file goes when the decrypted file is as large as the record says, and stays otherwise.
TEST_P(NtfsEfsSave, TheRawFileStaysUnlessTheDecryptedFileIsWhole) {
    const EfsSaveRow& row = GetParam();
    QV_REQUIRE_NTFS_FIXTURES();
    TNtfsImage image(NtfsImageBytes("ntfs-main.img"));
    ASSERT_TRUE(image.volume->mount(true));
    TVolumeItem* secret = FindItem(image.volume->rootItem, "secret.bin");
    ASSERT_NE(secret, nullptr);
    ASSERT_EQ(secret->getSize(), 70000);
    TRecordingImport import;
    import.openResult = row.openResult;
    import.decryptedSize = row.decryptedSize;
    IEfsRawImport* previous = SetEfsRawImport(&import);
    TempDir dir;
    std::vector<uint8_t> buffer(65536);
    TSaveParams params(buffer.data(), static_cast<uint32_t>(buffer.size()), 0);
    params.destPath = dir.path();
    ScopedTestLogger log(LL_DEBUG);
    const bool saved = saveItem(secret, &params, "");
    SetEfsRawImport(previous);
    EXPECT_TRUE(saved);
    EXPECT_EQ(params.errorCount, 0);
    const std::string destination = dir.file("secret.bin");
    const std::vector<uint8_t> efsinfo = ReadFileBytes(NtfsFixtureDir() + "/ntfs-main.img.efsinfo");
    const std::vector<uint8_t> efsdata = ReadFileBytes(NtfsFixtureDir() + "/ntfs-main.img.efsdata");
    // The stream as the import received it (or, when it refused at once, as it lies beside the file).
    if (row.openResult == 0) {
        EXPECT_EQ(import.opened, destination);
        EXPECT_EQ(import.imported, ExpectedStream(efsinfo, efsdata, 70000));
    }
    EXPECT_EQ(FileExistsUNC(destination + ".$efs"), row.rawKept);
    if (row.rawKept) {
        EXPECT_EQ(ReadFileBytes(destination + ".$efs"), ExpectedStream(efsinfo, efsdata, 70000));
    }
    // The engine wrote none of the encrypted bytes: what lies there is the import's.
    EXPECT_EQ(FileExistsUNC(destination), row.decryptedSize >= 0);
    bool said = false;
    for (const auto& [level, text] : log.sink().lines())
        said = said || (level == row.level && text.find(row.line) != std::string::npos);
    EXPECT_TRUE(said) << row.line;
    if (row.level == LL_DEBUG) {
        EXPECT_FALSE(log.contains("differs from filesystem size"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Imports, NtfsEfsSave,
    ::testing::Values(EfsSaveRow{"decrypted whole", 0, 70000, false, LL_DEBUG,
                                 "decryption successful, deleting EFS file."},
                      EfsSaveRow{"decrypted short", 0, 4096, true, LL_WARNING,
                                 "decryption successful, but record filesize 70000 differs from filesystem size 4096"},
                      EfsSaveRow{"import refused", 5, -1, true, LL_ERROR, "PostSave: Error decrypting EFS file"}),
    [](const auto& info) { return TestName(info.param.what); });

}  // namespace
