// Cards reformatted and used again: the entries of the old volume are read through the geometry they were written
// with, or not at all. Files are compared with the bytes the fixture script wrote (IMAGE.written: path, size and
// SHA-256 of every file of both volumes).

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "engine/volume_item.h"
#include "fs/exfat/exfat_volume.h"
#include "tests/fs/exfat/exfat_test_support.h"
#include "tests/support/fs/item_lookup.h"
#include "tests/support/sha256.h"
#include "tests/support/test_env.h"

namespace {

struct WrittenFile {
    int64_t size = 0;
    std::string sha256;
};

// The files the script wrote to the image, by name (the names differ in the last part of their paths).
std::map<std::string, WrittenFile> WrittenFiles(const std::string& image) {
    std::map<std::string, WrittenFile> files;
    std::ifstream in(image + ".written");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string path;
        WrittenFile f;
        if (!(fields >> path >> f.size >> f.sha256)) continue;
        files[path.substr(path.rfind('/') + 1)] = f;
    }
    return files;
}

}  // namespace

// The old card's folder SUB and file DATA.BIN on a volume with the old card's geometry: they list and read while
// the geometry counts as known; once it does not, the folder lists nothing from its clusters, the file reads
// nothing and names no data block, whatever the volume's fields say.
TEST(ExFATReformattedCard, AVolumeOfUnknownGeometryReadsNothingThroughItsClusters) {
    QV_REQUIRE_FS_FIXTURE(path, kExFATFixtures, "exfat-reformat.img");
    const auto written = WrittenFiles(path);
    for (bool known : {true, false}) {
        SCOPED_TRACE(known ? "geometry known" : "geometry not known");
        ExFATImage card(ReadFileBytes(path));
        TExFATSuperBlock& sb = *card.volume->superBlock;
        ASSERT_TRUE(sb.setClusterSize(32768));
        sb.clusterBlockStart = (2 << 20) / 512;
        sb.clusterCount = (64 << 20) / 32768;
        sb.fatCount = 0;
        card.volume->geometryKnown = known;
        TExFATVolumeItem sub("SUB", true, 32768, 40, card.volume.get());
        TExFATVolumeItem data("DATA.BIN", false, 100000, 41, card.volume.get());
        sub.flags |= TVolumeItem::EXFAT_CONTIGUOUS;
        data.flags |= TVolumeItem::EXFAT_CONTIGUOUS;
        sub.addChildren(0);
        const std::string bytes = ReadItemData(&data);
        if (known) {
            ASSERT_EQ(sub.getChildCount(true), 1);
            EXPECT_EQ(sub.getChild(0, true)->name, "S.BIN");
            EXPECT_EQ(Sha256Hex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), written.at("DATA.BIN").sha256);
            EXPECT_GT(data.getFirstDataBlock(), 0);
        } else {
            EXPECT_EQ(sub.getChildCount(true), 0);
            EXPECT_TRUE(bytes.empty());
            uint8_t buffer[512];
            EXPECT_EQ(data.readFileAt(buffer, sizeof buffer, 0), 0);
            EXPECT_EQ(data.getFirstDataBlock(), 0);
        }
    }
}
