// The updater's date and time texts.

#include <gtest/gtest.h>

#include "foundation/datetime.h"
#include "updater/date_text.h"

TEST(DateText, ProcessFormatsMakeTheTexts) {
    const TDateTimeFormats saved = DateTimeFormats();
    // Formats are set for the test and the saved ones restored at the end, since DateTimeFormats()
    // is shared state.
    DateTimeFormats() = {"mm-dd-yyyy", '-', "hh:nn:ss", ':'};
    const double day = EncodeDate(2024, 3, 5);
    EXPECT_EQ(DateTimeToStr(day + (13 * 3600 + 4 * 60 + 9) / 86400.0), "03-05-2024 13:04:09");
    EXPECT_EQ(DateTimeToStr(day), "03-05-2024");
    DateTimeFormats().dateSeparator = '.';
    // Single-letter fields are not zero-padded, and '/' prints as the current date separator '.'.
    EXPECT_EQ(FormatDateTimeText("d/m/yy h:n:s", day + 59 / 86400.0), "5.3.24 0:0:59");
    DateTimeFormats() = saved;
}
