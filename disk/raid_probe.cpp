// Probing of RAID parameters and the reference-disk diagnostic of TRAIDDisk.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <new>

#include "disk/raid_disk.h"
#include "foundation/logger.h"
#include "foundation/sysutils.h"

namespace {

// Block sizes above this are not probed: the probe image alone would take 100000 of them.
constexpr int32_t kMaxProbeBlockSize = 65536;
// Members are copied into the probe buffers in pieces of this many blocks.
constexpr uint32_t kProbeReadBlocks = 2048;
// On the 0..1 scale of byteEntropy, an entropy difference above this between the windows on both
// sides of a boundary counts as a jump in scoreCombination.
constexpr float kEntropyThreshold = 0.5f;
// The reference diagnostic looks at the first rows only and gives up on stripes above this size in bytes.
constexpr int32_t kRefRows = 21;
// 64 MiB; the diagnostic holds three buffers of one stripe each.
constexpr uint64_t kMaxRefStripeBytes = 64u << 20;

// The decimal numbers of a blank-separated list.
std::vector<int64_t> parseNumberList(const std::string& text) {
    // Only blanks separate tokens. Each token may carry a leading '+' or '-' and must be a whole
    // decimal number, otherwise EConvertError is thrown. Example: "0 +63  2048" gives {0, 63,
    // 2048}, while "12k" or a lone "+" throws.
    std::vector<int64_t> values;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        size_t end = text.find(' ', i);
        if (end == std::string::npos) end = text.size();
        const std::string token = text.substr(i, end - i);
        const char* begin = token.data();
        if (!token.empty() && token[0] == '+') ++begin;
        int64_t value = 0;
        auto [ptr, ec] = std::from_chars(begin, token.data() + token.size(), value);
        if (ec != std::errc() || ptr != token.data() + token.size() || begin == token.data() + token.size())
            throw EConvertError(Format("'%s' is not a valid integer value", {token}));
        values.push_back(value);
        i = end;
    }
    return values;
}

uint64_t saturatingProduct(uint64_t a, uint64_t b) {
    // Caps the product at UINT64_MAX instead of wrapping, so a huge product cannot wrap below a
    // limit.
    if (a != 0 && b > UINT64_MAX / a) return UINT64_MAX;
    return a * b;
}

std::unique_ptr<uint8_t[]> tryAllocate(uint64_t bytes) {
    // With nothrow new, a failed allocation yields a null pointer instead of an exception; callers
    // test for it.
    return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[static_cast<size_t>(bytes)]);
}

}  // namespace

// ---- TProbeCombination

TProbeCombination::TProbeCombination(int32_t number, TRAIDDisk* disk, std::unique_ptr<TRAIDParameters> params)
    : number(number), disk(disk), params(std::move(params)) {}

void TProbeCombination::setScores(long double prate, long double cmp, long double raiddelta,
                                  long double rawdelta) {
    this->prate = prate;
    this->cmp = cmp;
    this->raiddelta = raiddelta;
    this->rawdelta = rawdelta;
    // The score is the product of the four factors, so any factor near zero sinks it. Example:
    // prate 1, cmp 0.8, rawdelta 0.3 and raiddelta 0.1 give 0.216.
    score = prate * cmp * rawdelta * (1 - raiddelta);
}

void TProbeCombination::dump() const {
    TLogger* logger = GetLogger();
    if (logger == nullptr || !logger->wouldLog(LL_INFO)) return;
    // Shows only the first sector of position 0, because every generated candidate uses one first
    // sector for all positions.
    logger->logf(LL_INFO,
                 "combi%04d:order=%s,firstsec=%04d,stripesecs=%04d,parity=%13s,cmp=%.3f,raiddelta=%.3f,"
                 "rawdelta=%.3f,prate=%.3f,score=%.8f",
                 {number, params->getDiskOrderText(), params->getFirstSector(0), params->stripeSectors,
                  TRAIDParameters::rotationName(params->parityRotation), cmp, raiddelta, rawdelta, prate, score});
}

// ---- Scores

