// faulty_image_fuse: a failing drive for tests. It serves a disk image through FUSE as one read-only file,
// "disk.img", whose reads fail with EIO wherever they touch a chosen bad sector and wait wherever they touch a
// chosen slow sector; a loop device attached to that file is a drive with bad sectors. Reads are served with
// direct I/O, so the kernel never answers one from the file system's own cache: every read the drive gets
// reaches this program, and a retry of a bad sector fails again.
//
//     faulty_image_fuse --image card.img [--sector 512] [--bad FIRST:COUNT]... [--slow FIRST:COUNT:MS[-MS]]...
//                       [--seed N] [--flaky FIRST:COUNT:PERCENT]... [--alternate FIRST:COUNT]...
//                       [--fail-asks SECTOR:ASK[,ASK]...]...
//                       [--gone-at SECTOR[:ERRNO] [--gone-armed-by FILE]]
//                       [--away FROM_MS:FOR_MS[:PERIOD_MS] --away-armed-by FILE [--away-from-sector SECTOR]]
//                       [--away-reads FROM:FOR[:PERIOD] --away-armed-by FILE]
//                       [--hang-armed-by FILE [--hang-at SECTOR]] [--refuse-direct] MOUNTPOINT [FUSE options]
//
// A flaky card fails reads now and then, and a sector that read once may fail the next time. Its failures are keyed
// on (seed, sector, how often that sector was asked: the reads so far that touched it, this one included), so that a
// card fails the same reads whatever order they come in (the kernel and a program's own read-ahead read beside the
// reader): a read that touches a --flaky area fails with a chance of PERCENT, drawn for the first sector of the area it
// touches; one that touches an --alternate area fails on the 1st, 3rd, 5th, ... ask of that sector; one that touches
// the sector of --fail-asks fails on the asks named (1 is the first). A slow area whose wait is a range waits a time
// in it drawn the same way.
//
// Sectors are counted in --sector bytes. With --gone-at the card dies when it is first read at or behind the sector:
// that read and every read of disk.img after it fail, at once, with the errno value given (a number or EIO, ENODEV,
// ENXIO, ENOMEDIUM; EIO when none is given), as a card pulled from its reader or one that stopped answering does.
// With --gone-armed-by only the reads made while FILE exists count for that (so that whatever reads the device
// when it appears does not kill the card). With --away every read of disk.img fails (EIO) for FOR_MS milliseconds from
// FROM_MS after the first read made while the --away-armed-by FILE exists (with --away-from-sector, the first such read
// that reaches the sector or one behind it), and again every PERIOD_MS (0 or none: once), as a card whose contact
// bounces as it goes in, or again and again. With --away-reads the same is counted in reads of disk.img made while FILE
// exists (the first is read 0): reads FROM to FROM + FOR - 1 fail, and again every PERIOD reads, however long the
// reads take. A second file, "stats", reads as text:
// "reads R\nbytes B\nfailed F\nwaited_ms W\n" (read requests of disk.img served or failed so far, the bytes asked
// for, the requests that failed, the milliseconds spent waiting in slow sectors), and "held H\n" (the requests that
// wait now, below). A third, "failures", lists every
// read that failed, "FIRST COUNT" in sectors, one a line, in the order they failed. Without "-f" the program goes into
// the background once mounted and ends when it is unmounted.
//
// With --hang-armed-by the card hangs while FILE exists, as one served by a program that stopped answering: every
// request of disk.img (a look at it, an open, a read) and every look at another name (a file to be made there) waits
// until FILE is gone, at most kMaxHoldMs, so that a test that died leaves no request waiting for long; the kernel
// keeps no look's answer then, so that each one asks. The folder and the other two files answer all the while. With
// --hang-at the program makes FILE itself at the first read of disk.img that reaches SECTOR or one behind it, which
// waits then as every request after it does. With --refuse-direct an open of disk.img for reads around the page cache
// (O_DIRECT) fails with EINVAL, as on a file system that does not take such reads.

#define FUSE_USE_VERSION 31

