// Automatic mounting over real images of every kind: each image mounts as its own kind, and no reader
// takes another kind's medium. Each reader adds its images; an image of a kind whose reader is not built yet
// mounts as nothing.

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "disk/image_disk.h"
#include "engine/params.h"
#include "engine/recovery_mounter.h"
#include "engine/volume.h"
#include "tests/support/fs/engine_kinds.h"
#include "tests/support/fs/fs_fixtures.h"
#include "tests/support/fs/hfs_builder.h"
#include "tests/support/test_env.h"

namespace {

struct MountRow {
    const char* name;
    // Builds the image into the folder and returns its path; or names a fixture image (folder/name).
    std::function<std::string(const TempDir&)> make;
    const char* tool;
    TFileSystemType expected;
};

void PrintTo(const MountRow& row, std::ostream* os) { *os << row.name; }

std::string Fixture(const char* folder, const char* name) { return FsFixturePath(folder, name); }

// A small HFS+ volume of the test writer (signature "H+" or "HX"), in an HFS wrapper when asked.
std::string BuiltHfs(const TempDir& dir, const std::string& file, uint16_t signature, bool wrapped) {
    HfsVolumeSpec spec;
    spec.signature = signature;
    spec.entries = {HfsFile("a.txt", std::vector<uint8_t>(5000, 'a')), HfsFolder("docs")};
    std::vector<uint8_t> bytes = BuildHfsPlusVolume(spec).bytes;
    if (wrapped) bytes = WrapInHfsWrapper(bytes, 4096);
    WriteFileBytes(dir.file(file), bytes);
    return dir.file(file);
}

const MountRow kRows[] = {
    {"fat12", [](const TempDir&) { return Fixture("fat", "fat12.img"); }, nullptr, fsFAT},
    {"fat16", [](const TempDir&) { return Fixture("fat", "fat16.img"); }, nullptr, fsFAT},
    {"fat32", [](const TempDir&) { return Fixture("fat", "fat32.img"); }, nullptr, fsFAT},
    {"fat12_4k_sectors", [](const TempDir&) { return Fixture("fat", "big12.img"); }, nullptr, fsFAT},
    {"ntfs",
     [](const TempDir& d) {
         return MadeImage(d, "ntfs.img", 8 << 20, {"mkntfs", "-F", "-q", "-f"});
     },
     "mkntfs", fsNTFS},
    {"exfat", [](const TempDir& d) { return MadeImage(d, "exfat.img", 8 << 20, {"mkfs.exfat"}); },
     "mkfs.exfat", fsExFAT},
    {"ext2",
     [](const TempDir& d) {
         return MadeImage(d, "ext2.img", 8 << 20, {"mke2fs", "-q", "-t", "ext2", "-F"});
     },
     "mke2fs", fsEXT2},
    {"iso9660",
     [](const TempDir& d) {
         const std::string path = d.file("cd.iso");
         WriteFileBytes(d.file("a.txt"), std::string("hello"));
         return RunProgram({"genisoimage", "-quiet", "-o", path, d.file("a.txt")}) == 0 ? path : std::string();
     },
     "genisoimage", fsISO},
    {"iso9660_joliet_two_sessions",
     [](const TempDir& d) {
         const std::string path = d.file("ms.iso");
         WriteFileBytes(d.file("a.txt"), std::string("hello"));
         for (const char* session : {"/one.txt", "/two.txt"})
             if (RunProgram({"xorriso", "-no_rc", "-dev", path, "-joliet", "on", "-map", d.file("a.txt"), session,
                             "-commit"}) != 0)
                 return std::string();
         return path;
     },
     "xorriso", fsISO},
    {"iso9660_hfsplus_hybrid",
     [](const TempDir& d) {
         const std::string path = d.file("hybrid.iso");
         WriteFileBytes(d.file("a.txt"), std::string("hello"));
         return RunProgram({"xorriso", "-no_rc", "-as", "mkisofs", "-quiet", "-hfsplus", "-o", path, d.file("a.txt")}) == 0
                    ? path
                    : std::string();
     },
     "xorriso", fsISO},
    {"hfsplus", [](const TempDir& d) { return BuiltHfs(d, "hfsplus.img", 0x482B, false); }, nullptr, fsHFS},
    {"hfsx", [](const TempDir& d) { return BuiltHfs(d, "hfsx.img", 0x4858, false); }, nullptr, fsHFS},
    {"hfsplus_in_wrapper", [](const TempDir& d) { return BuiltHfs(d, "wrapped.img", 0x482B, true); }, nullptr, fsHFS},
    // A plain HFS volume mounts too (for its allocation bitmap, with an empty root). hformat keeps its
    // current volume in $HOME.
    {"hfs_plain",
     [](const TempDir& d) {
         ScopedEnvironmentVariable home("HOME", d.path().c_str());
         return MadeImage(d, "plain.hfs", 1440 << 10, {"hformat", "-l", "PLAIN"});
     },
     "hformat", fsHFS},
};

class Automount : public ::testing::TestWithParam<MountRow> {};

}  // namespace

TEST_P(Automount, EachImageMountsAsItsOwnKind) {
    const MountRow& row = GetParam();
    TempDir dir;
    QV_REQUIRE_ROW_IMAGE(path, dir, row.make, row.tool);
    ScopedEngineKinds kinds;
    TImageDisk disk(path);
    TScanParams params(0);
    TRecoveryMounter mounter(&params);
    TFileSystemType type = fsNone;
    TVolume* volume = nullptr;
    mounter.automount(&disk, false, type, volume);
    EXPECT_EQ(type, row.expected) << FileSystemTypeName(type);
    delete volume;
}

INSTANTIATE_TEST_SUITE_P(Kinds, Automount, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });
