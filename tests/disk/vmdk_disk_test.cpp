#include "disk/vmdk_disk.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "disk/bad_block_man.h"
#include "disk/disk_manager.h"
#include "tests/support/byte_writer.h"
#include "tests/support/memory_disk.h"
#include "tests/support/test_env.h"
#include "tests/support/test_logger.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Writes bytes at an offset of an existing file.
void patchFile(const std::string& path, uint64_t offset, const Bytes& bytes) {
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(offset));
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes randomBytes(size_t size, uint32_t seed) {
    std::mt19937 gen(seed);
    Bytes out(size);
    for (auto& b : out) b = static_cast<uint8_t>(gen());
    return out;
}

int run(const std::vector<std::string>& argv) {
    std::string output;
    const int status = RunProgram(argv, &output);
    EXPECT_EQ(status, 0) << argv[0] << ": " << output;
    return status;
}

// Reads the whole disk through readBlocks in 1 MiB steps and compares it with a raw image file.
void expectDiskEqualsRaw(TDisk& disk, const std::string& rawPath) {
    const int64_t rawSize = static_cast<int64_t>(std::filesystem::file_size(rawPath));
    ASSERT_EQ(disk.getBlockSize(), 512);
    ASSERT_EQ(disk.getBlockCount() * 512, rawSize);
    std::ifstream raw(rawPath, std::ios::binary);
    constexpr int64_t kStep = 2048;
    Bytes got(kStep * 512), want(kStep * 512);
    for (int64_t block = 0; block < disk.getBlockCount(); block += kStep) {
        const uint32_t n = static_cast<uint32_t>(std::min(kStep, disk.getBlockCount() - block));
        ASSERT_TRUE(disk.readBlocks(n, got.data(), block)) << "block " << block;
        raw.read(reinterpret_cast<char*>(want.data()), n * 512);
        if (std::memcmp(got.data(), want.data(), n * 512) != 0) {
            size_t i = 0;
            while (got[i] == want[i]) ++i;
            FAIL() << "first difference at byte " << block * 512 + static_cast<int64_t>(i);
        }
    }
    EXPECT_EQ(disk.getReadErrorCount(), 0);
}

// A raw source of just over 2 GiB, mostly holes, with data at the start, at an unaligned spot, across the
// 2 GiB mark (where split images change extent) and at the end.
std::string makeRawSource(const TempDir& dir) {
    const std::string path = dir.file("source.raw");
    const uint64_t size = (2048ull + 1) << 20;
    WriteFileBytes(path, Bytes{});
    std::filesystem::resize_file(path, size);
    patchFile(path, 0, randomBytes(65536, 1));
    patchFile(path, (1 << 20) + 1000, randomBytes(3000, 2));
    patchFile(path, (2048ull << 20) - 40000, randomBytes(80000, 3));
    patchFile(path, size - 4096, randomBytes(4096, 4));
    return path;
}

// ---- Images made by the tool

class VmdkSubformat : public ::testing::TestWithParam<const char*> {};

TEST_P(VmdkSubformat, ReadsBackTheRawSourceByteForByte) {
    QV_REQUIRE_TOOL("qemu-img");
    TempDir dir;
    const std::string raw = makeRawSource(dir);
    const std::string vmdk = dir.file("disk.vmdk");
    ASSERT_EQ(run({"qemu-img", "convert", "-f", "raw", "-O", "vmdk", "-o", std::string("subformat=") + GetParam(),
                   raw, vmdk}),
              0);
    TVmdkDisk disk(vmdk);
    EXPECT_EQ(disk.getDescriptor().createType, GetParam());
    EXPECT_EQ(disk.getLockCount(), 1u);
    expectDiskEqualsRaw(disk, raw);
}

INSTANTIATE_TEST_SUITE_P(Qemu, VmdkSubformat,
                         ::testing::Values("monolithicSparse", "monolithicFlat", "twoGbMaxExtentSparse",
                                           "twoGbMaxExtentFlat"));