#include <fuse3/fuse.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Area {
    uint64_t first;  // sectors
    uint64_t count;
    unsigned waitMs;  // slow areas: the wait, or the shortest of a range
    unsigned waitToMs = 0;  // the longest wait of a range (0: no range)
    unsigned percent = 0;  // flaky areas
};

struct FailAsks {
    uint64_t sector;
    std::set<uint32_t> asks;
};

struct State {
    int image = -1;
    uint64_t size = 0;
    uint64_t sector = 512;
    std::vector<Area> bad;
    std::vector<Area> slow;
    std::vector<Area> flaky;
    std::vector<Area> alternate;
    std::vector<FailAsks> failAsks;
    uint64_t seed = 1;
    // How often each sector was asked, and the failed reads; under the lock (reads come in on several threads).
    std::mutex lock;
    std::vector<uint32_t> asks;
    std::string failures;
    std::atomic<uint64_t> reads{0};
    std::atomic<uint64_t> bytes{0};
    std::atomic<uint64_t> failed{0};
    std::atomic<uint64_t> waitedMs{0};
    int64_t goneAt = -1;  // sectors; -1: never
    int goneErrno = EIO;
    std::string goneArmedBy;
    std::atomic<bool> gone{false};
    int64_t awayFromMs = -1;  // -1: never away
    int64_t awayForMs = 0;
    int64_t awayPeriodMs = 0;
    std::string awayArmedBy;
    int64_t awayFromSector = -1;  // -1: any read starts the clock
    std::atomic<int64_t> awayOrigin{-1};  // steady-clock milliseconds of the first armed read
    int64_t awayFromRead = -1;  // -1: away by the clock, or never
    int64_t awayForReads = 0;
    int64_t awayPeriodReads = 0;
    std::atomic<int64_t> armedReads{0};  // reads made while armed, for --away-reads
    std::string hangArmedBy;
    int64_t hangAt = -1;  // sectors; -1: only the test makes the file
    std::atomic<bool> hangMade{false};
    std::atomic<uint64_t> held{0};  // requests waiting while the card hangs
    bool refuseDirect = false;
};

// The longest a request waits while the card hangs.
constexpr int64_t kMaxHoldMs = 120000;

State state;

constexpr const char* kDisk = "/disk.img";
constexpr const char* kStats = "/stats";
constexpr const char* kFailures = "/failures";

// A number drawn from the key (seed, sector, ask): the same for the same key (splitmix64 over the three).
uint64_t draw(uint64_t sector, uint32_t ask) {
    uint64_t x = state.seed * 0x9E3779B97F4A7C15ull ^ (sector + 1) * 0xBF58476D1CE4E5B9ull ^ (uint64_t{ask} << 40);
    for (int i = 0; i < 2; ++i) {
        x += 0x9E3779B97F4A7C15ull;
        x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
        x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
        x ^= x >> 31;
    }
    return x;
}

// Whether the card is away now (--away), for a read of n bytes at from.
bool away(uint64_t from, size_t n) {
    if (state.awayFromRead >= 0) {
        if (::access(state.awayArmedBy.c_str(), F_OK) != 0) return false;
        int64_t t = state.armedReads.fetch_add(1) - state.awayFromRead;
        if (t < 0) return false;
        if (state.awayPeriodReads > 0) t %= state.awayPeriodReads;
        return t < state.awayForReads;
    }
    if (state.awayFromMs < 0) return false;
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch()).count();
    int64_t origin = state.awayOrigin.load();
    if (origin < 0) {
        if (::access(state.awayArmedBy.c_str(), F_OK) != 0) return false;
        if (state.awayFromSector >= 0 && (from + n - 1) / state.sector < static_cast<uint64_t>(state.awayFromSector))
            return false;
        state.awayOrigin.compare_exchange_strong(origin, now);
        origin = state.awayOrigin.load();
    }
    int64_t t = now - origin - state.awayFromMs;
    if (t < 0) return false;
    if (state.awayPeriodMs > 0) t %= state.awayPeriodMs;
    return t < state.awayForMs;
}

