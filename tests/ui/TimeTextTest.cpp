/*
 * Checks two text functions without a widget: NextClockText moves a clock text on by one second or
 * declines, and IsTimeOfDay accepts or rejects a time. The tick insists on the field's full width
 * with digits in place, while the time check allows spaces around the text.
 */
#include "ui/TimeText.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace cd::ui {
namespace {

struct ClockRow {
    const char* name;
    const char* field;
    std::optional<std::string> next; // nothing: the tick leaves the field as it is
};

class ClockTickTest : public ::testing::TestWithParam<ClockRow> {};

TEST_P(ClockTickTest, MovesOnBySecondOrLeavesTheField) {
    EXPECT_EQ(NextClockText(GetParam().field), GetParam().next);
}

// A blank first hour digit survives as long as the hour does not change: " 9:05:59" gives "
// 9:06:00", but " 9:59:59" gives "10:00:00". A part out of range or a blank anywhere else stops
// the tick.
INSTANTIATE_TEST_SUITE_P(
    Table, ClockTickTest,
    ::testing::Values(ClockRow{"Second", "13:45:30", "13:45:31"},
                      ClockRow{"MinuteRollsOver", "09:05:59", "09:06:00"},
                      ClockRow{"HourRollsOver", "12:59:59", "13:00:00"},
                      ClockRow{"Midnight", "23:59:59", "00:00:00"},
                      ClockRow{"BlankHourKeptWhenNotReached", " 9:05:07", " 9:05:08"},
                      ClockRow{"BlankHourKeptOnMinuteStep", " 9:05:59", " 9:06:00"},
                      ClockRow{"BlankHourStepsToTwoDigits", " 9:59:59", "10:00:00"},
                      ClockRow{"Empty", "  :  :  ", std::nullopt},
                      ClockRow{"HourTooBig", "25:00:00", std::nullopt},
                      ClockRow{"MinuteTooBig", "12:60:00", std::nullopt},
                      ClockRow{"SecondTooBig", "12:00:60", std::nullopt},
                      ClockRow{"BlankAfterHourDigit", "9 :05:07", std::nullopt},
                      ClockRow{"BlankInsideMinutes", "12: 5:07", std::nullopt},
                      // Reads as a time once trimmed, but the seconds " 0" cannot be counted on.
                      ClockRow{"BlankAfterLastSecondDigit", "12:05:0 ", std::nullopt},
                      ClockRow{"NotFullWidth", "1:05:07", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Two or three parts make a time. A single part, an empty part, a fourth part or a sign does not.
TEST(TimeOfDayTest, PartsAndRanges) {
    EXPECT_TRUE(IsTimeOfDay("00:00"));
    EXPECT_TRUE(IsTimeOfDay("  23:59:59  "));
    EXPECT_FALSE(IsTimeOfDay("12"));
    EXPECT_FALSE(IsTimeOfDay("12::00"));
    EXPECT_FALSE(IsTimeOfDay("12:00:00:00"));
    EXPECT_FALSE(IsTimeOfDay("-1:00"));
    EXPECT_FALSE(IsTimeOfDay(""));
}

} // namespace
} // namespace cd::ui