TEST(VmdkDisk, SplitImagesHaveSeveralExtents) {
    QV_REQUIRE_TOOL("qemu-img");
    TempDir dir;
    const std::string raw = makeRawSource(dir);
    for (const char* format : {"twoGbMaxExtentSparse", "twoGbMaxExtentFlat"}) {
        const std::string vmdk = dir.file(std::string(format) + ".vmdk");
        ASSERT_EQ(run({"qemu-img", "convert", "-f", "raw", "-O", "vmdk", "-o", std::string("subformat=") + format,
                       raw, vmdk}),
                  0);
        TVmdkDisk disk(vmdk);
        ASSERT_EQ(disk.getDescriptor().extents.size(), 2u) << format;
        EXPECT_EQ(disk.getDescriptor().extents[0]->sectors, 4194304);
        EXPECT_EQ(disk.totalSectors(), 4196352);
    }
}

TEST(VmdkDisk, StreamOptimizedImagesAreRefused) {
    QV_REQUIRE_TOOL("qemu-img");
    TempDir dir;
    const std::string raw = dir.file("small.raw");
    WriteFileBytes(raw, randomBytes(1 << 20, 7));
    const std::string vmdk = dir.file("stream.vmdk");
    ASSERT_EQ(run({"qemu-img", "convert", "-f", "raw", "-O", "vmdk", "-o", "subformat=streamOptimized", raw, vmdk}),
              0);
    ScopedTestLogger log(LL_INFO);
    TVmdkDisk disk(vmdk);
    EXPECT_TRUE(log.contains("createType not supported: streamOptimized"));
    EXPECT_EQ(disk.getOpenError(), "this kind of VMDK (streamOptimized) is not supported");
    EXPECT_EQ(disk.getBlockCount(), 0);
    EXPECT_EQ(disk.getLockCount(), 0u);
    EXPECT_FALSE(disk.open(false));
    Bytes buf(512, 0x11);
    EXPECT_FALSE(disk.readBlocks(1, buf.data(), 0));
    EXPECT_FALSE(disk.readBlocksImpl(1, buf.data(), 0));
    EXPECT_FALSE(disk.readSector(buf.data(), 0));
    EXPECT_EQ(buf, Bytes(512, 0x11));
}

// A child made with a parent hint in another folder ("../base/base.vmdk"), written in places, reads its own
// grains where written and its parent's bytes everywhere else.
TEST(VmdkDisk, ChildReadsThroughToItsParent) {
    QV_REQUIRE_TOOL("qemu-img");
    QV_REQUIRE_TOOL("qemu-io");
    TempDir dir;
    std::filesystem::create_directory(dir.file("base"));
    std::filesystem::create_directory(dir.file("child"));
    const std::string raw = dir.file("base.raw");
    const Bytes base = randomBytes(8 << 20, 11);
    WriteFileBytes(raw, base);
    ASSERT_EQ(run({"qemu-img", "convert", "-f", "raw", "-O", "vmdk", raw, dir.file("base/base.vmdk")}), 0);
    const std::string child = dir.file("child/child.vmdk");
    ASSERT_EQ(run({"qemu-img", "create", "-f", "vmdk", "-b", "../base/base.vmdk", "-F", "vmdk", child}), 0);
    // One whole grain, and 4 KiB inside another grain at a sector that is not grain-aligned.
    ASSERT_EQ(run({"qemu-io", "-c", "write -P 0xab 1M 64k", "-c", "write -P 0xcd 3146240 4k", child}), 0);

    Bytes expected = base;
    std::memset(expected.data() + (1 << 20), 0xab, 65536);
    std::memset(expected.data() + 3146240, 0xcd, 4096);
    const std::string expectedPath = dir.file("expected.raw");
    WriteFileBytes(expectedPath, expected);

    TVmdkDisk disk(child);
    ASSERT_NE(disk.getParent(), nullptr);
    EXPECT_EQ(disk.getParent()->getFileName(), dir.file("child/../base/base.vmdk"));
    EXPECT_EQ(disk.getDescriptor().parentContentID, disk.getParent()->getDescriptor().contentID);
    expectDiskEqualsRaw(disk, expectedPath);
}

// ---- Hand-made descriptors and sparse extents

// The byte at sector s of a hand-made sparse extent's grain area.
uint8_t grainByte(int64_t fileSector) { return static_cast<uint8_t>(fileSector * 7 + 1); }

