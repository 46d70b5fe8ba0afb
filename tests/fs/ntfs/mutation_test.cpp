// Seeded damaged copies of the real volumes (the shared sweep's damage: changed bytes, fields set to edge
// values, zeroed runs, in the first blocks or in the $MFT's records, folder index blocks and attribute lists):
// each is mounted, and every record of the first few hundred and of the fragmented file is read with its data,
// its folder index and its encrypted stream. Each copy must end (a watchdog ends the test process when one
// does not) without a sanitizer report. The engine's own sweep covers NTFS once automatic mounting tries it.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "fs/ntfs/attribute.h"
#include "fs/ntfs/attribute_list.h"
#include "fs/ntfs/index_root.h"
#include "tests/fs/ntfs/ntfs_image.h"
#include "tests/support/fs/mutation_sweep.h"

namespace {

// Ends the process when the work does not finish in time: a copy that hangs the reader is a fault, and a hung
// test would block the whole run.
class TWatchdog {
public:
    TWatchdog(std::chrono::seconds limit, std::string what) : what_(std::move(what)) {
        thread_ = std::thread([this, limit] {
            const auto deadline = std::chrono::steady_clock::now() + limit;
            while (!done_.load()) {
                if (std::chrono::steady_clock::now() > deadline) {
                    std::fprintf(stderr, "NTFS mutation sweep: %s did not end in time\n", what_.c_str());
                    std::abort();
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    ~TWatchdog() {
        done_ = true;
        thread_.join();
    }

private:
    std::string what_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// Reads at most limit bytes of the record's selected data.
void ReadSome(TFileRecord& record, uint32_t limit) {
    std::vector<uint8_t> chunk(65536);
    int64_t offset = 0;
    while (offset < limit) {
        uint32_t got = 0;
        const int64_t before = offset;
        if (!record.ReadData(offset, 65536, true, got, 65536, chunk.data()) || offset == before) break;
    }
}

void Exercise(std::vector<uint8_t> bytes, const std::vector<int64_t>& records, const std::string& scratch) {
    TNtfsImage image(bytes);
    if (!image.mount()) return;
    for (int64_t no : records) {
        try {
            auto r = image.record(no, 0x0B);
            ReadSome(*r, 1 << 20);
            for (const auto& [name, stream] : r->fStreams)
                if (r->SelectDataStream(name)) ReadSome(*r, 1 << 16);
            r->ReInitAllNonResidentAttr(false);
            r->ReInitAllNonResidentAttr(true);
            r->CheckDataClustersFree();
            r->SaveEncryptedTo(scratch);
        } catch (const std::exception&) {
            // A record that cannot be built is refused; what matters is that it ends.
        }
    }
}

struct NtfsSweepCase {
    const char* name;
    const char* image;
    uint32_t seeds;
};

class NtfsSweep : public testing::TestWithParam<NtfsSweepCase> {
protected:
    void SetUp() override { QV_REQUIRE_NTFS_FIXTURES(); }
};

// ntfs-names-frag.img: a folder whose index root, allocation extents and attribute list lie in four records.
INSTANTIATE_TEST_SUITE_P(Ntfs, NtfsSweep,
                         testing::Values(NtfsSweepCase{"main", "ntfs-main.img", 40},
                                         NtfsSweepCase{"k64", "ntfs-64k.img", 60},
                                         NtfsSweepCase{"names", "ntfs-names-frag.img", 40}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(NtfsSweep, DamagedCopiesEnd) {
    const std::vector<uint8_t>& pristine = NtfsImageBytes(GetParam().image);
    SweepImage sweep{GetParam().image, pristine, {{0, 512}}, 512};
    std::vector<int64_t> records;
    {
        TNtfsImage image(pristine);
        ASSERT_TRUE(image.mount());
        const uint32_t bpc = image.volume->bytesPerClus();
        const int64_t count = image.volume->MFT->dataObj->getDataSize() / 1024;
        for (int64_t no = 0; no < std::min<int64_t>(count, 450); ++no) records.push_back(no);
        const TManifestEntry frag = ManifestFile(NtfsManifest(GetParam().image), "frag.bin");
        if (frag.mft > 0)
            for (int64_t no = frag.mft; no < frag.mft + 10; ++no) records.push_back(no);
        // The records read, the folders' INDX blocks and attribute lists are the metadata to damage.
        for (int64_t no : records) {
            auto r = image.record(no, 0x0B);
            if (r->Ofs > 0) sweep.metadata.push_back({static_cast<uint64_t>(r->Ofs), 1024});
            if (r->fIndexRoot != nullptr && r->fIndexRoot->IndexAllocAttr != nullptr &&
                r->fIndexRoot->IndexAllocAttr->firstLCN > 0)
                sweep.metadata.push_back({static_cast<uint64_t>(r->fIndexRoot->IndexAllocAttr->firstLCN) * bpc,
                                          static_cast<uint64_t>(r->fIndexRoot->IndexAllocAttr->getAllocatedSize())});
            if (r->fAttrList && !r->fAttrList->isResident() && r->fAttrList->getFirstLCN() > 0)
                sweep.metadata.push_back({static_cast<uint64_t>(r->fAttrList->getFirstLCN()) * bpc, bpc});
        }
    }
    TempDir dir;
    SweepOptions options;
    for (uint32_t seed = 1; seed <= GetParam().seeds; ++seed) {
        DamagedCopy copy = MakeDamagedCopy(sweep, seed, options);
        SCOPED_TRACE(testing::Message() << "seed " << seed << ": " << copy.damage);
        TWatchdog watchdog(std::chrono::seconds(120), std::string(GetParam().image) + " seed " + std::to_string(seed));
        Exercise(std::move(copy.bytes), records, dir.file("saved"));
    }
}

}  // namespace