float TRAIDDisk::byteEntropy(const uint8_t* data, uint32_t w) {
    // Shannon entropy of the byte values in bits, divided by 8: 0 means one repeated value, and 1
    // means all 256 values occur equally often. Example: 512 bytes split evenly between two values
    // give 1 bit, so 0.125.
    if (w == 0) return 0;
    uint32_t counts[256] = {};
    for (uint32_t i = 0; i < w; ++i) ++counts[data[i]];
    float sum = 0;
    const float total = static_cast<float>(w);
    for (uint32_t c : counts) {
        if (c == 0) continue;
        const float p = static_cast<float>(c) / total;
        sum += p * std::log2(p);
    }
    return -sum / 8;
}

double TRAIDDisk::entropyDelta(const uint8_t* data, uint64_t length, uint32_t w, uint64_t chunk) {
    // Mean absolute entropy difference between the w-byte windows just before and just after each
    // chunk boundary (chunk, 2 * chunk, ...). Boundaries whose windows would leave the data are
    // skipped, and the result is 0 when none remain. Example: 4096 bytes with chunk 1024 and w 512
    // use the boundaries 1024, 2048 and 3072.
    if (chunk == 0 || length == 0) return 0;
    double sum = 0;
    uint64_t counted = 0;
    for (uint64_t x = chunk; x <= length; x += chunk) {
        if (x + w > length) break;
        if (x < w) continue;
        sum += std::fabs(static_cast<double>(byteEntropy(data + x - w, w)) - byteEntropy(data + x, w));
        ++counted;
    }
    return counted == 0 ? 0 : sum / static_cast<double>(counted);
}

int32_t TRAIDDisk::perDiskProbeBlocks(uint32_t diskCount) {
    // Divides the probe block count by n - 1, rounds up and adds 3072 blocks. A count below 2
    // counts as 2, which keeps the divisor at least 1.
    const uint32_t dataDisks = std::max(diskCount, 2u) - 1;
    return static_cast<int32_t>((kProbeBlockCount + dataDisks - 1) / dataDisks) + 1024 + 2048;
}

void TRAIDDisk::scoreCombination(TProbeCombination& combination, const uint8_t* image) {
    // Scores the parameters currently set. raiddelta measures how much the assembled image jumps
    // at its stripe boundaries. rawdelta is the mean jump at stripe boundaries on the members,
    // counted from each one's first sector. cmp is the share of smooth image boundaries among the
    // stripe ends where the holding member jumps. prate is the share of parity checks that matched
    // during the probe read, and 1 when none were made.
    const TRAIDParameters& p = *params;
    const uint64_t bsize = blockSize;
    const int64_t stripe = p.stripeSectors;
    const uint64_t chunk = static_cast<uint64_t>(stripe) * bsize;
    const uint64_t probeBytes = static_cast<uint64_t>(perDiskProbeBlockCount) * bsize;
    const uint32_t w = blockSize;

    const double raiddelta = entropyDelta(image, uint64_t{kProbeBlockCount} * bsize, w, chunk);

    double rawSum = 0;
    int32_t present = 0;
    for (int32_t i = 0; i < p.diskCount; ++i) {
        const uint8_t* buffer = probeBufferOf(i);
        if (getMemberDisk(i, true) == nullptr || buffer == nullptr) continue;
        const int64_t first = p.getFirstSector(i);
        uint64_t length = 0;
        if (first >= 0 && first < perDiskProbeBlockCount)
            length = static_cast<uint64_t>((perDiskProbeBlockCount - first) / stripe * stripe) * bsize;
        rawSum += entropyDelta(buffer + static_cast<uint64_t>(std::max<int64_t>(first, 0)) * bsize, length, w, chunk);
        ++present;
    }
    const double rawdelta = present == 0 ? 0 : rawSum / present;

    // Where the assembled disk crosses a stripe boundary smoothly while the member jumps there, the stripe
    // size and the placement agree with the data.
    uint64_t good = 0;
    uint64_t total = 0;
    // k stops at rows - 2, so the window after boundary (k + 1) * chunk stays inside the image.
    const int64_t rows = kProbeBlockCount / stripe;
    for (int64_t k = 0; k + 2 <= rows; ++k) {
        const uint64_t x = static_cast<uint64_t>(k + 1) * chunk;
        const double rd = std::fabs(static_cast<double>(byteEntropy(image + x - w, w)) - byteEntropy(image + x, w));
        int64_t row = 0;
        uint32_t col = 0;
        uint32_t parity = 0;
        p.computeRowCol(k, row, col, parity);
        const uint8_t* buffer = probeBufferOf(static_cast<int32_t>(col));
        if (getMemberDisk(static_cast<int32_t>(col), true) == nullptr || buffer == nullptr) continue;
        // The member block just past the end of stripe k on its member. Example: first sector 64,
        // stripe 128 and row 2 give 64 + 256 + 128 = 448.
        const int64_t mblock = p.getFirstSector(static_cast<int32_t>(col)) + row * stripe + stripe;
        if (mblock < 1) continue;
        const uint64_t mx = static_cast<uint64_t>(mblock) * bsize;
        if (mx + w > probeBytes) continue;
        const double md = std::fabs(static_cast<double>(byteEntropy(buffer + mx - w, w)) - byteEntropy(buffer + mx, w));
        // Only boundaries where the member jumps are counted; a counted boundary is good when the
        // assembled image stays smooth there.
        if (md > kEntropyThreshold) {
            ++total;
            if (rd < kEntropyThreshold) ++good;
        }
    }
    const double cmp = total == 0 ? 0 : static_cast<double>(good) / static_cast<double>(total);
    const double prate =
        verifyCount == 0 ? 1 : static_cast<double>(verifyCount - mismatchCount) / static_cast<double>(verifyCount);
    combination.setScores(prate, cmp, raiddelta, rawdelta);
}