// A monolithic sparse file: header, embedded descriptor at sectors 1-2, grain directory at sector 3, one grain
// table at sector 4, grains from sector 8 on (grain size 8, four entries per table, 64 sectors: two grain
// tables' worth, the second never allocated). Table entries: grain at 8, unallocated, zero grain, grain at 16.
struct SparseLayout {
    std::string descriptor;
    uint32_t gd[2] = {4, 0};
    uint32_t gt[4] = {8, 0, 1, 16};
    uint64_t grainSize = 8;
    uint32_t numGTEsPerGT = 4;
    uint32_t flags = 3;
    uint64_t descriptorSize = 2;
    uint64_t gdOffset = 3;
};

void writeSparse(const std::string& path, const SparseLayout& s) {
    Bytes file(24 * 512, 0);
    PutLe32(file, 0, SparseExtentHeader::kMagic);
    PutLe32(file, 4, 1);
    PutLe32(file, 8, s.flags);
    PutLe64(file, 12, 64);
    PutLe64(file, 20, s.grainSize);
    PutLe64(file, 28, 1);
    PutLe64(file, 36, s.descriptorSize);
    PutLe32(file, 44, s.numGTEsPerGT);
    PutLe64(file, 56, s.gdOffset);
    PutLe64(file, 64, 8);
    std::memcpy(file.data() + 512, s.descriptor.data(), std::min<size_t>(s.descriptor.size(), 1024));
    for (int i = 0; i < 2; ++i) PutLe32(file, 3 * 512 + 4 * i, s.gd[i]);
    for (int i = 0; i < 4; ++i) PutLe32(file, 4 * 512 + 4 * i, s.gt[i]);
    for (int64_t sector = 8; sector < 24; ++sector) std::memset(file.data() + sector * 512, grainByte(sector), 512);
    WriteFileBytes(path, file);
}

std::string sparseDescriptor(const std::string& self, const std::string& parentHint = "") {
    std::string text = "# Disk DescriptorFile\nversion=1\nCID=12345678\nparentCID=ffffffff\n"
                       "createType=\"monolithicSparse\"\n";
    if (!parentHint.empty()) text += "parentFileNameHint=\"" + parentHint + "\"\n";
    return text + "RW 64 SPARSE \"" + self + "\"\n";
}

// A monolithicFlat disk of 64 patterned sectors in "<name>-flat.img".
void writeFlatDisk(const TempDir& dir, const std::string& name) {
    WriteFileBytes(dir.file(name + "-flat.img"), TMemoryDisk::Pattern(0, 64 * 512));
    WriteFileBytes(dir.file(name + ".vmdk"),
                   "# Disk DescriptorFile\nversion=1\ncreateType=\"monolithicFlat\"\n"
                   "RW 64 FLAT \"" + name + "-flat.img\" 0\n");
}

Bytes readAll(TDisk& disk) {
    Bytes out(static_cast<size_t>(disk.getBlockCount()) * 512, 0x77);
    EXPECT_TRUE(disk.readBlocks(static_cast<uint32_t>(disk.getBlockCount()), out.data(), 0));
    return out;
}

// What the hand-made sparse disk holds: its grains, zeros for the zero grain, and for unallocated grains and
// grain tables the parent's bytes (or zeros).
Bytes expectedSparse(bool withParent) {
    Bytes out(64 * 512, 0);
    const Bytes parent = TMemoryDisk::Pattern(0, 64 * 512);
    for (int64_t s = 0; s < 64; ++s) {
        uint8_t* at = out.data() + s * 512;
        if (s < 8) std::memset(at, grainByte(8 + s), 512);
        else if (s >= 24 && s < 32) std::memset(at, grainByte(16 + s - 24), 512);
        else if (withParent && (s < 16 || s >= 32)) std::memcpy(at, parent.data() + s * 512, 512);
    }
    return out;
}

TEST(VmdkDisk, UnallocatedGrainTablesReadAsParentOrZeros) {
    TempDir dir;
    writeSparse(dir.file("alone.vmdk"), SparseLayout{sparseDescriptor("alone.vmdk")});
    TVmdkDisk alone(dir.file("alone.vmdk"));
    EXPECT_EQ(readAll(alone), expectedSparse(false));

    writeFlatDisk(dir, "parent");
    writeSparse(dir.file("child.vmdk"), SparseLayout{sparseDescriptor("child.vmdk", "parent.vmdk")});
    TVmdkDisk child(dir.file("child.vmdk"));
    ASSERT_NE(child.getParent(), nullptr);
    EXPECT_EQ(readAll(child), expectedSparse(true));
    EXPECT_EQ(child.getReadErrorCount(), 0);
}

