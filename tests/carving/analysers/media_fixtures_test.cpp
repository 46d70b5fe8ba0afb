// Every audio and video fixture, placed in a disk image between filler, is recognised by its analyser with
// its exact end (or the open end its format gives), and the analyser's signatures make it a candidate there.

#include <gtest/gtest.h>

#include <memory>

#include "carving/analysers/audio_analysers.h"
#include "carving/analysers/media_container_analysers.h"
#include "carving/analysers/mpeg_analysers.h"
#include "carving/analysers/qt_analyser.h"
#include "carving/analysers/riff_analyser.h"
#include "carving/raw_analyser_registry.h"
#include "tests/carving/analysers/media_test_disk.h"
#include "tests/support/test_logger.h"

namespace {

// The carver's ids of these analysers.
constexpr uint8_t kM2TS = 1, kRIFF = 3, kMP3 = 4, kQT = 9, kMPEG = 11, kOGG = 12, kAAC = 13, kASF = 14, kSWF = 21,
                  kFLV = 22, kRM = 23, kMXF = 34;

struct FixtureCase {
    const char* file;
    uint8_t id;  // the analyser's place in the carver's list
    const char* mime;  // nullptr: no detection
    int64_t length;    // stop - start + 1 of a closed result; of an open one, what the stop marks (0: no stop)
    bool open;
};

void PrintTo(const FixtureCase& c, std::ostream* os) { *os << c.file; }

const FixtureCase kCases[] = {
    {"clip.avi", kRIFF, "video/avi", 20402, false},
    {"tone.wav", kRIFF, "audio/wav", 8044, false},
    {"tone_rifx.wav", kRIFF, "audio/wav", 8044, false},
    {"picture.webp", kRIFF, "images/riff", 852, false},
    {"clip.mov", kQT, "video/quicktime", 8183, false},
    {"clip.mp4", kQT, "video/mp4", 8124, false},
    {"faststart.mp4", kQT, "video/mp4", 8124, false},
    {"clip.3gp", kQT, "video/3gpp", 8023, false},
    {"tone.m4a", kQT, "audio/m4a", 5338, false},
    {"clip.f4v", kQT, "video/f4v", 7517, false},
    {"picture.jp2", kQT, "image/jp2", 5770, false},
    {"mplex1.mpg", kMPEG, "video/mpeg", 8192, false},
    {"mplex2.mpg", kMPEG, "video/mpeg", 10240, false},
    {"ffmpeg1.mpg", kMPEG, "video/mpeg", 6144, false},
    {"ffmpeg2.vob", kMPEG, "video/mpeg", 8192, false},
    // The packet walk's end is only a minimum: the file runs on to the next detected file.
    {"avchd.m2ts", kM2TS, "video/m2ts", 12096, true},
    {"ffmpeg_sdt.m2ts", kM2TS, nullptr, 0, false},
    {"tagged.mp3", kMP3, "audio/mp3", 51270, false},
    {"mpeg2.mp3", kMP3, "audio/mp3", 29376, false},
    {"frames100.mp3", kMP3, "audio/mp3", 14400, false},
    {"frames99.mp3", kMP3, nullptr, 0, false},
    {"tone.ogg", kOGG, "audio/ogg", 7548, false},
    {"mpeg2.aac", kAAC, "audio/aac", 4637, false},
    {"mpeg4.aac", kAAC, nullptr, 0, false},
    {"clip.wmv", kASF, "video/x-ms-asf", 10401, false},
    {"clip.flv", kFLV, "video/x-flv", 7539, false},
    // The file's DATA chunk claims 10 bytes more than the file holds; the end follows the sizes.
    {"clip.rm", kRM, "audio/x-rm", 4373, false},
    {"clip.swf", kSWF, "video/x-swf", 6407, false},
    {"compressed.swf", kSWF, "video/x-swf", 0, true},
    {"clip.mxf", kMXF, "video/mxf", 59961, false},
};

// The analyser the carver registers at the id.
std::unique_ptr<TStreamAnalyser> CreateRegistered(uint8_t id) {
    const auto slots = StreamAnalyserSlots();
    if (id >= slots.size() || slots[id].create == nullptr) return nullptr;
    return std::unique_ptr<TStreamAnalyser>(slots[id].create(TStreamAnalyserContext{}));
}

class MediaFixtures : public testing::TestWithParam<FixtureCase> {};

TEST_P(MediaFixtures, IsCarvedWithItsEnd) {
    ScopedTestLogger log(LL_WARNING);
    const FixtureCase& c = GetParam();
    const Bytes file = MediaFixture(c.file);
    ASSERT_FALSE(file.empty());
    constexpr size_t kAt = 7 * 512;
    const Bytes image = MediaImage(kAt + file.size() + 16 * 512, kAt, file);
    auto analyser = CreateRegistered(c.id);
    ASSERT_NE(analyser, nullptr);

    // The AAC analyser registers no signature; every other one is a candidate at its file's first block.
    if (c.id == kAAC) {
        EXPECT_FALSE(IsCandidate(*analyser, c.id, image, kAt));
    } else if (c.mime != nullptr) {
        EXPECT_TRUE(IsCandidate(*analyser, c.id, image, kAt));
    }

    TMediaDisk disk(image);
    TAnalyseResult result;
    const bool found = disk.identify(*analyser, kAt, result);
    if (c.mime == nullptr) {
        EXPECT_FALSE(found);
        EXPECT_EQ(result.mime, "");
        EXPECT_EQ(result.stop, 0);
        return;
    }
    ASSERT_TRUE(found);
    EXPECT_EQ(result.mime, c.mime);
    EXPECT_EQ(result.start, static_cast<int64_t>(kAt));
    EXPECT_EQ(result.stop, c.length == 0 ? 0 : static_cast<int64_t>(kAt) + c.length - 1);
    EXPECT_EQ(result.stopIsMinimum, c.open ? 1 : 0);
    EXPECT_EQ(result.analyser, analyser.get());
    // Every closed end except the RealMedia one is the source file's last byte.
    if (!c.open && c.id != kRM) {
        EXPECT_EQ(static_cast<int64_t>(file.size()), c.length);
    }
    // Nothing in these well-formed files is worth a warning.
    EXPECT_TRUE(log.texts().empty()) << log.texts().front();
}

INSTANTIATE_TEST_SUITE_P(Fixtures, MediaFixtures, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<FixtureCase>& info) {
                             std::string name = info.param.file;
                             for (char& ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

}  // namespace

namespace {

// The types each analyser declares, in order: the front end shows their icons and filters by their names.
TEST(MediaAnalysers, DeclaredTypes) {
    struct Entry {
        const char* mime;
        const char* ext;
        const char* icon;
        const char* descr;
    };
    const struct {
        uint8_t id;
        const char* className;
        std::vector<Entry> entries;
    } cases[] = {
        {kRIFF, "TRIFFStreamAnalyser",
         {{"images/riff", "riff", "ico_bmp", "RIFF container"},
          {"video/avi", "avi", "ico_avi", "AVI container"},
          {"audio/wav", "wav", "ico_audio", "WAV file"},
          {"audio/rmid", "mid", "ico_audio", "MIDI file"},
          {"image/cdr", "cdr", "ico_bmp", "Corel file"},
          {"image/cdt", "cdt", "ico_bmp", "Corel file"},
          {"image/cmx", "cmx", "ico_bmp", "Corel file"},
          {"image/ani", "ani", "ico_bmp", "Microsoft Animation file"},
          {"application/x-pal", "pal", "ico_bmp", "Palette file"},
          {"video/mmm", "mmm", "ico_avi", "Macromedia movie"},
          {"image/pat", "pat", "ico_bmp", "Corel file"},
          {"application/x-dcr", "dcr", "ico_avi", "Shockwave Director file"},
          {"application/x-dxr", "dxr", "ico_avi", "Macromedia Protected Movie file"}}},
        {kMPEG, "TMPEGStreamAnalyser", {{"video/mpeg", "mpg", "ico_video", "MPEG-1/2 stream"}}},
        {kM2TS, "TM2TSStreamAnalyser",
         {{"video/m2ts", "m2ts", "ico_video", "AVCHD video container (M2TS)"}}},
        {kMP3, "TMP3StreamAnalyser", {{"audio/mp3", "mp3", "ico_audio", "MP3 audio"}}},
        {kAAC, "TAACStreamAnalyser",
         {{"audio/aac", "aac", "ico_audio", "AAC Advanced Audio Coding (raw?)"}}},
        {kOGG, "TOGGStreamAnalyser", {{"audio/ogg", "ogg", "ico_audio", "OGG audio"}}},
        {kASF, "TASFStreamAnalyser",
         {{"video/x-ms-asf", "asf", "ico_audio", "Microsoft ASF streaming container format"}}},
        {kFLV, "TFLVStreamAnalyser", {{"video/x-flv", "flv", "ico_video", "Flash video"}}},
        {kRM, "TRMStreamAnalyser", {{"audio/x-rm", "rm", "ico_audio", "Realmedia audio"}}},
        {kSWF, "TSWFStreamAnalyser", {{"video/x-swf", "swf", "ico_photoicon", "Flash file"}}},
        {kMXF, "TMXFStreamAnalyser",
         {{"video/mxf", "mxf", "ico_video", "MXF format generic container"}}},
    };
    for (const auto& c : cases) {
        auto analyser = CreateRegistered(c.id);
    ASSERT_NE(analyser, nullptr);
        EXPECT_STREQ(analyser->className(), c.className);
        const auto& entries = analyser->mimeEntries();
        ASSERT_EQ(entries.size(), c.entries.size()) << c.className;
        for (size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(entries[i]->Mime, c.entries[i].mime) << c.className;
            EXPECT_EQ(entries[i]->Ext, c.entries[i].ext) << c.className;
            EXPECT_EQ(entries[i]->Icon, c.entries[i].icon) << c.className;
            EXPECT_EQ(entries[i]->Descr, c.entries[i].descr) << c.className;
        }
    }
}

// Every analyser of this family sits in its place of the carver's list; the carver's resync switch reaches the
// MPEG analyser.
TEST(MediaAnalysers, RegisteredInTheirPlaces) {
    const std::pair<uint8_t, const char*> places[] = {
        {kM2TS, "TM2TSStreamAnalyser"}, {kRIFF, "TRIFFStreamAnalyser"}, {kMP3, "TMP3StreamAnalyser"},
        {kQT, "TQTStreamAnalyser"},     {kMPEG, "TMPEGStreamAnalyser"}, {kOGG, "TOGGStreamAnalyser"},
        {kAAC, "TAACStreamAnalyser"},   {kASF, "TASFStreamAnalyser"},   {kSWF, "TSWFStreamAnalyser"},
        {kFLV, "TFLVStreamAnalyser"},   {kRM, "TRMStreamAnalyser"},     {kMXF, "TMXFStreamAnalyser"},
    };
    for (auto [id, className] : places) {
        auto analyser = CreateRegistered(id);
        ASSERT_NE(analyser, nullptr) << className;
        EXPECT_STREQ(analyser->className(), className);
        EXPECT_EQ(StreamAnalyserSlots()[id].id, id);
    }
    EXPECT_EQ(kMpegAnalyserId, kMPEG);
    auto mpeg = CreateRegistered(kMpegAnalyserId);
    SetMpegResync(mpeg.get(), true);
    EXPECT_EQ(static_cast<TMPEGStreamAnalyser*>(mpeg.get())->resync, 1);
    SetMpegResync(mpeg.get(), false);
    EXPECT_EQ(static_cast<TMPEGStreamAnalyser*>(mpeg.get())->resync, 0);
}

}  // namespace