// ---- Probing

void TRAIDDisk::clearCombinations() { combinations.clear(); }

void TRAIDDisk::sortCombinations() {
    // Sorts ascending by score, so the best candidate ends last; the stable sort keeps generation
    // order among equal scores.
    std::stable_sort(combinations.begin(), combinations.end(),
                     [](const auto& a, const auto& b) { return a->score < b->score; });
}

void TRAIDDisk::probeParameters(int32_t type, const std::string& firstSectorList, const std::string& stripeList,
                                std::bitset<7> rotations, bool tryOrders) {
    // Previous results are dropped at once, even if the run stops on a bad count or a bad list.
    clearCombinations();
    bool cancel = false;
    const uint32_t n = params->diskCount;
    // The disk count comes from the parameters set before the call, and every candidate uses it.
    if (n < 2 || n > TRAIDParameters::kMaxDisks) {
        logf(LL_ERROR, "TRAIDDisk.probeParameters: invalid disk count (%d)!", {static_cast<int32_t>(n)});
        return;
    }

    // The candidates first: a bad list is refused before anything is read.
    std::vector<int64_t> firstSectors;
    // Values outside 0..kMaxProbeFirstSector or 1..kMaxProbeStripe are dropped without notice. A
    // malformed list throws from parseNumberList before anything is allocated or read.
    for (int64_t f : parseNumberList(firstSectorList))
        if (f >= 0 && f <= kMaxProbeFirstSector) firstSectors.push_back(f);
    std::vector<int32_t> stripes;
    for (int64_t t : parseNumberList(stripeList))
        if (t >= 1 && t <= kMaxProbeStripe) stripes.push_back(static_cast<int32_t>(t));
    // With tryOrders every member order is tried (n!, so 24 for 4 members); otherwise only the
    // identity order is tried.
    const uint64_t orders = tryOrders ? TRAIDParameters::diskOrderCount(n) : 1;
    const uint64_t planned = saturatingProduct(
        saturatingProduct(saturatingProduct(firstSectors.size(), stripes.size()), rotations.count()), orders);

    perDiskProbeBlockCount = perDiskProbeBlocks(n);
    logf(LL_INFO, "TRAIDDisk.probeParameters - type: %s", {TRAIDParameters::typeName(type)});
    logf(LL_INFO, "ProbeBlockCount: %d", {kProbeBlockCount});
    logf(LL_INFO, "perDiskProbeBlockCount: %d", {perDiskProbeBlockCount});
    // The limit is checked before any memory is taken, and saturation keeps a huge product from
    // slipping under it.
    if (planned > kMaxProbeCombinations) {
        logf(LL_ERROR, "TRAIDDisk.probeParameters: too many combinations (%u)!", {planned});
        return;
    }

    const uint64_t bsize = blockSize;
    std::unique_ptr<uint8_t[]> image;
    // A block size above kMaxProbeBlockSize takes the same path as a failed allocation.
    bool allocated = blockSize <= static_cast<uint32_t>(kMaxProbeBlockSize);
    if (allocated) image = tryAllocate(uint64_t{kProbeBlockCount} * bsize);
    allocated = allocated && image != nullptr;
    probeBuffers.clear();
    // Buffers are indexed by member index, matching probeBufferOf, and one failure stops further
    // allocation.
    for (uint32_t i = 0; allocated && i < n; ++i) {
        probeBuffers.push_back(tryAllocate(static_cast<uint64_t>(perDiskProbeBlockCount) * bsize));
        if (!probeBuffers.back()) allocated = false;
    }

    if (!allocated) {
        log(LL_ERROR, "Error allocating probe memory!");
    } else {
        const uint64_t probeBytes = static_cast<uint64_t>(perDiskProbeBlockCount) * bsize;
        // Each buffer is zeroed, then filled with the first perDiskProbeBlockCount blocks of its
        // member in pieces of kProbeReadBlocks. Missing, mismatching or unopenable members leave
        // their buffers at zero.
        for (uint32_t i = 0; i < n && !cancel; ++i) {
            uint8_t* buffer = probeBuffers[i].get();
            std::memset(buffer, 0, probeBytes);
            TDisk* member = members[i];
            if (member != nullptr && member->getBlockSize() == static_cast<int32_t>(blockSize) &&
                member->open(false)) {
                const int64_t blocks = std::min<int64_t>(member->getBlockCount(), perDiskProbeBlockCount);
                for (int64_t b = 0; b < blocks; b += kProbeReadBlocks) {
                    const uint32_t k = static_cast<uint32_t>(std::min<int64_t>(kProbeReadBlocks, blocks - b));
                    uint8_t* at = buffer + static_cast<uint64_t>(b) * bsize;
                    if (!member->readBlocks(k, at, b)) std::memset(at, 0, k * bsize);  // failures read as zeros
                }
                member->close();
            }
            // Progress -1 marks the loading phase, and the callback may set cancel to stop the
            // run.
            if (onProbeProgress) onProbeProgress(*this, cancel, -1.0);
        }

        // Generation order: first sectors, stripe sizes, rotations, member orders.
        std::vector<TProbeCombination*> generated;
        int32_t number = 0;
        for (int64_t f : firstSectors) {
            for (int32_t t : stripes) {
                for (int32_t r = 0; r < 7; ++r) {
                    if (!rotations.test(static_cast<size_t>(r))) continue;
                    for (uint64_t o = 0; o < orders; ++o) {
                        auto p = std::make_unique<TRAIDParameters>(type, static_cast<uint8_t>(n), f, t, r);
                        // Number 0 is the identity order, which the constructor has already set.
                        if (o > 0) p->setDiskOrderNumber(o);
                        combinations.push_back(std::make_unique<TProbeCombination>(number, this, std::move(p)));
                        generated.push_back(combinations.back().get());
                        ++number;
                    }
                }
            }
        }
        logf(LL_INFO, "combinations: %d", {static_cast<int32_t>(combinations.size())});

        // Each candidate is installed as this disk's parameters, so the disk keeps the last scored
        // one after the loop. The counters are cleared so that prate reflects only this
        // candidate's probe read.
        for (size_t index = 0; index < generated.size() && !cancel; ++index) {
            TProbeCombination& combination = *generated[index];
            setRAIDParameters(*combination.params);
            verifyCount = 0;
            mismatchCount = 0;
            // The probe read takes member data from the probe buffers, never from the members.
            readStriped(kProbeBlockCount, image.get(), true, 0);
            scoreCombination(combination, image.get());
            combination.dump();
            // Sorting after every score keeps the list ordered whenever progress is reported.
            sortCombinations();
            if (onProbeProgress)
                onProbeProgress(*this, cancel,
                                static_cast<double>(index) / static_cast<double>(generated.size()) * 100);
        }
    }
    // The probe buffers are freed on every path past the count checks, while the combinations stay
    // for inspection.
    probeBuffers.clear();
}