// A snapshot child whose parent file was removed is not a disk: the sectors it never wrote are gone. It is refused,
// and the disk manager says which file is missing, instead of listing a disk whose every other sector fails as a
// bad area. The same for a parent that is there but cannot be read.
TEST(VmdkDisk, AChildWhoseParentCannotBeReadIsRefusedNamingIt) {
    QV_REQUIRE_TOOL("qemu-img");
    QV_REQUIRE_TOOL("qemu-io");
    TempDir dir;
    const std::string raw = dir.file("base.raw");
    WriteFileBytes(raw, randomBytes(4 << 20, 12));
    ASSERT_EQ(run({"qemu-img", "convert", "-f", "raw", "-O", "vmdk", raw, dir.file("base.vmdk")}), 0);
    ASSERT_EQ(run({"qemu-img", "create", "-f", "vmdk", "-b", "base.vmdk", "-F", "vmdk", dir.file("child.vmdk")}), 0);
    ASSERT_EQ(run({"qemu-io", "-c", "write -P 0xab 1M 64k", dir.file("child.vmdk")}), 0);
    std::filesystem::remove(dir.file("base.vmdk"));
    // A parent of a kind that is not read, beside a child of its own.
    WriteFileBytes(dir.file("vmfs.vmdk"), "# Disk DescriptorFile\ncreateType=\"vmfs\"\nRW 64 VMFS \"x-flat.vmdk\"\n");
    writeSparse(dir.file("over-vmfs.vmdk"), SparseLayout{sparseDescriptor("over-vmfs.vmdk", "vmfs.vmdk")});
    struct Case {
        const char* file;
        std::string reason;
    };
    const Case cases[] = {
        {"child.vmdk", "its parent disk " + dir.file("base.vmdk") + " is missing"},
        {"over-vmfs.vmdk",
         "its parent disk " + dir.file("vmfs.vmdk") + " cannot be read: this kind of VMDK (vmfs) is not supported"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ScopedTestLogger log(LL_INFO);
        TVmdkDisk disk(dir.file(c.file));
        EXPECT_EQ(disk.getOpenError(), c.reason);
        EXPECT_TRUE(log.contains("VMDK disk not read: " + c.reason));
        EXPECT_EQ(disk.getLockCount(), 0u);
        EXPECT_EQ(disk.getBlockCount(), 0);
        EXPECT_FALSE(disk.open(false));
        Bytes buf(512, 0x11);
        EXPECT_FALSE(disk.readSector(buf.data(), 2048));  // a sector the child wrote

        class Manager : public TDiskManager {
        public:
            void scanForPartitions() override {}
        } manager;
        std::string failure;
        EXPECT_EQ(manager.addImageDisk(dir.file(c.file), true, true, &failure), nullptr);
        EXPECT_EQ(failure, c.reason);
        EXPECT_EQ(manager.getDiskCount(), 0);
    }
}

TEST(VmdkDisk, BrokenSparseHeadersFailReadsInsteadOfCrashing) {
    struct Case {
        const char* what;
        void (*change)(SparseLayout&);
        bool readable;
    };
    const Case cases[] = {
        {"grain size 0", [](SparseLayout& s) { s.grainSize = 0; }, false},
        {"no entries per grain table", [](SparseLayout& s) { s.numGTEsPerGT = 0; }, false},
        {"grain of 2^40 sectors", [](SparseLayout& s) { s.grainSize = uint64_t{1} << 40; }, false},
        {"compressed grains", [](SparseLayout& s) { s.flags |= 0x10000; }, false},
        {"grain directory past the end", [](SparseLayout& s) { s.gdOffset = 1000; }, false},
        {"grain directory offset overflowing", [](SparseLayout& s) { s.gdOffset = uint64_t{1} << 60; }, false},
        {"grain table past the end", [](SparseLayout& s) { s.gd[0] = 5000; }, false},
        {"grain past the end", [](SparseLayout& s) { s.gt[0] = 4000000000u; }, false},
        {"descriptor size of 2^50 sectors", [](SparseLayout& s) { s.descriptorSize = uint64_t{1} << 50; }, true},
    };
    ScopedTestLogger log(LL_ERROR);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        SparseLayout layout{sparseDescriptor("d.vmdk")};
        c.change(layout);
        writeSparse(dir.file("d.vmdk"), layout);
        TVmdkDisk disk(dir.file("d.vmdk"));
        ASSERT_EQ(disk.getBlockCount(), 64);
        Bytes buf(512, 0x11);
        EXPECT_EQ(disk.readBlocksImpl(1, buf.data(), 0), c.readable);
        if (c.readable) {
            EXPECT_EQ(readAll(disk), expectedSparse(false));
        } else {
            // The base read zero-fills what failed and records it: no stale bytes.
            EXPECT_TRUE(disk.readBlocks(1, buf.data(), 0));
            EXPECT_EQ(buf, Bytes(512, 0));
            EXPECT_GT(disk.getReadErrorCount(), 0);
            EXPECT_GT(disk.badBlockTable().Count(), 0);
        }
    }
}

