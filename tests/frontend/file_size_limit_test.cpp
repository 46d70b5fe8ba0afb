// A file-size limit on the running program (`prlimit --fsize`): quvex started through its own start-up in a
// process of its own (tests/frontend/limit_run), a backup and a recovery whose files reach the limit.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "foundation/file_unc.h"
#include "frontend/qt/dialog_service.h"
#include "platform/process.h"
#include "tests/frontend/program_files.h"
#include "tests/support/program_folder.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;

constexpr int64_t MiB = 1 << 20;

std::vector<uint8_t> patternBytes(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(1 + i % 251 + i / 4096);
    return bytes;
}

// A photo of noise, as large as a camera's: its JPEG is several MiB.
std::vector<uint8_t> largePhoto() {
    QImage image(1400, 1200, QImage::Format_RGB32);
    std::mt19937 random(7);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, random() & 0xFFFFFF);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 100);
    return {bytes.begin(), bytes.end()};
}

struct Box {
    int type = -1;
    std::string text;
};

// The records "box <type>\n<text>\n--\n" of the program's output.
std::vector<Box> boxesOf(const std::string& output) {
    std::vector<Box> boxes;
    size_t at = 0;
    while ((at = output.find("box ", at)) != std::string::npos) {
        const size_t line = output.find('\n', at);
        const size_t end = output.find("\n--\n", line);
        if (line == std::string::npos || end == std::string::npos) break;
        boxes.push_back({std::atoi(output.c_str() + at + 4), output.substr(line + 1, end - line - 1)});
        at = end + 4;
    }
    return boxes;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

}  // namespace

// Under a limit of 2 MiB per file, with SIGXFSZ at its default when the program starts: the backup of a 3 MiB
// medium ends in the box of a file too large (the image keeps the medium's first 2 MiB), and the recovery of
// a card whose photo is larger than the limit ends in its box with the photo saved up to the limit and named
// as not saved whole; the log names both writes that failed, and the program ends by itself.
TEST(FileSizeLimit, ABackupAndASavePastTheLimitEndInTheirBoxesAndKeepWhatWasWritten) {
    ScopedProgramFolder folder;
    ScopedEnglishTexts english{folder};
    ScopedPathTemplates templates;
    // The program's settings: every folder it writes to inside its folder, and English chosen at an earlier
    // start.
    ConfigureWithDataFolders(folder, {});
    FreeConfig();
    WriteIniFile(folder.file("data/dwptUserConfig/quvex.ini"), {"[lang]", "locale=en"}, true);

    constexpr int64_t kLimit = 2 * MiB;
    const std::vector<uint8_t> medium = patternBytes(3 * MiB);
    WriteFileBytes(folder.file("medium.img"), medium);
    const std::vector<uint8_t> photo = largePhoto();
    ASSERT_GT(static_cast<int64_t>(photo.size()), kLimit + 64 * 1024);
    std::vector<uint8_t> card(16 * 512, 0);
    card.insert(card.end(), photo.begin(), photo.end());
    card.resize((card.size() + 511) / 512 * 512 + 64 * 1024, 0);
    WriteFileBytes(folder.file("card.img"), card);
    fs::create_directories(folder.file("backups"));
    fs::create_directories(folder.file("runtime"));
    fs::permissions(folder.file("runtime"), fs::perms::owner_all, fs::perm_options::replace);
    const std::string backup = folder.file("backups/medium-backup.img");

    TCapturedOutput run;
    std::string error;
    ASSERT_TRUE(CaptureProcessOutput(
        {"env", "QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + folder.file("runtime"),
         "HOME=" + folder.file("home"), QV_LIMIT_RUN_PROGRAM, folder.path(), std::to_string(kLimit),
         folder.file("medium.img"), backup, folder.file("card.img")},
        {600000, 16 * MiB}, run, error))
        << error;
    ASSERT_FALSE(run.timedOut);
    // 128 + SIGXFSZ: the limit ended the program.
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    const std::vector<Box> boxes = boxesOf(run.output);
    ASSERT_EQ(boxes.size(), 2u) << run.output;

    // The backup: its box, and the image up to the limit.
    EXPECT_EQ(boxes[0].type, static_cast<int>(TMsgDlgType::Error));
    EXPECT_EQ(boxes[0].text.rfind("The file system of the folder", 0), 0u) << boxes[0].text;
    const std::string held = std::to_string(kLimit / 512) + " of its " + std::to_string(medium.size() / 512) +
                             " sectors (" + std::to_string(kLimit) + " of " + std::to_string(medium.size()) +
                             " bytes)";
    for (const std::string& part : {folder.file("backups/"), "\"" + backup + "\"", held})
        EXPECT_TRUE(contains(boxes[0].text, part)) << part << " is not in\n" << boxes[0].text;
    EXPECT_EQ(ReadFileBytes(backup), std::vector<uint8_t>(medium.begin(), medium.begin() + kLimit));

    // The recovery: its box names the photo as not saved whole, which holds it up to the limit.
    const std::string saved = folder.file("data/dwptSessionData/Recovered/0/00000.jpg");
    EXPECT_EQ(boxes[1].type, static_cast<int>(TMsgDlgType::Error));
    EXPECT_TRUE(contains(boxes[1].text, "not saved whole (1): " + saved + " (written short"))
        << boxes[1].text;
    EXPECT_EQ(ReadFileBytes(saved), std::vector<uint8_t>(photo.begin(), photo.begin() + kLimit));

    // The log names both failed writes.
    const std::string log = ReadFileText(folder.file("quvex_log.txt"));
    EXPECT_TRUE(contains(
        log, "Error writing " + std::to_string(medium.size()) + " bytes to image file at position 0."))
        << log;
    EXPECT_TRUE(contains(log, std::string("The system says: ") + std::strerror(EFBIG))) << log;
    EXPECT_TRUE(contains(
        log, "Write error occured saving file " + saved + ". Ofs=0/" + std::to_string(photo.size()) +
                 ". bytesRead=" + std::to_string(photo.size()) + ", byteswritten=" + std::to_string(kLimit)))
        << log;
}