// ---- Reference layout

void TRAIDDisk::determineRefDiskLayout() {
    // Checks the current layout against refDisk, whose data stripe i of row r is read at reference
    // block ((n - 1) * r + i) * stripe. For each of the first 21 rows, it tries every member order
    // and treats position n - 1 as parity. It then logs the first order whose n - 1 data stripes
    // all match, or why none was found.
    const TRAIDParameters& p = *params;
    const int32_t n = p.diskCount;
    // Needs a reference with the set's block size, at least three members that are all present,
    // and a stripe that fits in kMaxRefStripeBytes; otherwise nothing is logged.
    if (refDisk == nullptr || refDisk->getBlockSize() != static_cast<int32_t>(blockSize)) return;
    if (n < 3 || n > TRAIDParameters::kMaxDisks || p.stripeSectors < 1) return;
    for (int32_t i = 0; i < n; ++i)
        if (members[static_cast<size_t>(i)] == nullptr) return;
    const int64_t stripe = p.stripeSectors;
    const uint64_t bytes = static_cast<uint64_t>(stripe) * blockSize;
    if (bytes > kMaxRefStripeBytes) return;

    logf(LL_INFO, "TRAIDDisk.determineRefDiskLayout - stripeSectors=%d, cols=%d", {p.stripeSectors, n});
    std::vector<uint8_t> memberData(bytes), refData(bytes), accumulator(bytes);
    std::vector<bool> opened(static_cast<size_t>(n));
    // Only the disks opened here are closed at the end.
    for (int32_t i = 0; i < n; ++i) opened[static_cast<size_t>(i)] = members[static_cast<size_t>(i)]->open(false);
    const bool refOpened = refDisk->open(false);

    // Blocks that cannot be read compare as zeros.
    auto readInto = [&](TDisk* disk, int64_t block, std::vector<uint8_t>& out) {
        if (!disk->readBlocks(static_cast<uint32_t>(stripe), out.data(), block))
            std::fill(out.begin(), out.end(), uint8_t{0});
    };

    TRAIDParameters order;
    order.setDiskCount(static_cast<uint8_t>(n));
    const uint64_t tries = TRAIDParameters::diskOrderCount(static_cast<uint32_t>(n));
    for (int32_t row = 0; row < kRefRows; ++row) {
        std::string text = "--not found--";
        for (uint64_t attempt = 0; attempt < tries; ++attempt) {
            order.setDiskOrderNumber(attempt);
            int32_t mismatches = 0;
            bool refEmpty = false;
            bool parityOK = false;
            std::fill(accumulator.begin(), accumulator.end(), uint8_t{0});
            for (int32_t i = 0; i < n; ++i) {
                TDisk* member = members[static_cast<size_t>(order.diskOrder[static_cast<size_t>(i)])];
                // The member comes from the trial order, but the first sector comes from the
                // position in the current parameters.
                readInto(member, p.getFirstSector(i) + row * stripe, memberData);
                if (i == n - 1) {
                    // The last position must equal the XOR of the others for its column to show
                    // "*" instead of "?".
                    parityOK = memberData == accumulator;
                } else {
                    XorBuffer(accumulator.data(), memberData.data(), bytes);
                    // Example: 4 members, row 2 and position 1 read reference block (3 * 2 + 1) *
                    // stripe = 7 * stripe.
                    readInto(refDisk, ((n - 1) * static_cast<int64_t>(row) + i) * stripe, refData);
                    if (IsFilledWith(refData.data(), bytes, 0)) refEmpty = true;
                    if (memberData != refData) ++mismatches;
                }
            }
            // An all-zero reference stripe ends the search for this row, whatever the other
            // positions show.
            if (refEmpty) {
                text = "--ref empty--";
                break;
            }
            if (mismatches == 0) {
                // Cells are indexed by member index, so the line shows under each member the
                // logical stripe it holds.
                std::vector<std::string> cells(static_cast<size_t>(n), parityOK ? "*" : "?");
                for (int32_t i = 0; i + 1 < n; ++i)
                    cells[static_cast<size_t>(order.diskOrder[static_cast<size_t>(i)])] =
                        std::to_string((n - 1) * row + i);
                text.clear();
                for (const std::string& cell : cells) text += Format("%-6s", {cell});
                break;
            }
        }
        // The second number is the reference block where the row starts.
        logf(LL_INFO, "row %04d (%04d):  %s", {row, static_cast<int64_t>(n - 1) * row * stripe, text});
    }

    for (int32_t i = 0; i < n; ++i)
        if (opened[static_cast<size_t>(i)]) members[static_cast<size_t>(i)]->close();
    if (refOpened) refDisk->close();
}
