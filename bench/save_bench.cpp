// The save of carved files against a plain copy of the same files, measured in one run.
//
// Two images are written into a temporary folder: "small" holds the carving fixtures whose end the carver
// finds, repeated at 512-byte offsets until there are a few hundred files (the first argument, 300 by
// default); "large" holds JPEG files of 1 MiB each (a fixture grown with comment segments), as many as the
// second argument says (128 by default). For each image the program runs the engine's deleted-file scan
// through the facade the way the front end starts it, renames the found files as the front end does
// ("%.5d" and the extension), writes the same bytes once more as reference files into a folder of their own,
// and then, in turns, several rounds (the third argument, 3 by default):
//   - the save of every found file through the facade into a fresh folder: the save worker, with a listener
//     whose calls the main thread runs as soon as they come (as the program's event loop runs them);
//   - a plain copy of the reference files into a fresh folder of the same file system: open, read and write
//     in 128 KiB pieces, close, as a simple copying tool does;
//   - the system's cp of the reference folder.
// It prints the fastest of each, the save's speed against each copy (the aim: at least half of the plain
// copy), the scan's own time, and checks that every saved file holds the reference bytes.
//
// With "--log" as the last argument the program's log runs at its default level (INFO) into a file, as it does
// for a user; without, nothing is logged. Everything stays in the page cache (written just before), so the
// figures compare the code's own cost with copies that cost little more than the kernel's work.

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/deleted_file_scan.h"
#include "carving/raw_analyser.h"
#include "disk/image_disk.h"
#include "engine/engine_types.h"
#include "engine/params.h"
#include "engine/recovery.h"
#include "engine/recovery_events.h"
#include "engine/recovery_thread.h"
#include "engine/volume_item.h"
#include "foundation/file_unc.h"
#include "foundation/format.h"
#include "foundation/logger.h"
#include "foundation/os_environment.h"
#include "foundation/vector.h"
#include "fs/kinds.h"
#include "tests/support/manual_dispatcher.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int64_t kBlock = 512;
constexpr uint8_t kFiller = 0x5A;

double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

bool WriteAll(const std::string& path, const uint8_t* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return static_cast<bool>(out);
}

// The fixtures whose whole bytes the carver gives back (closed end, carved length = size), from the
// carving fixtures' list.
std::vector<std::vector<uint8_t>> ClosedFixtures(const std::string& sourceDir) {
    std::vector<std::vector<uint8_t>> out;
    std::ifstream manifest(sourceDir + "/tests/fixtures/carving/e2e/manifest.tsv");
    std::string line;
    std::getline(manifest, line);  // the header
    while (std::getline(manifest, line)) {
        std::vector<std::string> cells;
        size_t start = 0;
        for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
            cells.push_back(line.substr(start, tab - start));
        cells.push_back(line.substr(start));
        if (cells.size() < 7 || cells[5] != "closed" || cells[6] != cells[1]) continue;
        std::vector<uint8_t> bytes = ReadAll(sourceDir + "/tests/fixtures/carving/" + cells[0]);
        if (!bytes.empty() && std::to_string(bytes.size()) == cells[1]) out.push_back(std::move(bytes));
    }
    return out;
}

