/*
 * Compares composed frames byte for byte with literal texts and checks which arguments the
 * composers refuse. Two table-driven suites pair a builder or a set of date fields with the
 * expected text, and plain tests cover markers, checksum and limits. Two framings appear: the STX
 * frames carry no checksum, while AddressedFrame takes a payload made by another function and puts
 * the board ID before it and a two-digit checksum after it.
 */
#include "core/protocol/Frames.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace cd::frames {
namespace {

// The name also ends up in the test's name, so GoogleTest needs it unique and made of letters,
// digits and underscores.
struct FrameRow {
    const char* name;
    // Deferred so that the composer runs inside the test body: an exception from it then fails
    // that one row instead of escaping while the table is being registered.
    std::function<std::string()> build;
    const char* expected;
};

void PrintTo(const FrameRow& row, std::ostream* os) {
    *os << row.name;
}

class CatalogueFrame : public ::testing::TestWithParam<FrameRow> {};

// Board IDs come out as two upper-case hex digits (10 gives 0A) and numbers as four decimal digits
// (42 gives DA0042). In the addressed frames the checksum leaves the ID out: the status query has
// 12 for board 00 and for board 05.
TEST_P(CatalogueFrame, IsExactBytes) {
    EXPECT_EQ(GetParam().build(), GetParam().expected);
}

// One row per catalogue entry (and the edges of the board ID).
INSTANTIATE_TEST_SUITE_P(
    Catalogue, CatalogueFrame,
    ::testing::Values(
        FrameRow{"UpCounterInc", [] { return Increment(0x1A); }, "<STX><1A><IN><ETX>"},
        FrameRow{"UpCounterReset", [] { return Reset(0x00); }, "<STX><00><RE><ETX>"},
        FrameRow{"SetNumber42", [] { return SetNumber(3, 42); }, "<STX><03><DA0042><ETX>"},
        FrameRow{"SetNumber0", [] { return SetNumber(3, 0); }, "<STX><03><DA0000><ETX>"},
        FrameRow{"SetNumber1234", [] { return SetNumber(0xFF, 1234); }, "<STX><FF><DA1234><ETX>"},
        FrameRow{"Dec", [] { return Decrement(10); }, "<STX><0A><DE><ETX>"},
        FrameRow{"CountUp", [] { return CountUp(0x1A); }, "<STX><1A><UP><ETX>"},
        FrameRow{"CountDown", [] { return CountDown(0x1A); }, "<STX><1A><DN><ETX>"},
        FrameRow{"Clock24", [] { return SetClock(5, "14", "30", "00", false); },
                 "<STX><05><CL1430000><ETX>"},
        FrameRow{"Clock12BlankHour", [] { return SetClock(5, " 9", "05", "07", true); },
                 "<STX><05><CL 905071><ETX>"},
        FrameRow{"TimerStart", [] { return Start(0x20); }, "<STX><20><SG1><ETX>"},
        FrameRow{"TimerStop", [] { return Stop(0x20); }, "<STX><20><SG0><ETX>"},
        FrameRow{"SetTimer", [] { return SetTimer(1, "12", "34"); }, "<STX><01><DA1234><ETX>"},
        FrameRow{"AssignId5", [] { return AssignId(5); }, "<STX><ID><05><ETX>"},
        FrameRow{"AssignId171", [] { return AssignId(171); }, "<STX><ID><AB><ETX>"},
        FrameRow{"AssignId255", [] { return AssignId(255); }, "<STX><ID><FF><ETX>"},
        FrameRow{"DateTimeThursday2007",
                 [] { return AddressedFrame(0, DateTimePayload(2007, 2, 1, 5, "14", "30", "00")); },
                 "<ID00><SC>0705020114300015<E>"},
        FrameRow{
            "DateTimeLeapDay2008",
            [] { return AddressedFrame(0, DateTimePayload(2008, 2, 29, 6, "09", "05", "07")); },
            "<ID00><SC>080602290905071E<E>"},
        FrameRow{"StatusQuery00", [] { return AddressedFrame(0, StatusQueryPayload()); },
                 "<ID00><QA>12<E>"},
        FrameRow{"StatusQuery05", [] { return AddressedFrame(5, StatusQueryPayload()); },
                 "<ID05><QA>12<E>"},
        FrameRow{"RfFrequency913", [] { return AddressedFrame(5, RfFrequencyPayload(0)); },
                 "<ID05><F0>74<E>"},
        FrameRow{"RfFrequency915", [] { return AddressedFrame(5, RfFrequencyPayload(1)); },
                 "<ID05><F1>75<E>"},
        FrameRow{"RfFrequency919", [] { return AddressedFrame(5, RfFrequencyPayload(3)); },
                 "<ID05><F3>77<E>"},
        FrameRow{"RfPowerOff", [] { return AddressedFrame(0x0A, RfPowerPayload(0)); },
                 "<ID0A><P0>62<E>"},
        FrameRow{"RfPower7", [] { return AddressedFrame(0x0A, RfPowerPayload(7)); },
                 "<ID0A><P7>65<E>"},
        FrameRow{"RfPower9", [] { return AddressedFrame(0x0A, RfPowerPayload(9)); },
                 "<ID0A><P9>6B<E>"},
        FrameRow{"ModulePower5", [] { return ModulePowerCommand(5); }, "P05"},
        FrameRow{"ModulePower0", [] { return ModulePowerCommand(0); }, "P00"},
        FrameRow{"ModuleFreq913", [] { return ModuleFrequencyCommand(0); }, "F11"},
        FrameRow{"ModuleFreq915", [] { return ModuleFrequencyCommand(1); }, "F13"},
        FrameRow{"ModuleFreq917", [] { return ModuleFrequencyCommand(2); }, "F15"},
        FrameRow{"ModuleFreq919", [] { return ModuleFrequencyCommand(3); }, "F17"},
        FrameRow{"ModuleFreqNoSelection", [] { return ModuleFrequencyCommand(-1); }, "F13"}),
    [](const auto& info) { return std::string(info.param.name); });

// Every field of the date and time frame keeps its width: the early years once went out with a
// one-digit year, a 28-byte frame no board parses.
struct DateTimeRow {
    const char* name;
    // The frame puts the weekday straight after the year, unlike this order: 2026, 12, 16, 4
    // becomes 26041216. Weekdays run from 1 for Sunday to 7 for Saturday.
    int year, month, day, weekday;
    const char *hh, *mm, *ss;
    const char* expected;
};

void PrintTo(const DateTimeRow& row, std::ostream* os) {
    *os << row.name;
}

class DateTimeFrame : public ::testing::TestWithParam<DateTimeRow> {};

// The checksum can be followed by hand for Year0000: the four characters of the SC marker XOR to
// 12, the high halves of the fourteen digits cancel out, and 7, 1 and 1 leave 07, so the result is
// 15.
TEST_P(DateTimeFrame, HasEveryFieldAtItsWidth) {
    const DateTimeRow& r = GetParam();
    const std::string frame =
        AddressedFrame(5, DateTimePayload(r.year, r.month, r.day, r.weekday, r.hh, r.mm, r.ss));
    EXPECT_EQ(frame, r.expected);
    // 6 for the ID marker, 4 for SC, 14 for the fields, 2 for the checksum and 3 for the end
    // marker.
    EXPECT_EQ(frame.size(), 29u);
}

INSTANTIATE_TEST_SUITE_P(
    Years, DateTimeFrame,
    ::testing::Values(
        DateTimeRow{"Year0000", 0, 1, 1, 7, "00", "00", "00", "<ID05><SC>0007010100000015<E>"},
        DateTimeRow{"Year0001", 1, 1, 1, 2, "12", "00", "00", "<ID05><SC>0102010112000012<E>"},
        DateTimeRow{"Year0009", 9, 1, 1, 5, "23", "59", "59", "<ID05><SC>090501012359591F<E>"},
        DateTimeRow{"Year0010", 10, 10, 10, 1, "10", "10", "10", "<ID05><SC>1001101010101013<E>"},
        DateTimeRow{"Year0099", 99, 12, 31, 5, "09", "05", "07", "<ID05><SC>990512310905071D<E>"},
        DateTimeRow{"Year2026", 2026, 12, 16, 4, "14", "30", "00",
                    "<ID05><SC>2604121614300010<E>"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Frames, MarkersArePrintableLettersNotControlBytes) {
    const std::string frame = Reset(0);
    ASSERT_EQ(frame.size(), 18u);
    EXPECT_EQ(frame.substr(0, 5), std::string("\x3C\x53\x54\x58\x3E"));
    // Where char is signed, bytes from 80 up are negative and fail the lower bound; where it is
    // unsigned, they fail the upper one.
    for (const char c : frame)
        EXPECT_TRUE(c >= 0x20 && c < 0x7F) << int(c);
}

TEST(Frames, ChecksumIsXorOfPayloadAsUpperHex) {
    // 3C ^ 51 ^ 41 ^ 3E is 12, so the angle brackets are part of the sum.
    EXPECT_EQ(PayloadChecksum("<QA>"), "12");
    EXPECT_EQ(PayloadChecksum("<F0>"), "74");
    EXPECT_EQ(PayloadChecksum("<P9>"), "6B");
    EXPECT_EQ(PayloadChecksum(""), "00");
    // A byte above 7F must not be sign-extended, which would spoil the two-digit result.
    EXPECT_EQ(PayloadChecksum("\xFF"), "FF");
}

TEST(Frames, DateTimeWeekdayEdgesAndBlankHour) {
    EXPECT_EQ(DateTimePayload(2026, 12, 13, 1, "10", "00", "00"), "<SC>26011213100000");
    // The blank in front of the hour is kept, not turned into a zero, so the field stays two
    // characters wide.
    EXPECT_EQ(DateTimePayload(2026, 12, 19, 7, " 9", "05", "07"), "<SC>26071219 90507");
}

// Numbers out of range throw out_of_range, time texts of the wrong length throw invalid_argument.
// Neither type derives from the other, so throwing the wrong one fails the test.
TEST(Frames, OutOfRangeValuesAreRefused) {
    EXPECT_THROW(BoardIdText(256), std::out_of_range);
    EXPECT_THROW(BoardIdText(-1), std::out_of_range);
    // The highest index is 3. ModuleFrequencyCommand differs at the low end: it accepts -1 as no
    // selection and gives the same F13 as for 1.
    EXPECT_THROW(RfFrequencyPayload(4), std::out_of_range);
    EXPECT_THROW(RfPowerPayload(10), std::out_of_range);
    EXPECT_THROW(DateTimePayload(2026, 1, 1, 0, "00", "00", "00"), std::out_of_range);
    // A field that could not keep its width would shift every character after it.
    EXPECT_THROW(DateTimePayload(-1, 1, 1, 1, "00", "00", "00"), std::out_of_range);
    EXPECT_THROW(DateTimePayload(10000, 1, 1, 1, "00", "00", "00"), std::out_of_range);
    EXPECT_THROW(DateTimePayload(2026, 13, 1, 1, "00", "00", "00"), std::out_of_range);
    EXPECT_THROW(DateTimePayload(2026, 1, 0, 1, "00", "00", "00"), std::out_of_range);
    EXPECT_THROW(DateTimePayload(2026, 1, 32, 1, "00", "00", "00"), std::out_of_range);
    EXPECT_THROW(DateTimePayload(2026, 1, 1, 1, "9", "00", "00"), std::invalid_argument);
    EXPECT_THROW(DateTimePayload(2026, 1, 1, 1, "00", "000", "00"), std::invalid_argument);
}

} // namespace
} // namespace cd::frames
