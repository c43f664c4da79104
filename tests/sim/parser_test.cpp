#include "sim_helpers.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace boardsim::test {
namespace {

using namespace std::chrono_literals;

std::string every_byte_value(int repeats) {
    std::string bytes;
    for (int r = 0; r < repeats; ++r) {
        for (int b = 0; b < 256; ++b) {
            bytes += static_cast<char>(b);
        }
    }
    return bytes;
}

struct JunkCase {
    const char* name;
    std::string junk;
    // Test listings show the row name, not the struct's bytes.
    friend void PrintTo(const JunkCase& row, std::ostream* os) { *os << row.name; }
};

const std::string kQuery = "<ID05><QA>12<E>";

class JunkBeforeFrame : public testing::TestWithParam<JunkCase> {
protected:
    // The query's own line has to be the last one, so the junk must be reported before the frame
    // that followed it. An empty log stops the helper, since back() on an empty vector is
    // undefined.
    static void expect_query_answered(Bus& bus, Millis now) {
        EXPECT_EQ(bus.take_output(now), "STA000A,05");
        const auto lines = bus.take_log();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "05 QA  status -> STA000A,05");
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const auto& line) {
            return line.starts_with("?? ");
        })) << "the junk was not reported";
    }
};

TEST_P(JunkBeforeFrame, FrameRightBehindIsStillAnswered) {
    Bus bus(BusConfig{});
    bus.feed(GetParam().junk + kQuery, 0ms);
    expect_query_answered(bus, 0ms);
}

TEST_P(JunkBeforeFrame, FrameAfterSilenceIsStillAnswered) {
    Bus bus(BusConfig{});
    bus.feed(GetParam().junk, 0ms);
    // 600 ms is past the 500 ms wait and no tick comes between, so this feed alone has to deal
    // with the leftover junk.
    bus.feed(kQuery, 600ms);
    expect_query_answered(bus, 600ms);
}

// The nul_and_ff row passes its length because a string built from the bare literal would end at
// the leading NUL.
INSTANTIATE_TEST_SUITE_P(
    , JunkBeforeFrame,
    testing::Values(
        JunkCase{"nul_and_ff", std::string("\x00\xFF", 2)},
        JunkCase{"every_byte_value", every_byte_value(1)},
        JunkCase{"long_binary_noise", every_byte_value(20)}, JunkCase{"lone_plus", "+"},
        JunkCase{"two_pluses", "++"}, JunkCase{"lone_open", "<"}, JunkCase{"open_brackets", "<<<<"},
        JunkCase{"close_brackets", ">>>"}, JunkCase{"cr_lf", "\r\n"},
        JunkCase{"end_marks", "<E><ETX>"}, JunkCase{"start_marker_only", "<STX>"},
        JunkCase{"plain_cut_short", "<STX><05><IN"},
        JunkCase{"plain_without_etx", "<STX><05><IN><ET"},
        JunkCase{"plain_overlong_body", "<STX><05><" + std::string(200, 'A') + "><ETX>"},
        JunkCase{"id_assignment_cut_short", "<STX><ID><0"},
        JunkCase{"addressed_cut_short", "<ID05><QA>1"},
        JunkCase{"addressed_without_end", "<ID05><QA>12<E"},
        JunkCase{"date_time_cut_short", "<ID00><SC>0705"},
        JunkCase{"id_not_hex", "<IDZZ><QA>12<E>"}, JunkCase{"checksum_not_hex", "<ID05><QA>1G<E>"},
        JunkCase{"overlong_tag", "<ID05><QAQAQAQA>12<E>"},
        JunkCase{"control_byte_in_tag", std::string("<ID05><Q\x01>12<E>")}),
    [](const auto& info) { return std::string(info.param.name); });

struct ReportCase {
    const char* name;
    std::string input;
    std::string log;
    // Test listings show the row name, not the struct's bytes.
    friend void PrintTo(const ReportCase& row, std::ostream* os) { *os << row.name; }
};

class StreamReports : public testing::TestWithParam<ReportCase> {};

TEST_P(StreamReports, OneLineAfterSilence) {
    const auto& row = GetParam();
    Bus bus(BusConfig{});
    bus.feed(row.input, 0ms);
    bus.tick(500ms);
    // Compares the whole log, so a second line fails too. 500 ms is the exact end of the wait.
    EXPECT_EQ(bus.take_log(), std::vector<std::string>{row.log});
}

// The counts are of raw input bytes: ID05 with its brackets is 6, QA with its own is 4, and the 1
// makes 11. A control byte counts once, although the report spells it with four characters.
INSTANTIATE_TEST_SUITE_P(
    , StreamReports,
    testing::Values(ReportCase{"garbage", "<A\r", "?? garbage 3 bytes: 3C 41 0D"},
                    ReportCase{"partial", "<ID05><QA>1", "?? partial frame 11 bytes: <ID05><QA>1"},
                    ReportCase{"malformed", "<STX><05><IN>X",
                               "?? malformed frame 14 bytes: <STX><05><IN>X"},
                    ReportCase{"control_byte_in_frame", std::string("<STX><0\x01", 8),
                               "?? malformed frame 8 bytes: <STX><0\\x01"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StreamParser, FrameCutShortByANewFrameIsReportedAsPartial) {
    Bus bus(BusConfig{});
    // The second start marker ends the first frame, not a silence: all bytes arrive at 0 ms. The
    // dropped IN must not count, hence 0001 and not 0002.
    EXPECT_EQ(send(bus, "<STX><05><IN><STX><05><IN><ETX>"), "");
    EXPECT_EQ(bus.take_log(), (std::vector<std::string>{"?? partial frame 13 bytes: <STX><05><IN>",
                                                        "05 IN  count 0001"}));
}

TEST(StreamParser, EndlessNoiseKeepsTheLogShort) {
    Bus bus(BusConfig{});
    bus.feed(std::string(100000, 'x'), 0ms);
    bus.tick(500ms);
    const auto lines = bus.take_log();
    // 100 lines of under 120 characters are less than 12000 in all, so neither a line per byte nor
    // one line holding all 100000 bytes passes.
    EXPECT_LE(lines.size(), 100u);
    for (const auto& line : lines) {
        EXPECT_LT(line.size(), 120u) << line;
    }
}

// Nothing left to wait for means the host can sleep in poll without a timeout.
TEST(StreamParser, NoDeadlineOnceTheLineIsQuiet) {
    Bus bus(BusConfig{});
    bus.feed(kQuery, 0ms);
    bus.take_output(0ms);
    EXPECT_EQ(bus.next_deadline(), std::nullopt);

    bus.feed("<ID05><Q", 10ms);
    // Arrival at 10 ms plus the 500 ms wait. A tick at exactly that time must already clear the
    // deadline.
    EXPECT_EQ(bus.next_deadline(), 510ms);
    bus.tick(510ms);
    EXPECT_EQ(bus.next_deadline(), std::nullopt);
}

} // namespace
} // namespace boardsim::test
