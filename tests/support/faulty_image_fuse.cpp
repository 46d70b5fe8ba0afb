// faulty_image_fuse: a failing drive for tests. It serves a disk image through FUSE as one read-only file,
// "disk.img", whose reads fail with EIO wherever they touch a chosen bad sector and wait wherever they touch a
// chosen slow sector; a loop device attached to that file is a drive with bad sectors. Reads are served with
// direct I/O, so the kernel never answers one from the file system's own cache: every read the drive gets
// reaches this program, and a retry of a bad sector fails again.
//
//     faulty_image_fuse --image card.img [--sector 512] [--bad FIRST:COUNT]... [--slow FIRST:COUNT:MS]...
//                       [--gone-at SECTOR[:ERRNO] [--gone-armed-by FILE]] MOUNTPOINT [FUSE options]
//
// Sectors are counted in --sector bytes. With --gone-at the card dies when it is first read at or behind the sector:
// that read and every read of disk.img after it fail, at once, with the errno value given (a number or EIO, ENODEV,
// ENXIO, ENOMEDIUM; EIO when none is given), as a card pulled from its reader or one that stopped answering does.
// With --gone-armed-by only the reads made while FILE exists count for that (so that whatever reads the device
// when it appears does not kill the card). A second file, "stats", reads as text:
// "reads R\nbytes B\nfailed F\nwaited_ms W\n" (read requests of disk.img served or failed so far, the bytes asked
// for, the requests that failed, the milliseconds spent waiting in slow sectors). Without
// "-f" the program goes into the background once mounted and ends when it is unmounted.

#define FUSE_USE_VERSION 31

#include <fuse3/fuse.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Area {
    uint64_t first;  // sectors
    uint64_t count;
    unsigned waitMs;  // slow areas
};

struct State {
    int image = -1;
    uint64_t size = 0;
    uint64_t sector = 512;
    std::vector<Area> bad;
    std::vector<Area> slow;
    std::atomic<uint64_t> reads{0};
    std::atomic<uint64_t> bytes{0};
    std::atomic<uint64_t> failed{0};
    std::atomic<uint64_t> waitedMs{0};
    int64_t goneAt = -1;  // sectors; -1: never
    int goneErrno = EIO;
    std::string goneArmedBy;
    std::atomic<bool> gone{false};
};

State state;

constexpr const char* kDisk = "/disk.img";
constexpr const char* kStats = "/stats";

std::string statsText() {
    char text[200];
    std::snprintf(text, sizeof text, "reads %llu\nbytes %llu\nfailed %llu\nwaited_ms %llu\n",
                  static_cast<unsigned long long>(state.reads.load()),
                  static_cast<unsigned long long>(state.bytes.load()),
                  static_cast<unsigned long long>(state.failed.load()),
                  static_cast<unsigned long long>(state.waitedMs.load()));
    return text;
}

// Whether the byte range [offset, offset + size) touches one of the areas.
const Area* touched(const std::vector<Area>& areas, uint64_t offset, uint64_t size) {
    if (size == 0) return nullptr;
    const uint64_t first = offset / state.sector;
    const uint64_t last = (offset + size - 1) / state.sector;
    for (const Area& a : areas)
        if (a.first <= last && first < a.first + a.count) return &a;
    return nullptr;
}

int onGetattr(const char* path, struct stat* st, struct fuse_file_info*) {
    std::memset(st, 0, sizeof *st);
    if (std::strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0555;
        st->st_nlink = 2;
        return 0;
    }
    if (std::strcmp(path, kDisk) == 0) {
        st->st_mode = S_IFREG | 0444;
        st->st_nlink = 1;
        st->st_size = static_cast<off_t>(state.size);
        return 0;
    }
    if (std::strcmp(path, kStats) == 0) {
        st->st_mode = S_IFREG | 0444;
        st->st_nlink = 1;
        st->st_size = 4096;  // read with direct I/O: the size only bounds the reads
        return 0;
    }
    return -ENOENT;
}