TEST(VmdkDisk, ParsesDescriptorLines) {
    ScopedTestLogger log(LL_WARNING);
    TVmdkDescriptor d;
    d.parse("# Disk DescriptorFile\r\n"
            "version=1\r"
            "  CID = ffffffff \n"
            "parentCID=0000abCD\n"
            "createType=\"twoGbMaxExtentFlat\"\n"
            "parentFileNameHint=\"my parent.vmdk\"\n"
            "ddb.adapterType = \"lsilogic\"\n"
            "ddb.geometry.sectors = \"63\"\n"
            "ddb.geometry.heads = \"255\"\n"
            "ddb.geometry.cylinders = \"9999999999\"\n"
            "\t# a comment\n"
            "xx\n"
            "frobnicate\n"
            "isNative=\"no\"\n"
            "RW 4192256 FLAT \"disk with  blanks-f001.vmdk\" 17 extra tokens\n"
            "RDONLY 100 SPARSE \"b.vmdk\"\n"
            "NOACCESS\n"
            "RWX 5 ZERO\n");
    EXPECT_EQ(d.version, "1");
    EXPECT_EQ(d.contentID, 0xFFFFFFFFu);
    EXPECT_EQ(d.parentContentID, 0xABCDu);
    EXPECT_EQ(d.createType, "twoGbMaxExtentFlat");
    EXPECT_EQ(d.parentFileNameHint, "my parent.vmdk");
    EXPECT_EQ(d.adapterType, "lsilogic");
    EXPECT_EQ(d.geometrySectors, 63);
    EXPECT_EQ(d.geometryHeads, 255);
    EXPECT_EQ(d.geometryCylinders, 9999999999);
    struct Want {
        const char* access;
        int64_t sectors;
        const char* type;
        const char* file;
        int64_t ofs;
    };
    const Want want[] = {{"RW", 4192256, "FLAT", "disk with  blanks-f001.vmdk", 17},
                         {"RDONLY", 100, "SPARSE", "b.vmdk", 0},
                         {"NOACCESS", 0, "", "", 0},
                         {"RW", 5, "ZERO", "", 0}};
    ASSERT_EQ(d.extents.size(), std::size(want));
    for (size_t i = 0; i < std::size(want); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(d.extents[i]->access, want[i].access);
        EXPECT_EQ(d.extents[i]->sectors, want[i].sectors);
        EXPECT_EQ(d.extents[i]->extentType, want[i].type);
        EXPECT_EQ(d.extents[i]->fileName, want[i].file);
        EXPECT_EQ(d.extents[i]->ofs, want[i].ofs);
    }
    EXPECT_TRUE(log.contains("Unknown descriptor line: frobnicate"));
    EXPECT_TRUE(log.contains("Unknown key:   isNative = no"));
    EXPECT_FALSE(log.contains("xx"));

    TVmdkDescriptor plain;
    log.sink().clear();
    plain.parse(" # leading blank\nversion=1\n");
    EXPECT_TRUE(log.contains("not a text descriptor"));
    EXPECT_EQ(plain.version, "");
}