std::string statsText() {
    char text[240];
    std::snprintf(text, sizeof text, "reads %llu\nbytes %llu\nfailed %llu\nwaited_ms %llu\nheld %llu\n",
                  static_cast<unsigned long long>(state.reads.load()),
                  static_cast<unsigned long long>(state.bytes.load()),
                  static_cast<unsigned long long>(state.failed.load()),
                  static_cast<unsigned long long>(state.waitedMs.load()),
                  static_cast<unsigned long long>(state.held.load()));
    return text;
}

// A request made while the card hangs waits until it answers again (--hang-armed-by).
void holdWhileHung() {
    const auto hung = [] { return ::access(state.hangArmedBy.c_str(), F_OK) == 0; };
    if (state.hangArmedBy.empty() || !hung()) return;
    state.held.fetch_add(1);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kMaxHoldMs);
    while (hung() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    state.held.fetch_sub(1);
}

void* onInit(struct fuse_conn_info*, struct fuse_config* config) {
    if (!state.hangArmedBy.empty()) {
        config->attr_timeout = 0;
        config->entry_timeout = 0;
        config->negative_timeout = 0;
    }
    return nullptr;
}

// Whether the byte range [offset, offset + size) touches one of the areas; firstTouched is then the first sector of
// the area it touches.
const Area* touched(const std::vector<Area>& areas, uint64_t offset, uint64_t size, uint64_t* firstTouched = nullptr) {
    if (size == 0) return nullptr;
    const uint64_t first = offset / state.sector;
    const uint64_t last = (offset + size - 1) / state.sector;
    for (const Area& a : areas)
        if (a.first <= last && first < a.first + a.count) {
            if (firstTouched != nullptr) *firstTouched = std::max(first, a.first);
            return &a;
        }
    return nullptr;
}

// Counts the asks of the sectors of a read and tells whether a keyed failure fails it; the wait of a slow area it
// touches, in ms.
bool keyedFailure(uint64_t offset, uint64_t size, unsigned& waitMs) {
    const uint64_t first = offset / state.sector;
    const uint64_t last = (offset + size - 1) / state.sector;
    std::lock_guard<std::mutex> guard(state.lock);
    for (uint64_t s = first; s <= last && s < state.asks.size(); ++s) ++state.asks[s];
    const auto asksOf = [](uint64_t s) { return s < state.asks.size() ? state.asks[s] : 1u; };
    uint64_t at = 0;
    if (const Area* slow = touched(state.slow, offset, size, &at)) {
        waitMs = slow->waitMs;
        if (slow->waitToMs > slow->waitMs)
            waitMs += static_cast<unsigned>(draw(at ^ 0x5109, asksOf(at)) % (slow->waitToMs - slow->waitMs + 1));
    }
    bool fails = false;
    if (const Area* flaky = touched(state.flaky, offset, size, &at))
        fails = draw(at, asksOf(at)) % 100 < flaky->percent;
    if (touched(state.alternate, offset, size, &at) != nullptr && asksOf(at) % 2 == 1) fails = true;
    for (const FailAsks& f : state.failAsks)
        if (f.sector >= first && f.sector <= last && f.asks.contains(asksOf(f.sector))) fails = true;
    return fails;
}

void noteFailure(uint64_t offset, uint64_t size) {
    const uint64_t first = offset / state.sector;
    const uint64_t count = (offset + size - 1) / state.sector - first + 1;
    std::lock_guard<std::mutex> guard(state.lock);
    state.failures += std::to_string(first) + " " + std::to_string(count) + "\n";
}

