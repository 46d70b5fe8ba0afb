// A whole-disk lost-file scan cancelled among unreadable blocks: the walk stops, and what the scan reads to list the
// volumes' files (the volumes in use mounted before the walk, every analyser's end after it) is read as in the scan
// that was not cancelled.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "disk/partition.h"
#include "engine/recovery.h"
#include "tests/support/fs/analyser_scan.h"
#include "tests/support/fs/file_set.h"
#include "tests/support/fs/fs_fixtures.h"
#include "tests/support/fs/whole_disk.h"
#include "tests/support/recording_listener.h"
#include "tests/support/test_env.h"

namespace {

// An unreadable area a fixture lists beside its image ("first last folder": disk sectors, and the folder it lies
// behind).
struct Area {
    int64_t first, last;
    std::string folder;
};

std::vector<Area> UnreadableAreas(const std::string& list) {
    std::vector<Area> areas;
    std::ifstream in(list);
    EXPECT_TRUE(in.good()) << list;
    for (Area a; in >> a.first >> a.last >> a.folder;) areas.push_back(a);
    return areas;
}

// The written files as the live files of each volume, ordered as LiveFilesByVolume orders them.
std::vector<OracleSet> WrittenByVolume(const std::map<int64_t, OracleSet>& written) {
    std::vector<OracleSet> out;
    for (const auto& [sector, files] : written) out.push_back(files);
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

// Disks of FAT16 volumes (a primary partition and two logical ones in an extended partition; two partitions of a
// GPT), scanned whole for lost files with the table read, and cancelled at the first progress event after the first
// failed read, before anything of the second volume was read:
// - with an unreadable area behind every folder, the first read that fails is the first volume's, while the volumes
//   in use are mounted: the walk does not start;
// - with one behind each volume's DCIM/100CAM alone (4.5 MiB in), the walk stops in the first volume, and the engine's
//   read cache is too small to hold what the mounts read of the others.
// Every picture is listed live with its bytes, as in the scan that is not cancelled, and as written.
TEST(FatCancelledScan, ACancelStopsTheWalkAndKeepsWhatWasFound) {
    const struct Row {
        const char* what;
        bool everyFolder;
    } rows[] = {{"an area behind every folder", true}, {"an area behind each DCIM/100CAM", false}};
    for (const char* image : {"cancel-mbr.img", "cancel-gpt.img"}) {
        QV_REQUIRE_FS_FIXTURE(path, "fat", image);
        const std::vector<uint8_t> bytes = ReadFileBytes(path);
        const std::vector<Area> areas = UnreadableAreas(path + ".unreadable");
        const std::vector<OracleSet> written = WrittenByVolume(ReadWrittenFiles(path + ".written"));
        ASSERT_GE(written.size(), 2u);
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(image) + ", " + row.what);
            std::vector<OracleSet> found[2];
            for (const bool cancel : {false, true}) {
                SCOPED_TRACE(cancel ? "cancelled" : "not cancelled");
                AnalyserScan scan(bytes, fsFAT);
                scan.types = LostFileScanTypes();
                for (const Area& a : areas)
                    if (row.everyFolder || a.folder == "DCIM/100CAM") scan.disk->failBlocks(a.first, a.last);
                scan.disk->scanPartitionTable();
                // Four lines of 256 KiB: the walk over the first volume passes more.
                for (auto& sizes : scan.rec.cacheSizes) sizes = {1048576, 262144};
                ASSERT_TRUE(scan.rec.setDisk(scan.disk.get()));
                ASSERT_EQ(scan.partitions().size(), written.size());
                scan.disk->resetCounters();
                RecordingListener listener;
                std::vector<TMemoryDisk::DeviceRead> beforeCancel;
                if (cancel)
                    listener.hook = [&](const RecordingListener::Call& call) {
                        if (call.event != "onProgress" || !listener.progressAnswer || scan.disk->calls().failedReads == 0)
                            return;
                        listener.progressAnswer = false;  // the user presses Cancel, and keeps it pressed
                        beforeCancel = scan.disk->readLog();
                    };
                scan.rec.listener = &listener;
                scan.run(scanLostFiles);

                if (cancel) {
                    ASSERT_FALSE(listener.progressAnswer) << "the scan was not cancelled";
                    const int64_t second = scan.partitions()[1]->getFirstBlock();
                    EXPECT_GE(scan.rec.scanStoppedAtOfs, 0);
                    EXPECT_LT(scan.rec.scanStoppedAtOfs, second * 512);
                    ASSERT_FALSE(beforeCancel.empty());
                    for (const TMemoryDisk::DeviceRead& r : beforeCancel) {
                        if (row.everyFolder) EXPECT_LT(r.startBlock + r.count, second) << "read at block " << r.startBlock;
                    }
                }
                found[cancel] = LiveFilesByVolume(scan);
            }
            EXPECT_EQ(found[false], written);
            EXPECT_EQ(found[true], found[false]);
        }
    }
}

// The MBR disk with an area behind every folder, cancelled as above while the volumes in use are mounted (the first
// volume's first line of the read cache holds its folders and the area behind DCIM); the cancel is let go of at the
// next ask and pressed again at the next failed read. The reads that mount the volumes and end the analysers are no
// longer read block by block: the drive is asked for each request once, so it fails no more than twice more; and
// what they read is still what lists the files: every picture is listed live with its bytes (the blocks of a
// structure read alone where its line of the cache cannot be).
TEST(FatCancelledScan, ASecondCancelStopsTheCarefulReadingOfTheEndSteps) {
    QV_REQUIRE_FS_FIXTURE(path, "fat", "cancel-mbr.img");
    AnalyserScan scan(ReadFileBytes(path), fsFAT);
    scan.types = LostFileScanTypes();
    for (const Area& a : UnreadableAreas(path + ".unreadable")) scan.disk->failBlocks(a.first, a.last);
    scan.disk->scanPartitionTable();
    RecordingListener listener;
    // 0: not cancelled; 1: cancelled; 2: let go; 3: cancelled again.
    int presses = 0;
    int failedAtLetGo = 0;
    int failedAtSecond = 0;
    listener.hook = [&](const RecordingListener::Call& call) {
        if (call.event != "onProgress") return;
        const int failed = scan.disk->calls().failedReads;
        if (presses == 0 && failed > 0) {
            presses = 1;
            listener.progressAnswer = false;
        } else if (presses == 1) {
            presses = 2;
            failedAtLetGo = failed;
            listener.progressAnswer = true;
        } else if (presses == 2 && failed > failedAtLetGo) {
            presses = 3;
            failedAtSecond = failed;
            listener.progressAnswer = false;
        }
    };
    scan.rec.listener = &listener;
    scan.run(scanLostFiles);

    ASSERT_EQ(presses, 3) << "no failed read after the cancel was let go of";
    EXPECT_LE(scan.disk->calls().failedReads - failedAtSecond, 2);
    EXPECT_EQ(LiveFilesByVolume(scan), WrittenByVolume(ReadWrittenFiles(path + ".written")));
}