// A JPEG of about size bytes: the fixture with comment segments of a constant byte inserted behind its
// start-of-image marker.
std::vector<uint8_t> GrownJpeg(const std::vector<uint8_t>& jpeg, size_t size) {
    std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
    while (out.size() + jpeg.size() + 4 < size) {
        const size_t payload = std::min<size_t>(65533, size - out.size() - jpeg.size() - 4);
        const size_t length = payload + 2;
        out.insert(out.end(), {0xFF, 0xFE, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
        out.insert(out.end(), payload, 0xA5);
    }
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

// The files one after the other, each at a block boundary behind one block of filler.
std::vector<uint8_t> Image(const std::vector<std::vector<uint8_t>>& files) {
    std::vector<uint8_t> image(16 * kBlock, kFiller);
    for (const std::vector<uint8_t>& f : files) {
        image.insert(image.end(), f.begin(), f.end());
        const size_t padded = (image.size() + kBlock - 1) / kBlock * kBlock + kBlock;
        image.resize(padded, kFiller);
    }
    image.resize(image.size() + 8 * kBlock, kFiller);
    return image;
}

// What the front end's windows do with the save's events, minus the drawing: keep the status line, go on.
class Listener final : public IRecoveryEventListener {
public:
    bool onProgress(double) override { return true; }
    void onNotify(int32_t, const std::string&) override {}
    // The end event: the moment the front end learns that the save is done.
    void onRecoveryThreadFinished(TRecoveryThread*) override { ended = Clock::now(); }
    void onStatusLine(const std::string& text) override {
        statusLine = text;
        ++statusLines;
    }
    int32_t onQuestion(const std::string&) override { return 1; }
    void diskListChanged() override {}
    void onItemFound(TVolumeItem*) override {}
    void onTranslate(const std::string&, std::string&) override {}
    void onRecoveryInfoMsg(const std::string&, int32_t) override {}
    int32_t onRecoveryDiskFull(const std::string&, int64_t) override { return 1; }
    int32_t onScanPrepared(TRecoveryStatistic*) override { return 0; }

    std::string statusLine;
    uint64_t statusLines = 0;
    Clock::time_point ended;
};

struct Found {
    TVolumeItem* item;
    int64_t offset;
    int64_t size;
};

// The plain copy: every file opened, read and written in 128 KiB pieces, closed.
double PlainCopy(const std::vector<std::string>& names, const std::string& from, const std::string& to) {
    std::vector<uint8_t> buffer(128 * 1024);
    const auto start = Clock::now();
    for (const std::string& name : names) {
        const int in = ::open((from + "/" + name).c_str(), O_RDONLY);
        const int out = ::open((to + "/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0) return -1;
        for (ssize_t n; (n = ::read(in, buffer.data(), buffer.size())) > 0;)
            if (::write(out, buffer.data(), static_cast<size_t>(n)) != n) return -1;
        ::close(in);
        ::close(out);
    }
    return Seconds(start);
}

// The system's cp of the folder's contents.
double SystemCopy(const std::string& from, const std::string& to) {
    const std::string source = from + "/.";
    char* argv[] = {const_cast<char*>("cp"), const_cast<char*>("-r"), const_cast<char*>(source.c_str()),
                    const_cast<char*>(to.c_str()), nullptr};
    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "cp", nullptr, nullptr, argv, environ) != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    const double s = Seconds(start);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? s : -1;
}

void RemoveTree(const std::string& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
}

void Measure(const char* label, const std::vector<uint8_t>& imageBytes, const std::string& folder, int rounds) {
    ManualDispatcher dispatcher;
    Listener listener;
    const std::string imagePath = folder + "/" + label + ".img";
    if (!WriteAll(imagePath, imageBytes.data(), imageBytes.size())) {
        std::printf("cannot write %s\n", imagePath.c_str());
        return;
    }
    TImageDisk image(imagePath);
    TRecovery rec;
    rec.setDisk(&image);
    PrepareDeletedFileScan(rec);
    const auto scanStart = Clock::now();
    rec.doScan();
    const double scanSeconds = Seconds(scanStart);

    // The found files, renamed as the front end renames them, and their bytes as reference files.
    const std::string reference = folder + "/" + label + "-reference";
    fs::create_directories(reference);
    std::vector<TVolumeItem*> items = rec.getRootItem()->getItemList(false, true);
    TVector<TVolumeItem*> list(16);
    std::vector<std::string> names;
    std::vector<Found> found;
    int64_t bytes = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        TVolumeItem* item = items[i];
        item->name = Format("%.5d%s", {static_cast<int64_t>(i), ExtractFileExt(item->name)});
        list.push(item);
        names.push_back(item->name);
        const int64_t offset = item->getFirstDataBlock() * kBlock;
        const int64_t size = item->getSize();
        found.push_back({item, offset, size});
        bytes += size;
        WriteAll(reference + "/" + item->name, imageBytes.data() + offset, static_cast<size_t>(size));
    }

    rec.listener = &listener;
    double save = 1e30, plain = 1e30, cp = 1e30;
    int32_t errors = 0;
    bool same = true;
    for (int round = 0; round < rounds; ++round) {
        const std::string saved = folder + "/" + label + "-saved";
        const std::string copied = folder + "/" + label + "-copied";
        const std::string cpCopied = folder + "/" + label + "-cp";
        fs::create_directories(saved);
        fs::create_directories(copied);
        fs::create_directories(cpCopied);

        rec.savePath = saved + "/";
        const auto start = Clock::now();
        TRecoveryThread* worker = rec.startSave(&list);
        if (worker == nullptr || !dispatcher.pumpUntil([&] { return worker->finished(); }, 600000)) {
            std::printf("the save did not end\n");
            return;
        }
        save = std::min(save, std::chrono::duration<double>(listener.ended - start).count());
        errors += rec.saveParams->errorCount;
        if (round == 0)
            for (const Found& f : found) {
                const std::vector<uint8_t> file = ReadAll(saved + "/" + f.item->name);
                same = same && file.size() == static_cast<size_t>(f.size) &&
                       std::equal(file.begin(), file.end(), imageBytes.begin() + f.offset);
            }

        const double p = PlainCopy(names, reference, copied);
        if (p >= 0) plain = std::min(plain, p);
        const double c = SystemCopy(reference, cpCopied);
        if (c >= 0) cp = std::min(cp, c);
        RemoveTree(saved);
        RemoveTree(copied);
        RemoveTree(cpCopied);
    }
    const double mb = static_cast<double>(bytes) / 1e6;
    std::printf("%-5s %4zu files, %7.1f MB | scan %6.3f s | save %7.1f MB/s (%.3f s) | plain copy %7.1f MB/s (%.3f s) "
                "| cp %7.1f MB/s (%.3f s) | save/plain %.2f | save/cp %.2f | save errors %d | bytes %s\n",
                label, found.size(), mb, scanSeconds, mb / save, save, mb / plain, plain, mb / cp, cp, plain / save,
                cp / save, errors, same ? "identical" : "DIFFERENT");
    rec.waitForActiveRecoveryThread();
    rec.listener = nullptr;
    rec.setDisk(nullptr);
    RemoveTree(reference);
    ::unlink(imagePath.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    bool withLog = argc > 1 && std::strcmp(argv[argc - 1], "--log") == 0;
    if (withLog) --argc;
    const int smallFiles = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
    const int largeFiles = argc > 2 ? std::max(1, std::atoi(argv[2])) : 128;
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    char folderTemplate[] = "/tmp/qvsavebench-XXXXXX";
    const char* folderName = ::mkdtemp(folderTemplate);
    if (folderName == nullptr) return 1;
    const std::string folder = folderName;
    SetDataWritePathTemplate(dwptTempData, folder + "/temp/");
    SetDataWritePathTemplate(dwptSave, folder + "/save/");
    RegisterEngineKinds();

    std::unique_ptr<TLogger> logger;
    if (withLog) {
        logger = std::make_unique<TLogger>();
        logger->addSink(std::make_unique<TTextFileLogSink>(LL_INFO, false, false, folder + "/bench_log.txt"));
        logger->setLevel(LL_INFO);
        SetLogger(logger.get());
    }

    const std::vector<std::vector<uint8_t>> fixtures = ClosedFixtures(QV_SOURCE_DIR);
    if (fixtures.empty()) {
        std::printf("no carving fixtures found below %s\n", QV_SOURCE_DIR);
        return 1;
    }
    std::printf("save benchmark: best of %d rounds%s\n", rounds, withLog ? ", program log at INFO" : ", no log");

    std::vector<std::vector<uint8_t>> small;
    for (int i = 0; static_cast<int>(small.size()) < smallFiles; ++i) small.push_back(fixtures[i % fixtures.size()]);
    Measure("small", Image(small), folder, rounds);

    std::vector<uint8_t> jpeg = ReadAll(std::string(QV_SOURCE_DIR) + "/tests/fixtures/carving/jpeg/jfif.jpg");
    const std::vector<uint8_t> grown = GrownJpeg(jpeg, 1 << 20);
    Measure("large", Image(std::vector<std::vector<uint8_t>>(static_cast<size_t>(largeFiles), grown)), folder,
            rounds);

    if (withLog) {
        SetLogger(nullptr);
        logger.reset();
    }
    RemoveTree(folder);
    return 0;
}
