#include "panels/ClockTicks.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace cd::ticks {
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

struct TimerRow {
    const char* name;
    const char* field;
    int countBefore;
    int countAfter;
    std::optional<std::string> next;
};

class TimerTickTest : public ::testing::TestWithParam<TimerRow> {};

TEST_P(TimerTickTest, CountsEveryTickAndStepsAMinuteAfterSixty) {
    const TimerRow& row = GetParam();
    const TimerTick tick = NextTimerText(row.field, row.countBefore);
    EXPECT_EQ(tick.tickCount, row.countAfter);
    EXPECT_EQ(tick.text, row.next);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TimerTickTest,
    ::testing::Values(TimerRow{"FirstTickKeepsTime", "23:59", 0, 1, "23:59"},
                      TimerRow{"FiftyNinthTickKeepsTime", "23:59", 58, 59, "23:59"},
                      TimerRow{"SixtiethTickRollsOverMidnight", "23:59", 59, 0, "00:00"},
                      TimerRow{"SixtiethTickStepsMinute", "08:15", 59, 0, "08:16"},
                      TimerRow{"SixtiethTickStepsHour", "12:59", 59, 0, "13:00"},
                      TimerRow{"BlankHourKept", " 9:15", 59, 0, " 9:16"},
                      TimerRow{"BlankHourStepsToTwoDigits", " 9:59", 59, 0, "10:00"},
                      // A count driven past 60 by unreadable fields is not carried over.
                      TimerRow{"CountPastSixtyStepsOnce", "12:00", 75, 0, "12:01"},
                      TimerRow{"UnreadableStillCounts", "  :  ", 5, 6, std::nullopt},
                      TimerRow{"UnreadableCountsPastSixty", "24:00", 59, 60, std::nullopt},
                      // "12:5 " reads as 12:05 once trimmed; only the minute step looks at
                      // "5 " itself, and that ends the tick with the count already reset.
                      TimerRow{"TrailingBlankShownAsItStands", "12:5 ", 10, 11, "12:5 "},
                      TimerRow{"TrailingBlankFailsTheStep", "12:5 ", 59, 0, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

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
} // namespace cd::ticks
