// Boards that run on by themselves, on virtual time: the bus is fed a time, never reads a clock.

#include "sim_helpers.hpp"

#include <gtest/gtest.h>

namespace boardsim::test {
namespace {

// Formats the stored 24-hour time. A board set to a 12-hour display still gives 13:00:00 here,
// which one of the rollover rows relies on.
std::string clock_text(const Board& board) {
    const ClockTime& c = board.clock.value();
    return zero_padded(static_cast<unsigned>(c.hour), 2) + ":" +
           zero_padded(static_cast<unsigned>(c.minute), 2) + ":" +
           zero_padded(static_cast<unsigned>(c.second), 2);
}

// `count` holds hours and minutes as four decimal digits: 816 prints as 0816 and means 8 hours 16
// minutes. "running" repeats the board's flag, which can be set while nothing advances, as in the
// counter_does_not_run row.
std::string timer_text(const Board& board) {
    return zero_padded(static_cast<unsigned>(board.count), 4) + ":" +
           zero_padded(static_cast<unsigned>(board.timer_second), 2) +
           (board.running ? " running" : " stopped");
}

std::string date_text(const Board& board) {
    const DateTime& d = board.date_time.value();
    return std::to_string(d.year) + "-" + zero_padded(static_cast<unsigned>(d.month), 2) + "-" +
           zero_padded(static_cast<unsigned>(d.day), 2) + " day " + std::to_string(d.day_of_week) +
           " " + zero_padded(static_cast<unsigned>(d.hour), 2) + ":" +
           zero_padded(static_cast<unsigned>(d.minute), 2) + ":" +
           zero_padded(static_cast<unsigned>(d.second), 2);
}

Millis ms(long long value) {
    return Millis{value};
}

TEST(Ticking, ClockStartsItsSecondWhenSetAndCatchesUpOnAnyLaterTime) {
    Bus bus(BusConfig{});
    send(bus, "<STX><05><CL1345300><ETX>", ms(300));
    const Board& board = *bus.board(0x05);
    EXPECT_EQ(board.shows, Shows::clock);
    // Set at 300 ms, the clock changes at 1300, 2300 and so on, not on the bus's whole seconds. By
    // 10300 ms ten changes have passed, from 30 to 40.
    EXPECT_EQ(bus.next_second(), ms(1300));
    bus.tick(ms(1299));
    EXPECT_EQ(clock_text(board), "13:45:30");
    bus.tick(ms(1300));
    EXPECT_EQ(clock_text(board), "13:45:31");
    bus.tick(ms(10300));
    EXPECT_EQ(clock_text(board), "13:45:40");
    EXPECT_EQ(bus.next_second(), ms(11300));
    // Setting it again starts a new second at that moment.
    send(bus, "<STX><05><CL0000000><ETX>", ms(10900));
    EXPECT_EQ(bus.next_second(), ms(11900));
    // A host that slept for a day finds the clock a day on.
    bus.tick(ms(10900 + 86'400'000));
    // 86,400,000 ms is 86,400 seconds, so a single tick has to make up a whole day and land on the
    // time that was set.
    EXPECT_EQ(clock_text(board), "00:00:00");
    // The answering host is not woken for the seconds: it only waits for frames.
    EXPECT_EQ(bus.next_deadline(), std::nullopt);
}

struct ClockCase {
    const char* name;
    const char* frame;
    const char* after_one_second;
    friend void PrintTo(const ClockCase& row, std::ostream* os) { *os << row.name; }
};

class ClockRollover : public testing::TestWithParam<ClockCase> {};

TEST_P(ClockRollover, NextSecond) {
    Bus bus(BusConfig{});
    send(bus, GetParam().frame, ms(0));
    bus.tick(ms(1000));
    EXPECT_EQ(clock_text(*bus.board(0x05)), GetParam().after_one_second);
}

// The first six digits after CL are hours, minutes and seconds; the seventh picks the display, 0
// for 24 hours and 1 for 12. The two hour rows differ just there and expect the same stored time.
INSTANTIATE_TEST_SUITE_P(
    , ClockRollover,
    testing::Values(ClockCase{"midnight", "<STX><05><CL2359590><ETX>", "00:00:00"},
                    ClockCase{"hour", "<STX><05><CL1259590><ETX>", "13:00:00"},
                    ClockCase{"hour_twelve_hour_display", "<STX><05><CL1259591><ETX>", "13:00:00"},
                    ClockCase{"minute", "<STX><05><CL0905590><ETX>", "09:06:00"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Ticking, TimerRunsOnlyWhileStartedAndTheStatusReplyReadsIt) {
    Bus bus(BusConfig{});
    send(bus, "<STX><05><DA0815><ETX>", ms(0));
    const Board& board = *bus.board(0x05);
    EXPECT_EQ(bus.next_second(), std::nullopt) << "a loaded timer waits for its start";
    send(bus, "<STX><05><SG1><ETX>", ms(500));
    EXPECT_EQ(board.shows, Shows::timer);
    // Started at 500 ms, the timer changes at 1500, 2500 and so on. After 59 changes it is at
    // 0815:59, and one more carries into the minutes.
    bus.tick(ms(500 + 59'000));
    EXPECT_EQ(timer_text(board), "0815:59 running");
    // No tick comes first: the feed at 60,500 ms has to bring the timer forward before the query
    // is answered, or the reply would still say 815. The reply shows the last three digits of
    // 0816.
    EXPECT_EQ(send(bus, "<ID05><QA>12<E>", ms(500 + 60'000)), "STA816A,05");
    EXPECT_EQ(timer_text(board), "0816:00 running");
    send(bus, "<STX><05><SG0><ETX>", ms(61'000));
    EXPECT_EQ(bus.next_second(), std::nullopt);
    bus.tick(ms(200'000));
    EXPECT_EQ(timer_text(board), "0816:00 stopped");
    // Started again, it goes on from where it stopped, its seconds from the start.
    send(bus, "<STX><05><SG1><ETX>", ms(200'000));
    EXPECT_EQ(bus.next_second(), ms(201'000));
    send(bus, "<STX><05><RE><ETX>", ms(200'700));
    bus.tick(ms(203'000));
    // RE clears the count but does not restart the second that began at 200,000 ms, so the changes
    // at 201,000, 202,000 and 203,000 make three. A second starting afresh at 200,700 would give
    // 0000:02.
    EXPECT_EQ(timer_text(board), "0000:03 running");
}

struct TimerCase {
    const char* name;
    const char* frames; // sent at 0, then the bus runs for `seconds`
    int seconds;
    const char* shown;
    friend void PrintTo(const TimerCase& row, std::ostream* os) { *os << row.name; }
};

class TimerTicks : public testing::TestWithParam<TimerCase> {};

TEST_P(TimerTicks, Shown) {
    Bus bus(BusConfig{});
    send(bus, GetParam().frames, ms(0));
    bus.tick(ms(GetParam().seconds * 1000LL));
    EXPECT_EQ(timer_text(*bus.board(0x05)), GetParam().shown);
}

// Going up, 0159 plus a minute is 0200, and 9959 wraps to 0000. Going down, one second takes
// 0100:00 to 0059:59. 0001 reaches zero after 60 s and stays there for the other 540, with the
// running flag cleared. 0075 means 75 minutes, so it is at 0115:01 after one second.
INSTANTIATE_TEST_SUITE_P(
    , TimerTicks,
    testing::Values(TimerCase{"up_past_the_hour", "<STX><05><DA0159><ETX><STX><05><SG1><ETX>", 60,
                              "0200:00 running"},
                    TimerCase{"up_round_to_zero", "<STX><05><DA9959><ETX><STX><05><SG1><ETX>", 60,
                              "0000:00 running"},
                    TimerCase{"down_borrows",
                              "<STX><05><DA0100><ETX><STX><05><DN><ETX><STX><05><SG1><ETX>", 1,
                              "0059:59 running"},
                    TimerCase{"down_stops_at_zero",
                              "<STX><05><DA0001><ETX><STX><05><DN><ETX><STX><05><SG1><ETX>", 600,
                              "0000:00 stopped"},
                    TimerCase{"minutes_above_59_carry", "<STX><05><DA0075><ETX><STX><05><SG1><ETX>",
                              1, "0115:01 running"},
                    // Counting is a counter's business: a started board that counts does not run.
                    TimerCase{"counter_does_not_run", "<STX><05><SG1><ETX><STX><05><IN><ETX>", 60,
                              "0001:00 running"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Ticking, TimerDownAtZeroLeavesNothingRunning) {
    Bus bus(BusConfig{});
    send(bus, "<STX><05><DA0001><ETX><STX><05><DN><ETX><STX><05><SG1><ETX>", ms(0));
    bus.tick(ms(60'000));
    // The timer hit zero at exactly this tick. With no other clock or timer going on the bus, a
    // leftover time here would wake a host for nothing.
    EXPECT_EQ(bus.next_second(), std::nullopt);
}

struct DateCase {
    const char* name;
    const char* frame;
    const char* after_one_second;
    friend void PrintTo(const DateCase& row, std::ostream* os) { *os << row.name; }
};

class DateRollover : public testing::TestWithParam<DateCase> {};

TEST_P(DateRollover, NextSecond) {
    Bus bus(BusConfig{});
    send(bus, GetParam().frame, ms(0));
    bus.tick(ms(1000));
    EXPECT_EQ(date_text(*bus.board(0x00)), GetParam().after_one_second);
}

// The first 14 digits are year, day of the week, month, day, hour, minute and second, two each: 26
// 04 12 16 14 30 00 is 16 December 2026, day 4, at 14:30:00. Sunday is day 1, so day 7 is followed
// by 1. A 31 April is taken as sent and goes on to 1 May.
INSTANTIATE_TEST_SUITE_P(
    , DateRollover,
    testing::Values(
        DateCase{"second", "<ID00><SC>2604121614300010<E>", "2026-12-16 day 4 14:30:01"},
        DateCase{"new_year_and_week", "<ID00><SC>2605123123595913<E>", "2027-01-01 day 6 00:00:00"},
        DateCase{"leap_day", "<ID00><SC>2802022823595913<E>", "2028-02-29 day 3 00:00:00"},
        DateCase{"no_leap_day", "<ID00><SC>270102282359591F<E>", "2027-03-01 day 2 00:00:00"},
        DateCase{"saturday_to_sunday", "<ID00><SC>260712192359591B<E>",
                 "2026-12-20 day 1 00:00:00"},
        DateCase{"day_the_month_lacks", "<ID00><SC>2605043123595914<E>",
                 "2026-05-01 day 6 00:00:00"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace boardsim::test