int onReaddir(const char* path, void* buf, fuse_fill_dir_t fill, off_t, struct fuse_file_info*,
              enum fuse_readdir_flags) {
    if (std::strcmp(path, "/") != 0) return -ENOENT;
    fill(buf, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buf, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buf, kDisk + 1, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buf, kStats + 1, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    return 0;
}

int onOpen(const char* path, struct fuse_file_info* fi) {
    if (std::strcmp(path, kDisk) != 0 && std::strcmp(path, kStats) != 0) return -ENOENT;
    if ((fi->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
    fi->direct_io = 1;
    fi->keep_cache = 0;
    return 0;
}

int onRead(const char* path, char* buf, size_t size, off_t offset, struct fuse_file_info*) {
    if (std::strcmp(path, kStats) == 0) {
        const std::string text = statsText();
        if (static_cast<uint64_t>(offset) >= text.size()) return 0;
        const size_t n = std::min(size, text.size() - static_cast<size_t>(offset));
        std::memcpy(buf, text.data() + offset, n);
        return static_cast<int>(n);
    }
    if (std::strcmp(path, kDisk) != 0) return -ENOENT;
    const uint64_t from = static_cast<uint64_t>(offset);
    if (from >= state.size) return 0;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(size, state.size - from));
    state.reads.fetch_add(1);
    state.bytes.fetch_add(n);
    if (state.goneAt >= 0 && (from + n - 1) / state.sector >= static_cast<uint64_t>(state.goneAt) &&
        (state.goneArmedBy.empty() || ::access(state.goneArmedBy.c_str(), F_OK) == 0))
        state.gone = true;
    if (state.gone) {
        state.failed.fetch_add(1);
        return -state.goneErrno;
    }
    if (const Area* slow = touched(state.slow, from, n)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(slow->waitMs));
        state.waitedMs.fetch_add(slow->waitMs);
    }
    if (touched(state.bad, from, n) != nullptr) {
        state.failed.fetch_add(1);
        return -EIO;
    }
    size_t done = 0;
    while (done < n) {
        const ssize_t got = ::pread(state.image, buf + done, n - done, static_cast<off_t>(from + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return got < 0 ? -errno : static_cast<int>(done);
        done += static_cast<size_t>(got);
    }
    return static_cast<int>(done);
}

bool parseArea(const char* text, bool withWait, Area& area) {
    unsigned long long first = 0, count = 0;
    unsigned waitMs = 0;
    int used = 0;
    if (withWait) {
        if (std::sscanf(text, "%llu:%llu:%u%n", &first, &count, &waitMs, &used) != 3) return false;
    } else if (std::sscanf(text, "%llu:%llu%n", &first, &count, &used) != 2) {
        return false;
    }
    if (text[used] != '\0' || count == 0) return false;
    area = {first, count, waitMs};
    return true;
}

// "EIO", "ENOMEDIUM", ... or a number; 0 for anything else.
int parseErrno(const char* text) {
    static const struct {
        const char* name;
        int value;
    } names[] = {{"EIO", EIO}, {"ENODEV", ENODEV}, {"ENXIO", ENXIO}, {"ENOMEDIUM", ENOMEDIUM}};
    for (const auto& n : names)
        if (std::strcmp(text, n.name) == 0) return n.value;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    return end != text && *end == '\0' && value > 0 && value < 4096 ? static_cast<int>(value) : 0;
}

int usage(const char* why) {
    std::fprintf(stderr,
                 "faulty_image_fuse: %s\nusage: faulty_image_fuse --image FILE [--sector N] [--bad FIRST:COUNT]... "
                 "[--slow FIRST:COUNT:MS]... [--gone-at SECTOR[:ERRNO] [--gone-armed-by FILE]] MOUNTPOINT [FUSE options]\n",
                 why);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string image;
    std::vector<char*> fuseArgs = {argv[0]};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--image" && hasValue) {
            image = argv[++i];
        } else if (arg == "--sector" && hasValue) {
            state.sector = std::strtoull(argv[++i], nullptr, 10);
            if (state.sector == 0) return usage("the sector size must not be 0");
        } else if (arg == "--gone-at" && hasValue) {
            const std::string value = argv[++i];
            const size_t colon = value.find(':');
            state.goneAt = std::strtoll(value.substr(0, colon).c_str(), nullptr, 10);
            if (colon != std::string::npos) state.goneErrno = parseErrno(value.c_str() + colon + 1);
            if (state.goneAt < 0 || state.goneErrno == 0) return usage("bad --gone-at");
        } else if (arg == "--gone-armed-by" && hasValue) {
            state.goneArmedBy = argv[++i];
        } else if ((arg == "--bad" || arg == "--slow") && hasValue) {
            Area area{};
            if (!parseArea(argv[++i], arg == "--slow", area)) return usage("bad area");
            (arg == "--bad" ? state.bad : state.slow).push_back(area);
        } else {
            fuseArgs.push_back(argv[i]);
        }
    }
    if (image.empty()) return usage("no image");
    state.image = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (state.image < 0 || ::fstat(state.image, &st) != 0) return usage("the image cannot be opened");
    state.size = static_cast<uint64_t>(st.st_size);

    struct fuse_operations ops = {};
    ops.getattr = onGetattr;
    ops.readdir = onReaddir;
    ops.open = onOpen;
    ops.read = onRead;
    fuseArgs.push_back(nullptr);
    return fuse_main(static_cast<int>(fuseArgs.size()) - 1, fuseArgs.data(), &ops, nullptr);
}
