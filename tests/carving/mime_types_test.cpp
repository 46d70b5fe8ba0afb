/*
 * Checks the TMimeTypes registry. Each distinct name gets one entry, and ids are given in order of
 * first registration. Registering a name again keeps the extension, icon, description and id from
 * the first call, but takes the analyser from the last call. Lookups of unknown names or ids
 * return empty strings or null. getMatchingIds replaces the list with the ids that match a filter
 * expression, in id order.
 */
#include "carving/mime_types.h"

#include <gtest/gtest.h>

#include "carving/mime_matcher.h"
#include "carving/stream_analyser.h"

namespace {

// This analyser only provides distinct analyser pointers; identify never claims any data.
class TFakeAnalyser : public TStreamAnalyser {
public:
    TFakeAnalyser() : TStreamAnalyser("TFakeAnalyser") {}
    bool identify(TComfortDataStream&, TAnalyseResult&) override { return false; }
};

TEST(MimeTypes, NameRegisteredTwiceIsOwnedByTheLastAnalyser) {
    TFakeAnalyser riff, zip, bulk;
    TMimeTypes t;
    t.addMimeType("images/riff", "riff", &riff, "ico_riff", "RIFF file");
    t.addMimeType("image/cdr", "cdr", &riff, "ico_cdr_riff", "CorelDRAW drawing (RIFF)");
    t.addMimeType("application/zip", "zip", &zip, "ico_zip", "ZIP archive");
    t.addMimeType("image/cdr", "cdx", &zip, "ico_cdr_zip", "CorelDRAW drawing (ZIP)");
    t.addMimeType("image/cdr", "", &bulk, "ico_photoicon", "Bulk format: cdr");
    // Five calls register three names: images/riff gets id 0, image/cdr id 1 and application/zip
    // id 2.
    ASSERT_EQ(t.getCount(), 3);
    TMimeType* cdr = t.findByName("image/cdr");
    ASSERT_NE(cdr, nullptr);
    EXPECT_EQ(cdr->id, 1);
    EXPECT_EQ(cdr->analyser, &bulk);
    EXPECT_EQ(t.getExtension("image/cdr"), "cdr");
    EXPECT_EQ(t.getIcon("image/cdr"), "ico_cdr_riff");
    EXPECT_EQ(t.getDescription("image/cdr"), "CorelDRAW drawing (RIFF)");
    EXPECT_EQ(t.findById(1), cdr);
    EXPECT_EQ(t.findById(2)->mime, "application/zip");
}

TEST(MimeTypes, UnknownNamesAndIds) {
    TMimeTypes t;
    t.addMimeType("image/jpeg", "jpg", nullptr, "ico_photoicon");
    EXPECT_EQ(t.getExtension("image/png"), "");
    EXPECT_EQ(t.getIcon("image/png"), "");
    EXPECT_EQ(t.getDescription("image/png"), "");
    EXPECT_EQ(t.findByName("image/png"), nullptr);
    EXPECT_EQ(t.findById(1), nullptr);
    EXPECT_NE(t.findById(0), nullptr);
}

TEST(MimeTypes, MatchingIdsInIdOrder) {
    TMimeTypes t;
    const char* names[] = {"image/jpeg", "video/avi", "audio/mp3", "images/riff", "image/png", "audio/wav"};
    for (const char* n : names) t.addMimeType(n, "", nullptr, "");
    // The 99 is dropped, which shows the list is replaced rather than appended to.
    std::vector<uint16_t> ids = {99};
    t.getMatchingIds("image/*", ids);
    EXPECT_EQ(ids, (std::vector<uint16_t>{0, 4}));
    t.getMatchingIds("audio/*|video/*", ids);
    EXPECT_EQ(ids, (std::vector<uint16_t>{1, 2, 5}));
    t.getMatchingIds("*", ids);
    EXPECT_EQ(ids.size(), 6u);
}

TEST(MimeTypes, MalformedFilterKeepsTheCurrentList) {
    TMimeTypes t;
    t.addMimeType("image/jpeg", "jpg", nullptr, "");
    t.addMimeType("video/avi", "avi", nullptr, "");
    std::vector<uint16_t> ids;
    t.getMatchingIds("video/*", ids);
    EXPECT_THROW(t.getMatchingIds("image/*&video/*|audio/*", ids), WildcardException);
    // The filter that throws leaves the earlier result {1} as it was.
    EXPECT_EQ(ids, (std::vector<uint16_t>{1}));
}

}  // namespace
