/*
 * Checks the digits and words a tile shows, worked out from the board's state without opening a
 * window. Each table row feeds frames to a fresh bus at 0 ms, runs it for some seconds and
 * compares what tile_text makes of one board. Two more tests follow the blinking colon of a timer
 * and the line module_text writes for the wireless module. Time is virtual, and each test passes
 * it in rising order.
 */
#include "view/tile_text.hpp"

#include "boardsim/bus.hpp"

#include <gtest/gtest.h>

namespace boardsim::view {
namespace {

struct TileCase {
    const char* name;
    const char* frames; // sent to a bus of boards 00-FF with 05 silent and 06 echoing ID+1
    std::uint8_t id;
    long long seconds; // the bus runs this long after the frames
    const char* digits;
    const char* description;
    friend void PrintTo(const TileCase& row, std::ostream* os) { *os << row.name; }
};

class TileTexts : public testing::TestWithParam<TileCase> {};

TEST_P(TileTexts, DigitsAndDescription) {
    const auto& row = GetParam();
    BusConfig config;
    // A silent or wrongly answering board still obeys its frames: the last two rows expect the
    // count 0007 as well as the note in the description.
    config.silent.insert(0x05);
    config.wrong_echo.insert(0x06);
    Bus bus(config);
    bus.feed(row.frames, Millis{0});
    bus.tick(Millis{row.seconds * 1000});
    const TileText text = tile_text(*bus.board(row.id));
    EXPECT_EQ(text.digits, row.digits);
    EXPECT_EQ(text.description, row.description);
}

// 83 s after 0815 is 08:16:23, and the timer's digits leave the seconds out. On the 12-hour
// display 13:45 turns into 01:45 PM and 00:05 into 12:05 AM.
INSTANTIATE_TEST_SUITE_P(
    , TileTexts,
    testing::Values(
        TileCase{"fresh_counter", "<STX><04><IN><ETX>", 0x04, 0, "0001",
                 "count 0001, counting up, stopped"},
        TileCase{"counter_down", "<STX><04><DA0042><ETX><STX><04><DN><ETX>", 0x04, 0, "0042",
                 "count 0042, counting down, stopped"},
        TileCase{"timer_running", "<STX><04><DA0815><ETX><STX><04><SG1><ETX>", 0x04, 83, "0816",
                 "timer 08:16:23, counting up, running"},
        TileCase{"clock_24_hour", "<STX><04><CL1345300><ETX>", 0x04, 2, "134532",
                 "clock 13:45:32, 24-hour"},
        TileCase{"clock_12_hour_afternoon", "<STX><04><CL1345301><ETX>", 0x04, 0, "014530",
                 "clock 01:45:30, 12-hour, PM"},
        TileCase{"clock_12_hour_midnight", "<STX><04><CL0005001><ETX>", 0x04, 0, "120500",
                 "clock 12:05:00, 12-hour, AM"},
        TileCase{"date_and_radio", "<ID04><SC>2604121614300010<E><ID04><F1>75<E><ID04><P7>65<E>",
                 0x04, 0, "0000",
                 "count 0000, counting up, stopped, date 2026-12-16 Wed 14:30:00, RF 915 MHz, "
                 "power 7"},
        TileCase{"silent_board", "<STX><05><DA0007><ETX>", 0x05, 0, "0007",
                 "count 0007, counting up, stopped, silent"},
        TileCase{"faulty_board", "<STX><06><DA0007><ETX>", 0x06, 0, "0007",
                 "count 0007, counting up, stopped, faulty: answers as the next ID"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TileText, ARunningTimerBlinksItsColonWithTheSeconds) {
    Bus bus(BusConfig{});
    bus.feed("<STX><04><SG1><ETX>", Millis{0});
    std::string colon;
    for (int second = 0; second < 4; ++second) {
        bus.tick(Millis{second * 1000});
        // Readings at 0, 1, 2 and 3 s give lit, dark, lit, dark: the colon is lit on even seconds.
        colon += tile_text(*bus.board(0x04)).colons_lit ? '*' : '-';
    }
    bus.feed("<STX><04><SG0><ETX>", Millis{4500});
    colon += tile_text(*bus.board(0x04)).colons_lit ? '*' : '-';
    EXPECT_EQ(colon, "*-*-*") << "a stopped timer keeps its colon lit";
}

TEST(TileText, ModuleLine) {
    Bus bus(BusConfig{});
    EXPECT_EQ(module_text(bus.module()), "Wireless module: nothing set yet");
    bus.feed("+++", Millis{0});
    // Each setting here follows its own +++ by a second and ends with a carriage return.
    bus.feed("F13\r", Millis{1000});
    bus.feed("+++", Millis{2000});
    bus.feed("P05\r", Millis{3000});
    EXPECT_EQ(module_text(bus.module()), "Wireless module: 915 MHz, power 5");
}

} // namespace
} // namespace boardsim::view
