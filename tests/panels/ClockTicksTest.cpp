/*
 * Runs NextTimerText over a table of clock fields and tick counts, and checks the new count and
 * the text it returns for each row.
 */
#include "panels/ClockTicks.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace cd::ticks {
namespace {

struct TimerRow {
    const char* name;
    const char* field;
    int countBefore;
    int countAfter;
    // Empty when the tick has no text to show, which is not the same as returning the field
    // unchanged.
    std::optional<std::string> next;
};

class TimerTickTest : public ::testing::TestWithParam<TimerRow> {};

TEST_P(TimerTickTest, CountsEveryTickAndStepsAMinuteAfterSixty) {
    const TimerRow& row = GetParam();
    const TimerTick tick = NextTimerText(row.field, row.countBefore);
    // Count and text are checked apart because they can part ways: "24:00" at 59 gives no text and
    // counts on to 60, while "12:5 " at 59 gives no text but resets the count to 0.
    EXPECT_EQ(tick.tickCount, row.countAfter);
    EXPECT_EQ(tick.text, row.next);
}

// The columns are name, field, count before, count after and text. "23:59" shows the rule: at 58
// the count becomes 59 and the text stays, at 59 the count returns to 0 and the text steps to
// "00:00".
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

} // namespace
} // namespace cd::ticks