TEST(VmdkDisk, BadNumbersFailTheDiskButNotTheDiskManager) {
    const char* lines[] = {"CID=12345xyz",           "parentCID=100000000",     "ddb.geometry.heads = \"abc\"",
                           "CID=",                   "RW 12x FLAT \"f.img\" 0", "RW 10 FLAT \"f.img\" 1e3",
                           "RW -5 FLAT \"f.img\" 0", "RW 10 FLAT \"f.img\" -1", "RW 99999999999999999999 FLAT \"f\" 0"};
    ScopedTestLogger log(LL_ERROR);
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        TempDir dir;
        const std::string text = std::string("# Disk DescriptorFile\ncreateType=\"monolithicFlat\"\n") + line + "\n";
        TVmdkDescriptor d;
        EXPECT_THROW(d.parse(text), EConvertError);
        WriteFileBytes(dir.file("bad.vmdk"), text);
        EXPECT_THROW(TVmdkDisk disk(dir.file("bad.vmdk")), EConvertError);

        class Manager : public TDiskManager {
        public:
            void scanForPartitions() override {}
        } manager;
        log.sink().clear();
        EXPECT_EQ(manager.addImageDisk(dir.file("bad.vmdk"), true, true), nullptr);
        EXPECT_EQ(manager.getDiskCount(), 0);
        EXPECT_TRUE(log.contains("addImageDisk: EXCEPTION occured: "));
    }
}

TEST(VmdkDisk, DiskManagerOpensVmdkFilesWhenAsked) {
    TempDir dir;
    writeFlatDisk(dir, "Disk");
    std::filesystem::rename(dir.file("Disk.vmdk"), dir.file("Disk.VMDK"));
    class Manager : public TDiskManager {
    public:
        void scanForPartitions() override {}
    } manager;
    TDisk* vmdk = manager.addImageDisk(dir.file("Disk.VMDK"), false, true);
    ASSERT_NE(dynamic_cast<TVmdkDisk*>(vmdk), nullptr);
    EXPECT_EQ(vmdk->getID(), "VMDKDisk_" + dir.file("Disk.VMDK"));
    EXPECT_EQ(vmdk->getName(), "VMDK file (Disk.VMDK)");
    EXPECT_EQ(vmdk->getBlockCount(), 64);
    EXPECT_TRUE(vmdk->isPhysical());
    // Without detection the descriptor is just a raw image, one shorter than a block: nothing to list.
    std::string failure;
    EXPECT_EQ(manager.addImageDisk(dir.file("Disk.VMDK"), false, false, &failure), nullptr);
    EXPECT_EQ(failure, Format("it is shorter than one block of 512 bytes (%d bytes)",
                              {static_cast<int64_t>(std::filesystem::file_size(dir.file("Disk.VMDK")))}));
    EXPECT_EQ(manager.getDiskCount(), 1);
}

// Extent names that are not absolute are found beside the descriptor, folder part or not, wherever the
// program runs; writes never reach the files.
TEST(VmdkDisk, FlatExtentsAcrossFilesAndFolders) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("sub"));
    const Bytes pattern = TMemoryDisk::Pattern(0, 40 * 512);
    // Disk sectors 0-9 at sector 5 of a.img, 10-39 at the start of sub/b.img (given by its absolute path on
    // the second line, relative on the third).
    Bytes a(15 * 512, 0xEE);
    std::memcpy(a.data() + 5 * 512, pattern.data(), 10 * 512);
    WriteFileBytes(dir.file("a.img"), a);
    WriteFileBytes(dir.file("sub/b.img"), Bytes(pattern.begin() + 10 * 512, pattern.end()));
    WriteFileBytes(dir.file("d.vmdk"), "# Disk DescriptorFile\ncreateType=\"2GbMaxExtentFlat\"\n"
                                       "RW 10 FLAT \"a.img\" 5\n"
                                       "RW 0 FLAT \"" + dir.file("sub/b.img") + "\" 0\n"
                                       "RW 30 FLAT \"sub/b.img\" 0\n");
    TVmdkDisk disk(dir.file("d.vmdk"));
    EXPECT_EQ(disk.getDescriptor().extents[2]->fileName, dir.file("sub/b.img"));
    EXPECT_EQ(readAll(disk), pattern);
    EXPECT_FALSE(disk.writeBlocks(1, pattern.data(), 0));
    EXPECT_FALSE(disk.writeBlocksImpl(1, pattern.data(), 0));
}

