/*
 * Builds card images from carving fixtures, opens them as media owned by the test, starts the
 * photo recovery through the start screen's handlers, and lists what a run folder holds once
 * recovery has run.
 */
#include "tests/frontend/main_form_fixture.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "frontend/forms/menu_form.h"
#include "frontend/session_folders.h"

std::string MainFormTest::makeCard(const std::string& name, const std::vector<std::string>& fixtures,
                                   uint64_t minSize) {
    constexpr size_t kBlock = 512;
    TestImage image(16 * kBlock, RoadImage::kFiller);
    for (const std::string& fixture : fixtures) {
        const std::vector<uint8_t> bytes = ReadCarvingFixture(fixture);
        // Rounds the current end up to a 512-byte boundary and skips one more block: with the
        // image at 8192 bytes the first fixture lands at 8192+512 = 8704.
        const size_t at = (image.size() + kBlock - 1) / kBlock * kBlock + kBlock;
        image.put(at, bytes);
    }
    image.pad(kBlock, image.size() + 8 * kBlock);
    const std::string path = folder.file(name);
    WriteFileBytes(path, image.bytes());
    // truncate only grows the file here; a minSize at or below the built size leaves it as
    // written.
    if (minSize > image.size()) {
        EXPECT_EQ(truncate(path.c_str(), static_cast<off_t>(minSize)), 0);
    }
    return path;
}

TDisk* MainFormTest::openCard(const std::string& path) {
    // The disk stays owned by cards, so the pointer handed back lives until the test ends.
    cards.push_back(std::make_unique<TImageDisk>(path));
    return cards.back().get();
}

void MainFormTest::recoverPhotos(TDisk* medium) {
    MenuForm->BitBtnRecoverPhotosClick();
    MenuForm->startAction(medium);
}

std::vector<std::string> MainFormTest::savedNames(int run) const {
    std::vector<std::string> names;
    // The error_code overload keeps a missing run folder from throwing; the list is then empty.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(runFolder(run), error))
        if (entry.path().filename() != kSessionMark) names.push_back(entry.path().filename().string());
    // Sorted because directory order is unspecified.
    std::sort(names.begin(), names.end());
    return names;
}