int onGetattr(const char* path, struct stat* st, struct fuse_file_info*) {
    std::memset(st, 0, sizeof *st);
    if (std::strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0555;
        st->st_nlink = 2;
        return 0;
    }
    if (std::strcmp(path, kStats) != 0 && std::strcmp(path, kFailures) != 0) holdWhileHung();
    if (std::strcmp(path, kDisk) == 0) {
        st->st_mode = S_IFREG | 0444;
        st->st_nlink = 1;
        st->st_size = static_cast<off_t>(state.size);
        return 0;
    }
    if (std::strcmp(path, kStats) == 0 || std::strcmp(path, kFailures) == 0) {
        st->st_mode = S_IFREG | 0444;
        st->st_nlink = 1;
        st->st_size = std::strcmp(path, kStats) == 0 ? 4096 : 1 << 30;  // read with direct I/O: the size only bounds the reads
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
    fill(buf, kFailures + 1, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    return 0;
}

int onOpen(const char* path, struct fuse_file_info* fi) {
    if (std::strcmp(path, kDisk) != 0 && std::strcmp(path, kStats) != 0 && std::strcmp(path, kFailures) != 0)
        return -ENOENT;
    if ((fi->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
    if (std::strcmp(path, kDisk) == 0) holdWhileHung();
    if (state.refuseDirect && (fi->flags & O_DIRECT) != 0) return -EINVAL;
    fi->direct_io = 1;
    fi->keep_cache = 0;
    return 0;
}

int onRead(const char* path, char* buf, size_t size, off_t offset, struct fuse_file_info*) {
    if (std::strcmp(path, kStats) == 0 || std::strcmp(path, kFailures) == 0) {
        std::string text;
        if (std::strcmp(path, kStats) == 0) {
            text = statsText();
        } else {
            std::lock_guard<std::mutex> guard(state.lock);
            text = state.failures;
        }
        if (static_cast<uint64_t>(offset) >= text.size()) return 0;
        const size_t n = std::min(size, text.size() - static_cast<size_t>(offset));
        std::memcpy(buf, text.data() + offset, n);
        return static_cast<int>(n);
    }
    if (std::strcmp(path, kDisk) != 0) return -ENOENT;
    const uint64_t from = static_cast<uint64_t>(offset);
    if (state.hangAt >= 0 && size > 0 && (from + size - 1) / state.sector >= static_cast<uint64_t>(state.hangAt) &&
        !state.hangMade.exchange(true)) {
        if (FILE* made = std::fopen(state.hangArmedBy.c_str(), "w")) std::fclose(made);
    }
    holdWhileHung();
    if (from >= state.size) return 0;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(size, state.size - from));
    state.reads.fetch_add(1);
    state.bytes.fetch_add(n);
    if (state.goneAt >= 0 && (from + n - 1) / state.sector >= static_cast<uint64_t>(state.goneAt) &&
        (state.goneArmedBy.empty() || ::access(state.goneArmedBy.c_str(), F_OK) == 0))
        state.gone = true;
    if (state.gone) {
        state.failed.fetch_add(1);
        noteFailure(from, n);
        return -state.goneErrno;
    }
    if (away(from, n)) {
        state.failed.fetch_add(1);
        noteFailure(from, n);
        return -EIO;
    }
    unsigned waitMs = 0;
    const bool keyed = keyedFailure(from, n, waitMs);
    if (waitMs > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
        state.waitedMs.fetch_add(waitMs);
    }
    if (keyed || touched(state.bad, from, n) != nullptr) {
        state.failed.fetch_add(1);
        noteFailure(from, n);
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

// FIRST:COUNT, and with a third field :N (a wait, or a chance in percent), or for a wait :N-M (a range).
bool parseArea(const char* text, bool withNumber, Area& area, bool range = false) {
    unsigned long long first = 0, count = 0;
    unsigned number = 0, to = 0;
    int used = 0;
    if (withNumber) {
        if (std::sscanf(text, "%llu:%llu:%u%n", &first, &count, &number, &used) != 3) return false;
        if (range && text[used] == '-') {
            int more = 0;
            if (std::sscanf(text + used + 1, "%u%n", &to, &more) != 1 || to < number) return false;
            used += 1 + more;
        }
    } else if (std::sscanf(text, "%llu:%llu%n", &first, &count, &used) != 2) {
        return false;
    }
    if (text[used] != '\0' || count == 0) return false;
    area = {first, count, number, to, number};
    return true;
}

// SECTOR:ASK[,ASK]...
bool parseFailAsks(const char* text, FailAsks& f) {
    unsigned long long sector = 0;
    int used = 0;
    if (std::sscanf(text, "%llu:%n", &sector, &used) != 1 || used == 0) return false;
    f.sector = sector;
    for (const char* p = text + used;;) {
        unsigned ask = 0;
        int n = 0;
        if (std::sscanf(p, "%u%n", &ask, &n) != 1 || ask == 0) return false;
        f.asks.insert(ask);
        p += n;
        if (*p == '\0') return true;
        if (*p++ != ',') return false;
    }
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
                 "[--slow FIRST:COUNT:MS[-MS]]... [--seed N] [--flaky FIRST:COUNT:PERCENT]... [--alternate FIRST:COUNT]... "
                 "[--fail-asks SECTOR:ASK[,ASK]...]... [--gone-at SECTOR[:ERRNO] [--gone-armed-by FILE]] "
                 "[--away FROM_MS:FOR_MS[:PERIOD_MS] --away-armed-by FILE [--away-from-sector SECTOR]] "
                 "[--away-reads FROM:FOR[:PERIOD] --away-armed-by FILE] "
                 "[--hang-armed-by FILE [--hang-at SECTOR]] [--refuse-direct] MOUNTPOINT [FUSE options]\n",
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
        } else if ((arg == "--away" || arg == "--away-reads") && hasValue) {
            // FROM:FOR[:PERIOD], in milliseconds (--away) or in reads (--away-reads).
            long long from = 0, length = 0, period = 0;
            const int got = std::sscanf(argv[++i], "%lld:%lld:%lld", &from, &length, &period);
            if (got < 2 || from < 0 || length <= 0 || period < 0) return usage(("bad " + arg).c_str());
            const bool byReads = arg == "--away-reads";
            (byReads ? state.awayFromRead : state.awayFromMs) = from;
            (byReads ? state.awayForReads : state.awayForMs) = length;
            (byReads ? state.awayPeriodReads : state.awayPeriodMs) = period;
        } else if (arg == "--away-armed-by" && hasValue) {
            state.awayArmedBy = argv[++i];
        } else if (arg == "--hang-armed-by" && hasValue) {
            state.hangArmedBy = argv[++i];
        } else if (arg == "--hang-at" && hasValue) {
            state.hangAt = std::strtoll(argv[++i], nullptr, 10);
            if (state.hangAt < 0) return usage("bad --hang-at");
        } else if (arg == "--refuse-direct") {
            state.refuseDirect = true;
        } else if (arg == "--away-from-sector" && hasValue) {
            state.awayFromSector = std::strtoll(argv[++i], nullptr, 10);
            if (state.awayFromSector < 0) return usage("bad --away-from-sector");
        } else if ((arg == "--bad" || arg == "--slow") && hasValue) {
            Area area{};
            if (!parseArea(argv[++i], arg == "--slow", area, true)) return usage("bad area");
            (arg == "--bad" ? state.bad : state.slow).push_back(area);
        } else if ((arg == "--flaky" || arg == "--alternate") && hasValue) {
            Area area{};
            if (!parseArea(argv[++i], arg == "--flaky", area) || area.percent > 100) return usage("bad flaky area");
            (arg == "--flaky" ? state.flaky : state.alternate).push_back(area);
        } else if (arg == "--fail-asks" && hasValue) {
            FailAsks f;
            if (!parseFailAsks(argv[++i], f)) return usage("bad --fail-asks");
            state.failAsks.push_back(f);
        } else if (arg == "--seed" && hasValue) {
            state.seed = std::strtoull(argv[++i], nullptr, 10);
        } else {
            fuseArgs.push_back(argv[i]);
        }
    }
    if (image.empty()) return usage("no image");
    if (state.hangAt >= 0 && state.hangArmedBy.empty()) return usage("--hang-at without --hang-armed-by");
    state.image = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (state.image < 0 || ::fstat(state.image, &st) != 0) return usage("the image cannot be opened");
    state.size = static_cast<uint64_t>(st.st_size);
    state.asks.assign(static_cast<size_t>(state.size / state.sector + 1), 0);

    struct fuse_operations ops = {};
    ops.init = onInit;
    ops.getattr = onGetattr;
    ops.readdir = onReaddir;
    ops.open = onOpen;
    ops.read = onRead;
    fuseArgs.push_back(nullptr);
    return fuse_main(static_cast<int>(fuseArgs.size()) - 1, fuseArgs.data(), &ops, nullptr);
}
