// Damaged copies of every fixture, made by a seeded generator: each must end, with or without a fault, and
// without a sanitizer report or an allocation sized by a claim. The readers must also keep no shared state:
// several threads decoding at once get what one thread gets.

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <thread>

#include "tests/frontend/previews/preview_fixtures.h"
#include "tests/support/test_env.h"

namespace {

std::vector<std::string> PictureFixtures() {
    std::vector<std::string> names;
    std::string dir = SourceDir() + "/tests/fixtures/previews";
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            for (const char* ext : {".jpg", ".gif", ".bmp", ".tif", ".png"})
                if (name.size() > 4 && name.compare(name.size() - 4, 4, ext) == 0) names.push_back(name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// One damaged copy: byte changes anywhere or in the headers, values that size things, zeroed runs, cuts.
Bytes Mutate(const Bytes& original, std::mt19937& rng) {
    Bytes b = original;
    auto pick = [&](size_t n) { return static_cast<size_t>(rng() % std::max<size_t>(n, 1)); };
    size_t head = std::min<size_t>(b.size(), 640);
    switch (rng() % 5) {
        case 0:
            for (int i = 0, n = 1 + static_cast<int>(rng() % 8); i < n; ++i) b[pick(b.size())] = static_cast<uint8_t>(rng());
            break;
        case 1:
            for (int i = 0, n = 1 + static_cast<int>(rng() % 4); i < n; ++i) b[pick(head)] = static_cast<uint8_t>(rng());
            break;
        case 2: {
            static constexpr uint32_t kValues[] = {0, 1, 0xFF, 0xFFFF, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 2001, 8001,
                                                   0x10000, 3999, 255, 65535};
            size_t at = pick(head >= 4 ? head - 3 : 1);
            uint32_t v = kValues[rng() % std::size(kValues)];
            for (int i = 0; i < 4 && at + i < b.size(); ++i)
                b[at + i] = static_cast<uint8_t>(rng() % 2 ? v >> (8 * i) : v >> (24 - 8 * i));
            break;
        }
        case 3: {
            size_t at = pick(b.size()), n = 1 + pick(64);
            std::fill(b.begin() + static_cast<std::ptrdiff_t>(at),
                      b.begin() + static_cast<std::ptrdiff_t>(std::min(b.size(), at + n)), 0);
            break;
        }
        default:
            b.resize(pick(b.size()));
            break;
    }
    return b;
}

TEST(PreviewMutations, EveryDamagedCopyEnds) {
    std::vector<std::string> fixtures = PictureFixtures();
    ASSERT_GE(fixtures.size(), 45u);
    // QV_MUTATION_SEED and QV_MUTATION_COPIES run a longer hunt by hand; the suite runs the fixed seed.
    const char* seed = std::getenv("QV_MUTATION_SEED");
    const char* copies = std::getenv("QV_MUTATION_COPIES");
    std::mt19937 rng(seed != nullptr ? static_cast<unsigned>(std::atoi(seed)) : 20240611u);
    int copiesPerFixture = copies != nullptr ? std::atoi(copies) : 150;
    int faults = 0, pictures = 0;
    for (const auto& name : fixtures) {
        Bytes original = FixtureBytes(name);
        for (int copy = 0; copy < copiesPerFixture; ++copy) {
            Bytes damaged = Mutate(original, rng);
            TFPMemoryImage image;
            std::string error = DecodeFile(name, damaged, image);
            ASSERT_NE(error, "bad_alloc") << name << " copy " << copy;
            faults += !error.empty();
            pictures += !image.isEmpty();
        }
    }
    // Both outcomes occur: the sweep reaches the decoders, not only the format checks.
    EXPECT_GT(faults, 500);
    EXPECT_GT(pictures, 2000);
}

// A summary of a decoded picture: its size and a hash of its colours.
uint64_t Summary(const TFPMemoryImage& image) {
    uint64_t h = 1469598103934665603ull ^ static_cast<uint64_t>(image.width()) << 32 ^ static_cast<uint32_t>(image.height());
    std::vector<TFPColor> row(static_cast<size_t>(std::max(image.width(), 0)));
    for (int32_t y = 0; y < image.height(); ++y) {
        image.copyRowColors(y, row.data());
        for (const TFPColor& c : row)
            h = (h ^ (uint64_t{c.red} | uint64_t{c.green} << 16 | uint64_t{c.blue} << 32 | uint64_t{c.alpha} << 48)) *
                1099511628211ull;
    }
    return h;
}

TEST(PreviewMutations, ReadersOnSeveralThreadsAgreeWithOne) {
    std::vector<std::string> fixtures = PictureFixtures();
    std::vector<Bytes> files;
    std::vector<uint64_t> expected;
    for (const auto& name : fixtures) {
        files.push_back(FixtureBytes(name));
        TFPMemoryImage image;
        DecodeFile(name, files.back(), image);
        expected.push_back(Summary(image));
    }
    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round)
                for (size_t i = 0; i < fixtures.size(); ++i) {
                    size_t k = (i + static_cast<size_t>(t) * 7) % fixtures.size();
                    auto reader = ReaderFor(fixtures[k]);
                    TFPMemoryImage image;
                    TMemoryStream stream;
                    stream.WriteBuffer(files[k].data(), static_cast<int64_t>(files[k].size()));
                    stream.Seek(0, soFromBeginning);
                    try {
                        reader->ImageRead(stream, image);
                    } catch (const Exception&) {
                    }
                    mismatches[static_cast<size_t>(t)] += Summary(image) != expected[k];
                }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(mismatches, (std::vector<int>{0, 0, 0, 0}));
}

}  // namespace
