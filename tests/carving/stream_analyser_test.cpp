/*
 * Tests the analyser base type: `TAnalyseResult`'s inclusive start/stop length arithmetic, the
 * describe and dump texts built from the mime entries a subclass adds in its constructor, and that
 * the base registers no signatures. Two minimal subclasses serve as analysers; their identify
 * always fails.
 */
#include "carving/stream_analyser.h"

#include <gtest/gtest.h>

#include "carving/sig_matcher.h"
#include "foundation/logger.h"
#include "tests/support/test_logger.h"

namespace {

class TJpegLike : public TStreamAnalyser {
public:
    TJpegLike() : TStreamAnalyser("TJpegLike") {
        addMime("image/jpeg", "jpg", "ico_photoicon", "JPEG image");
        addMime("image/mpo", "mpo", "ico_photoicon", "MPO image");
    }
    bool identify(TComfortDataStream&, TAnalyseResult&) override { return false; }
};

class TBare : public TStreamAnalyser {
public:
    TBare() : TStreamAnalyser("TBare") {}
    bool identify(TComfortDataStream&, TAnalyseResult&) override { return false; }
};

TEST(AnalyseResult, LengthIsInclusive) {
    TAnalyseResult r;
    // A fresh result has length 1, which fits an inclusive stop: length = stop - start + 1.
    EXPECT_EQ(r.getLength(), 1);
    EXPECT_TRUE(r.mime.empty());
    EXPECT_EQ(r.stopIsMinimum, 0);
    EXPECT_EQ(r.analyser, nullptr);
    r.start = 4096;
    r.setLength(1);
    EXPECT_EQ(r.stop, 4096);
    // A length above 32 bits must survive: stop = 4096 + 0x100000000 - 1, and reading the length
    // back gives 0x100000000 again.
    r.setLength(0x100000000LL);
    EXPECT_EQ(r.stop, 4096 + 0x100000000LL - 1);
    EXPECT_EQ(r.getLength(), 0x100000000LL);
}

TEST(StreamAnalyser, DescribeAndDump) {
    ScopedTestLogger log(LL_INFO);
    TJpegLike jpeg;
    TBare bare;
    EXPECT_EQ(jpeg.describe(), "TJpegLike [ image/jpeg image/mpo ]");
    EXPECT_EQ(bare.describe(), "TBare [ ]");
    // The default limit is the largest 32-bit signed value.
    EXPECT_EQ(jpeg.maxStreamSize, 2147483647);
    // Dump logs one header line with the class name and limit, then one line per mime entry in the
    // order they were added.
    jpeg.dump();
    EXPECT_EQ(log.texts(),
              (std::vector<std::string>{
                  "TJpegLike > --------------------- TJpegLike, max stream size:2147483647 ----------------------",
                  "TMimeEntry > Mime=image/jpeg, Ext=jpg, Icon=ico_photoicon, Descr=JPEG image",
                  "TMimeEntry > Mime=image/mpo, Ext=mpo, Icon=ico_photoicon, Descr=MPO image"}));
}

TEST(StreamAnalyser, BaseRegistersNoSignature) {
    TBare bare;
    TSigMatcher m(600);
    bare.registerSignatures(m, 3);
    EXPECT_EQ(m.signatureCount(), 0);
}

}  // namespace