TEST(VmdkDisk, MissingAndShortExtentFilesAreReportedAndNotCached) {
    ScopedTestLogger log(LL_WARNING);
    TempDir dir;
    const Bytes pattern = TMemoryDisk::Pattern(0, 16 * 512);
    WriteFileBytes(dir.file("d.vmdk"), "# Disk DescriptorFile\ncreateType=\"monolithicFlat\"\n"
                                       "RW 16 FLAT \"flat.img\" 0\nRW 4 ZERO\n");
    TVmdkDisk disk(dir.file("d.vmdk"));
    ASSERT_EQ(disk.getBlockCount(), 20);
    Bytes buf(512, 0x11);

    // Missing: the read fails and leaves nothing behind that a later read could take for data.
    EXPECT_FALSE(disk.readBlocksImpl(1, buf.data(), 3));
    EXPECT_FALSE(disk.readBlocksImpl(1, buf.data(), 4));
    EXPECT_EQ(disk.getReadErrorCount(), 2);
    // Short: the first 8 sectors are there, the rest is not.
    WriteFileBytes(dir.file("flat.img"), Bytes(pattern.begin(), pattern.begin() + 8 * 512));
    ASSERT_TRUE(disk.readBlocksImpl(1, buf.data(), 7));
    EXPECT_EQ(buf, Bytes(pattern.begin() + 7 * 512, pattern.begin() + 8 * 512));
    EXPECT_FALSE(disk.readBlocksImpl(1, buf.data(), 8));
    // Whole: the sectors that failed before are read now.
    WriteFileBytes(dir.file("flat.img"), pattern);
    ASSERT_TRUE(disk.readBlocksImpl(1, buf.data(), 8));
    EXPECT_EQ(buf, Bytes(pattern.begin() + 8 * 512, pattern.begin() + 9 * 512));

    // An extent type that is not read, and a sector beyond every extent.
    buf.assign(512, 0x11);
    EXPECT_FALSE(disk.readBlocksImpl(1, buf.data(), 16));
    EXPECT_FALSE(disk.readBlocksImpl(1, buf.data(), 17));
    EXPECT_FALSE(disk.readSector(buf.data(), 20));
    EXPECT_FALSE(disk.readBlocksImpl(1, buf.data(), 20));
    int typeLines = 0;
    for (const std::string& line : log.texts()) typeLines += line.find("extentType not supported: ZERO") == 0;
    EXPECT_EQ(typeLines, 1);
    EXPECT_TRUE(log.contains("sector out of range: 20"));
    EXPECT_TRUE(log.contains("error opening file " + dir.file("flat.img")));

    // Through the base read, failed sectors come back as zeros, never as old buffer contents.
    Bytes all(20 * 512, 0x11);
    EXPECT_TRUE(disk.readBlocks(20, all.data(), 0));
    EXPECT_EQ(Bytes(all.begin(), all.begin() + 16 * 512), pattern);
    EXPECT_EQ(Bytes(all.begin() + 16 * 512, all.end()), Bytes(4 * 512, 0));
}

TEST(VmdkDisk, FilesThatReportNoSizeAreNotRead) {
    // Files of the system's information folders report a size of 0, and some of them (the kernel's message
    // queue) wait for data when read: a descriptor naming one would hang the disk. Such a file holds no
    // sector; this one would answer a read at once, with text.
    TempDir dir;
    WriteFileBytes(dir.file("d.vmdk"), "# Disk DescriptorFile\ncreateType=\"monolithicFlat\"\n"
                                       "RW 8 FLAT \"/proc/self/status\" 0\n");
    TVmdkDisk disk(dir.file("d.vmdk"));
    ASSERT_EQ(disk.getBlockCount(), 8);
    Bytes buf(512);
    EXPECT_FALSE(disk.readBlocksImpl(1, buf.data(), 0));
}

