/*
 * Drives a simulated bus with frames written as text and checks what comes of them: the reply, the
 * last log line and the state of the boards. Frames of the form <IDxx>...<E> name a board, end in
 * a checksum and may be answered; those of the form <STX>...<ETX> have no checksum here and bring
 * back an empty reply even when they take effect. Two parameterized suites run one table row per
 * test, while the single tests below look at board state and at renumbering. Each test fills in
 * its BusConfig before building its own Bus, so nothing carries over from one test to the next.
 */
#include "sim_helpers.hpp"

#include <gtest/gtest.h>

namespace boardsim::test {
namespace {

struct AddressedCase {
    const char* name;
    // Ids of the boards on the bus, in the text form that ids() reads: a list such as "05", or
    // "all".
    std::string present;
    std::string input; // may start with plain frames that prepare the board
    // Empty when the bus must stay silent; the log line then tells which reason for silence
    // applied.
    std::string reply;
    std::string log; // the line for the addressed frame
    // Test listings show the row name, not the struct's bytes.
    friend void PrintTo(const AddressedCase& row, std::ostream* os) { *os << row.name; }
};

class AddressedFrames : public testing::TestWithParam<AddressedCase> {};

TEST_P(AddressedFrames, ReplyAndLogLine) {
    const auto& row = GetParam();
    BusConfig config;
    config.present = ids(row.present);
    Bus bus(config);
    // The input goes in as one string, so a row's plain frames have taken effect by the time the
    // status query is answered. Comparing the whole reply also proves that those plain frames
    // added no output of their own.
    EXPECT_EQ(send(bus, row.input), row.reply);
    EXPECT_EQ(last_log_line(bus), row.log);
}

// The checksum is the XOR of the command's bytes, brackets included, in two upper-case hex digits:
// for <QA>, 3C ^ 51 ^ 41 ^ 3E = 12. The board id stays out of it, so 12 fits 05, 06 and FF alike;
// for SC the fourteen characters after the bracket count too, a blank as 20. Rows that test
// another fault need a matching checksum: <F4>70 and the date with weekday 08 have one, so their
// silence comes from the command and the date. Row names become test names, so they must be unique
// and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    , AddressedFrames,
    testing::Values(
        AddressedCase{"status_fresh_board", "all", "<ID05><QA>12<E>", "STA000A,05",
                      "05 QA  status -> STA000A,05"},
        AddressedCase{"status_shows_count", "all", "<STX><05><DA0043><ETX><ID05><QA>12<E>",
                      "STA043A,05", "05 QA  status -> STA043A,05"},
        AddressedCase{"status_count_modulo_1000", "all", "<STX><05><DA1234><ETX><ID05><QA>12<E>",
                      "STA234A,05", "05 QA  status -> STA234A,05"},
        AddressedCase{"status_board_ff", "all", "<IDFF><QA>12<E>", "STA000A,FF",
                      "FF QA  status -> STA000A,FF"},
        AddressedCase{"date_time", "all", "<ID00><SC>0705020114300015<E>", "ACK00",
                      "00 SC  date 2007-02-01 (day 05) time 14:30:00 -> ACK00"},
        AddressedCase{"date_time_blank_in_hour", "all", "<ID00><SC>07050201 9300009<E>", "ACK00",
                      "00 SC  date 2007-02-01 (day 05) time  9:30:00 (blank in time accepted) "
                      "-> ACK00"},
        AddressedCase{"rf_frequency", "all", "<ID05><F1>75<E>", "ACK05",
                      "05 F   rf 915 MHz -> ACK05"},
        AddressedCase{"rf_frequency_lowest", "all", "<ID05><F0>74<E>", "ACK05",
                      "05 F   rf 913 MHz -> ACK05"},
        AddressedCase{"rf_power", "all", "<ID0A><P7>65<E>", "ACK0A", "0A P   rf power 7 -> ACK0A"},
        AddressedCase{"rf_power_highest", "all", "<ID1A><P9>6B<E>", "ACK1A",
                      "1A P   rf power 9 -> ACK1A"},
        AddressedCase{"date_time_bad_checksum", "all", "<ID00><SC>0705020114300016<E>", "",
                      "00 SC  bad checksum 16 (expected 15), silent"},
        AddressedCase{"status_bad_checksum", "all", "<ID05><QA>13<E>", "",
                      "05 QA  bad checksum 13 (expected 12), silent"},
        AddressedCase{"checksum_lower_case", "all", "<ID1A><P9>6b<E>", "",
                      "1A P   bad checksum 6b (expected 6B), silent"},
        AddressedCase{"absent_board", "05", "<ID06><QA>12<E>", "", "06 QA  no such board, silent"},
        AddressedCase{"id_lower_case", "all", "<ID0a><QA>12<E>", "",
                      "0a QA  id not upper-case hex, silent"},
        AddressedCase{"rf_frequency_out_of_range", "all", "<ID05><F4>70<E>", "",
                      "05 F   unknown command <F4>, silent"},
        AddressedCase{"date_time_bad_day_of_week", "all", "<ID00><SC>0708020114300018<E>", "",
                      "00 SC  bad date-time '07080201143000', silent"}),
    [](const auto& info) { return std::string(info.param.name); });

struct PlainCase {
    const char* name;
    // Frames that bring the board into its starting state; empty for a fresh board.
    std::string before;
    std::string frame;
    std::string log;
    // Test listings show the row name, not the struct's bytes.
    friend void PrintTo(const PlainCase& row, std::ostream* os) { *os << row.name; }
};

class PlainFrames : public testing::TestWithParam<PlainCase> {};

TEST_P(PlainFrames, AppliedSilentlyAndLogged) {
    const auto& row = GetParam();
    Bus bus(BusConfig{});
    send(bus, row.before);
    // The log is taken between the two sends so that the line checked below stems from row.frame
    // and not from the preparation.
    bus.take_log();
    EXPECT_EQ(send(bus, row.frame), "");
    EXPECT_EQ(last_log_line(bus), row.log);
}

// The count has four digits and wraps both ways: 9999 goes up to 0000, and a fresh board's 0000
// goes down to 9999. What DA sets depends on the board's state: on a fresh board 0042 is a count,
// but after SG0 the digits 0045 are a timer of 00:45. CL takes HHMMSS and a final digit for the
// mode, 0 for 24 hours and 1 for 12. Bad input is still logged, with the offending text quoted,
// and ends in "ignored".
INSTANTIATE_TEST_SUITE_P(
    , PlainFrames,
    testing::Values(
        PlainCase{"increment", "<STX><05><DA0042><ETX>", "<STX><05><IN><ETX>", "05 IN  count 0043"},
        PlainCase{"increment_wraps_to_zero", "<STX><05><DA9999><ETX>", "<STX><05><IN><ETX>",
                  "05 IN  count 0000"},
        PlainCase{"decrement", "<STX><05><DA0042><ETX>", "<STX><05><DE><ETX>", "05 DE  count 0041"},
        PlainCase{"decrement_wraps_to_9999", "", "<STX><05><DE><ETX>", "05 DE  count 9999"},
        PlainCase{"reset", "<STX><1A><DA0042><ETX>", "<STX><1A><RE><ETX>", "1A RE  count 0000"},
        PlainCase{"count_up", "", "<STX><1A><UP><ETX>", "1A UP  direction up"},
        PlainCase{"count_down", "", "<STX><1A><DN><ETX>", "1A DN  direction down"},
        PlainCase{"start", "", "<STX><05><SG1><ETX>", "05 SG1 running"},
        PlainCase{"stop", "<STX><05><SG1><ETX>", "<STX><05><SG0><ETX>", "05 SG0 stopped"},
        PlainCase{"set_number", "", "<STX><03><DA0042><ETX>", "03 DA  count 0042"},
        PlainCase{"set_timer_after_stop", "<STX><04><SG0><ETX>", "<STX><04><DA0045><ETX>",
                  "04 DA  timer 00:45"},
        PlainCase{"clock_24_hour", "", "<STX><05><CL1430000><ETX>", "05 CL  clock 14:30:00 24h"},
        PlainCase{"clock_12_hour", "", "<STX><05><CL0915301><ETX>", "05 CL  clock 09:15:30 12h"},
        PlainCase{"clock_out_of_range", "", "<STX><05><CL2500000><ETX>",
                  "05 CL  bad clock '2500000', ignored"},
        PlainCase{"number_not_digits", "", "<STX><05><DA00x2><ETX>",
                  "05 DA  bad number '00x2', ignored"},
        PlainCase{"number_too_short", "", "<STX><05><DA042><ETX>",
                  "05 DA  bad argument '042', ignored"},
        PlainCase{"unknown_command", "", "<STX><05><XY><ETX>",
                  "05 XY  unknown command 'XY', ignored"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BoardState, FramesChangeOnlyTheirBoard) {
    Bus bus(BusConfig{});
    // DA comes before SG1, while the board is still fresh, so that 0042 is taken as a count.
    send(bus, "<STX><05><DA0042><ETX><STX><05><DN><ETX><STX><05><SG1><ETX>"
              "<STX><05><CL0915301><ETX>");
    // The SC digits read year 07, weekday 05, month 02, day 01, then 14:30:00, with 15 as the
    // checksum. Its time differs from the 09:15:30 given to CL above, so a mix-up of clock and
    // date_time would show.
    send(bus, "<ID05><SC>0705020114300015<E><ID05><F3>77<E><ID05><P5>67<E>");

    const Board* board = bus.board(0x05);
    // A fatal check, because the pointer is dereferenced from here on; the optional clock and
    // date_time are guarded in the same way below.
    ASSERT_NE(board, nullptr);
    EXPECT_EQ(board->count, 42);
    EXPECT_FALSE(board->counting_up);
    EXPECT_TRUE(board->running);
    ASSERT_TRUE(board->clock);
    EXPECT_EQ(board->clock->hour, 9);
    EXPECT_EQ(board->clock->minute, 15);
    EXPECT_EQ(board->clock->second, 30);
    EXPECT_TRUE(board->clock->twelve_hour);
    ASSERT_TRUE(board->date_time);
    EXPECT_EQ(board->date_time->year, 2007);
    EXPECT_EQ(board->date_time->day_of_week, 5);
    EXPECT_EQ(board->date_time->month, 2);
    EXPECT_EQ(board->date_time->day, 1);
    EXPECT_EQ(board->date_time->hour, 14);
    EXPECT_EQ(board->date_time->minute, 30);
    // F3 gives 919, in line with the rows above: F0 is 913 and F1 is 915, so each step adds 2 MHz
    // and 913 + 2 * 3 = 919.
    EXPECT_EQ(board->rf_frequency_mhz, 919);
    EXPECT_EQ(board->rf_power, 5);

    // Board 06 got no frame, so it must still have its initial values.
    const Board* other = bus.board(0x06);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->count, 0);
    EXPECT_FALSE(other->running);
    EXPECT_FALSE(other->date_time);
}

TEST(BoardState, PlainFrameForAbsentBoardIsIgnored) {
    BusConfig config;
    config.present = ids("05");
    Bus bus(config);
    EXPECT_EQ(send(bus, "<STX><06><DA0042><ETX>"), "");
    EXPECT_EQ(last_log_line(bus), "06 DA  no such board, ignored");
    // A frame must not create the board it names: looking up an absent id still gives a null
    // pointer.
    EXPECT_EQ(bus.board(0x06), nullptr);
    EXPECT_EQ(bus.board(0x05)->count, 0);
}

TEST(IdAssignment, TakenWhenOneBoardIsPresent) {
    BusConfig config;
    config.present = ids("00");
    Bus bus(config);
    EXPECT_EQ(send(bus, "<STX><ID><05><ETX>"), "");
    EXPECT_EQ(last_log_line(bus), "-- ID  new id 05 (was 00)");
    EXPECT_EQ(send(bus, "<ID05><QA>12<E>"), "STA000A,05");
    // The old id must fall silent, which shows that the board moved to 05 and was not copied
    // there.
    EXPECT_EQ(send(bus, "<ID00><QA>12<E>"), "");
}

TEST(IdAssignment, IgnoredWhenSeveralBoardsArePresent) {
    BusConfig config;
    config.present = ids("00,01");
    Bus bus(config);
    send(bus, "<STX><ID><05><ETX>");
    EXPECT_EQ(last_log_line(bus), "-- ID  new id 05 ignored: 2 boards present");
    // Neither board may take the new id, since the frame does not say which one it means.
    EXPECT_EQ(bus.board(0x05), nullptr);
    EXPECT_EQ(send(bus, "<ID00><QA>12<E>"), "STA000A,00");
}

TEST(IdAssignment, FaultsStayWithTheRenumberedBoard) {
    BusConfig config;
    config.present = ids("00");
    // The fault is configured under the old id 00. After the renumbering, board 05 still answers
    // with a wrong id, 06, so the fault has to move along with the board.
    config.wrong_echo = ids("00");
    Bus bus(config);
    send(bus, "<STX><ID><05><ETX>");
    EXPECT_EQ(send(bus, "<ID05><QA>12<E>"), "STA000A,06");
}

} // namespace
} // namespace boardsim::test
