/*
 * Tests the loaders that find a picture by name under the program folder's images directory and
 * put it into a QImage, an image list, a label or a button. Before each test the fixture writes
 * two small solid-colour PNGs and one file that cannot be decoded. It also captures the log, so a
 * test can check that a missing or broken name was reported as an error while its target stayed as
 * it was. ScaleGraphicInPlace is checked on its own, case by case, for how it keeps the aspect
 * ratio.
 */
#include "frontend/qt/pictures.h"

#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

#include "foundation/file_unc.h"
#include "frontend/qt/image_list.h"
#include "tests/support/program_folder.h"
#include "tests/support/test_env.h"
#include "tests/support/test_logger.h"

namespace {

// A program folder whose images/ holds a few small pictures.
class PicturesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The images folder must exist before write() saves into it.
        ForceDirectoriesUNC(folder.file("images"));
        write("wide", 64, 16, Qt::red);
        write("small", 16, 16, Qt::blue);
        WriteFileBytes(folder.file("images/broken.png"), std::string("\x89PNG\r\n\x1a\nnot really"));
    }
    void write(const std::string& name, int w, int h, Qt::GlobalColor color) {
        QImage image(w, h, QImage::Format_ARGB32);
        image.fill(color);
        // A failed save ends only write(); the test is marked failed, but SetUp goes on.
        ASSERT_TRUE(image.save(QString::fromStdString(folder.file("images/" + name + ".png")), "PNG"));
    }
    // Matches by substring, and only lines at error level, among all that the scoped logger has
    // captured.
    bool logged(const std::string& text) {
        for (const auto& [level, line] : logger.sink().lines())
            if (level == LL_ERROR && line.find(text) != std::string::npos) return true;
        return false;
    }

    ScopedProgramFolder folder;
    ScopedTestLogger logger;
};

}  // namespace

TEST_F(PicturesTest, LoadsPicturesIntoEveryKindOfTarget) {
    QImage wide = LoadPNG1("wide");
    ASSERT_FALSE(wide.isNull());
    EXPECT_EQ(wide.size(), QSize(64, 16));
    EXPECT_EQ(wide.pixelColor(3, 3), QColor(Qt::red));

    TImageList list(32, 32);
    // 64 x 16 into 32 x 32 cells: the width rules, so the ratio 32 / 64 takes the height from 16
    // to 8.
    LoadPNG3(list, "wide");   // wider than the cells: scaled to 32 x 8
    LoadPNG3(list, "small");  // fits: kept
    ASSERT_EQ(list.count(), 2);
    EXPECT_EQ(list.image(0).size(), QSize(32, 8));
    EXPECT_EQ(list.image(1).size(), QSize(16, 16));

    QLabel label;
    LoadPNG4(&label, "small");
    EXPECT_EQ(label.pixmap().size(), QSize(16, 16));
    QPushButton button;
    LoadPNG5(&button, "wide");
    EXPECT_FALSE(button.icon().isNull());
    // The icon size is the picture's own 64 x 16, not scaled.
    EXPECT_EQ(button.iconSize(), QSize(64, 16));
}

TEST_F(PicturesTest, AMissingOrBrokenPictureIsLoggedAndLeavesTheTargetAsItWas) {
    EXPECT_TRUE(LoadPNG1("nothing").isNull());
    // A name that resolves to nothing gives an empty path, which the message quotes as "".
    EXPECT_TRUE(logged("LoadPNG1: \"nothing\" (resolved to \"\") does not exist!"));
    EXPECT_TRUE(ResolveImagePath("nothing").empty());

    QLabel label;
    LoadPNG4(&label, "small");
    // The broken file leaves in place the pixmap loaded from small.
    LoadPNG4(&label, "broken");
    EXPECT_EQ(label.pixmap().size(), QSize(16, 16));
    EXPECT_TRUE(logged("is no PNG picture"));
    TImageList list(32, 32);
    LoadPNG3(list, "nothing");
    LoadPNG3(list, "broken");
    // Neither a missing nor a broken picture adds an entry.
    EXPECT_EQ(list.count(), 0);
    QPushButton button;
    LoadPNG5(&button, "nothing");
    EXPECT_TRUE(button.icon().isNull());
    EXPECT_TRUE(logged("LoadPNG5: \"nothing\""));
}

// The longer side is scaled to its bound, the height for a square, and the other side by the same
// ratio, truncated but never below one pixel.
TEST(ScaleGraphicInPlace, TheLongerSideTakesItsBoundAndTheOtherFollows) {
    struct Case {
        int w, h, toW, toH, wantW, wantH;
    } cases[] = {
        {200, 100, 50, 10, 50, 25},  // wider: the width rules, the height is not held to 10
        {100, 300, 16, 16, 5, 16},   // higher: 100 / 300 * 16 = 5.33 is cut to 5
        {40, 40, 16, 32, 32, 32},    // square counts as higher
        {1000, 1, 32, 32, 32, 1},    // a side cut to 0 keeps one pixel
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        QImage picture(c.w, c.h, QImage::Format_RGB32);
        picture.fill(Qt::green);
        ScaleGraphicInPlace(picture, c.toW, c.toH);
        EXPECT_EQ(picture.size(), QSize(c.wantW, c.wantH));
        // Scaling leaves the picture with an alpha channel, even when it started as RGB32.
        EXPECT_TRUE(picture.hasAlphaChannel());
        EXPECT_EQ(picture.pixelColor(c.wantW / 2, c.wantH / 2), QColor(Qt::green));
    }
    // A null image is left null.
    QImage empty;
    ScaleGraphicInPlace(empty, 16, 16);
    EXPECT_TRUE(empty.isNull());
}