TEST(VmdkDisk, ParentChainsThatLoopEnd) {
    ScopedTestLogger log(LL_ERROR);
    TempDir dir;
    // Names itself.
    writeSparse(dir.file("self.vmdk"), SparseLayout{sparseDescriptor("self.vmdk", "./self.vmdk")});
    // a -> b -> a.
    writeSparse(dir.file("a.vmdk"), SparseLayout{sparseDescriptor("a.vmdk", "b.vmdk")});
    writeSparse(dir.file("b.vmdk"), SparseLayout{sparseDescriptor("b.vmdk", "a.vmdk")});
    // c0 -> c1 -> ... -> c99: longer than any chain that is followed.
    for (int i = 0; i < 100; ++i) {
        const std::string name = "c" + std::to_string(i) + ".vmdk";
        writeSparse(dir.file(name), SparseLayout{sparseDescriptor(name, "c" + std::to_string(i + 1) + ".vmdk")});
    }

    struct Case {
        const char* file;
        int depth;
    };
    for (Case c : {Case{"self.vmdk", 1}, Case{"a.vmdk", 2}, Case{"c0.vmdk", TVmdkDisk::kMaxParentDepth}}) {
        SCOPED_TRACE(c.file);
        TVmdkDisk disk(dir.file(c.file));
        int depth = 1;
        for (TVmdkDisk* p = disk.getParent(); p != nullptr; p = p->getParent()) ++depth;
        EXPECT_EQ(depth, c.depth);
        // Allocated grains read; grains left to the parent that was not followed cannot be had.
        Bytes buf(512);
        EXPECT_TRUE(disk.readSector(buf.data(), 0));
        EXPECT_FALSE(disk.readSector(buf.data(), 40));
    }
    EXPECT_TRUE(log.contains("parent disk is already in the chain, not followed: " + dir.file("./self.vmdk")));
    EXPECT_TRUE(log.contains("parent disk is already in the chain, not followed: " + dir.file("a.vmdk")));
    EXPECT_TRUE(log.contains("parent chain longer than 64 disks, not followed: " + dir.file("c64.vmdk")));
}

TEST(VmdkDisk, UnreadableDescriptors) {
    ScopedTestLogger log(LL_INFO);
    TempDir dir;
    struct Case {
        const char* name;
        std::string content;
        const char* line;
        const char* reason;  // for the user; empty where none is given
    };
    const Case cases[] = {
        {"vmfs.vmdk", "# Disk DescriptorFile\ncreateType=\"vmfs\"\nRW 64 VMFS \"x-flat.vmdk\"\n",
         "createType not supported: vmfs", "this kind of VMDK (vmfs) is not supported"},
        {"raw.vmdk", std::string(4096, '\x5a'), "not a text descriptor", "it holds no VMDK descriptor"},
        {"empty.vmdk", "", "no descriptor", "it holds no VMDK descriptor"},
        {"huge.vmdk",
         "# Disk DescriptorFile\ncreateType=\"monolithicFlat\"\nRW 9223372036854775807 FLAT \"a\" 0\n",
         "totalSectors out of range: ", ""},
        {"missing.vmdk", "", "VMDK file not found: ", "not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.sink().clear();
        if (std::string(c.name) != "missing.vmdk") WriteFileBytes(dir.file(c.name), c.content);
        TVmdkDisk disk(dir.file(c.name));
        EXPECT_TRUE(log.contains(c.line));
        EXPECT_EQ(disk.getOpenError(), c.reason);
        EXPECT_EQ(disk.getBlockCount(), 0);
        EXPECT_EQ(disk.getLockCount(), 0u);
        Bytes buf(512);
        EXPECT_FALSE(disk.readBlocks(1, buf.data(), 0));
    }
}

TEST(VmdkDisk, OpenAndCloseCountUsersAndLogTheirLines) {
    ScopedTestLogger log(LL_INFO);
    TempDir dir;
    writeFlatDisk(dir, "d");
    TVmdkDisk disk(dir.file("d.vmdk"));
    EXPECT_TRUE(log.contains("TVmdkDisk > TVMDKDisk.openImpl " + dir.file("d.vmdk")));
    EXPECT_TRUE(log.contains("createType           monolithicFlat"));
    EXPECT_TRUE(log.contains("totalSectors 64"));
    EXPECT_EQ(disk.getLockCount(), 1u);
    disk.close();
    EXPECT_EQ(disk.getLockCount(), 0u);
    EXPECT_TRUE(log.contains("TVmdkDisk > TVMDKDisk.closeImpl (" + dir.file("d.vmdk") + ")"));
    ASSERT_TRUE(disk.open(false));
    EXPECT_EQ(readAll(disk), TMemoryDisk::Pattern(0, 64 * 512));
}

}  // namespace
