/*
 * Checks how text from the command line becomes settings: IdSet::parse turns a list of board ids
 * into a set, and parse_command_line turns the arguments into Options or an error. A successful
 * parse has the action run and its values in options; a rejected one has the action usage_error
 * and a message in error. The tests therefore look at the action first and print the error if a
 * parse that should succeed does not. Tables hold the accepted and rejected forms, with the limits
 * of each numeric range among them.
 */
#include "boardsim/options.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace boardsim {
namespace {

using namespace std::chrono_literals;

struct IdListCase {
    const char* name;
    std::string text;
    // The number of ids in the set, not of items in the text: a range counts once for each id it
    // covers.
    std::size_t size;
    std::vector<int> members;
    // Ids that must be missing, chosen close to the listed ones to catch a range that runs too far
    // or a digit read wrongly.
    std::vector<int> outsiders;
    // Test listings show the row name, not the struct's bytes.
    friend void PrintTo(const IdListCase& row, std::ostream* os) { *os << row.name; }
};

class IdLists : public testing::TestWithParam<IdListCase> {};

TEST_P(IdLists, Parse) {
    const auto& row = GetParam();
    const auto set = IdSet::parse(row.text);
    // Must be fatal: the result is empty for a malformed list, and the lines below dereference it.
    ASSERT_TRUE(set);
    EXPECT_EQ(set->size(), row.size);
    for (int id : row.members) {
        // The ids are kept as int and narrowed only for the call, so that a failure prints a
        // number; a std::uint8_t would be streamed as a character.
        EXPECT_TRUE(set->contains(static_cast<std::uint8_t>(id))) << id;
    }
    for (int id : row.outsiders) {
        EXPECT_FALSE(set->contains(static_cast<std::uint8_t>(id))) << id;
    }
}

// Ids are hexadecimal and ranges include both ends: 00-0F covers 16 ids, and 20, meaning 0x20,
// makes 17, while 0x10 just past the range stays out. One digit is enough and case does not
// matter, so "a" is 0x0A.
INSTANTIATE_TEST_SUITE_P(
    , IdLists,
    testing::Values(IdListCase{"single", "05", 1, {0x05}, {0x00, 0x06}},
                    IdListCase{"range_and_single", "00-0F,20", 17, {0x00, 0x0F, 0x20}, {0x10}},
                    IdListCase{"lower_case_one_digit", "a,ff", 2, {0x0A, 0xFF}, {0x0F}},
                    IdListCase{"all", "all", 256, {0x00, 0xFF}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// An empty text is an error and not an empty set. The others are an open range, an id above FF, a
// reversed range, a trailing comma, letters that are not hex, and a wrong separator. Last comes
// "ALL": the keyword must be lower-case, although hex digits may have either case.
TEST(MalformedIdLists, AreRejected) {
    for (const char* text : {"", "0-", "100", "0F-00", "05,", "xy", "05;06", "ALL"}) {
        EXPECT_FALSE(IdSet::parse(text)) << '"' << text << '"';
    }
}

TEST(CommandLine, ParsesEveryOption) {
    const auto result = parse_command_line(
        {"--link", "/tmp/x", "--ids", "00-0F", "--silent", "01", "--wrong-echo=02", "--lower-echo",
         "03", "--garbage", "04", "--answer-from", "3", "--byte-delay", "20", "--module-silent",
         "--module-reply", "O\\r\\nK\\x0D\\x0a\\\\", "--quiet"});
    ASSERT_EQ(result.action, CommandLine::Action::run) << result.error;
    const Options& o = result.options;
    EXPECT_EQ(o.link, "/tmp/x");
    EXPECT_EQ(o.bus.present.size(), 16u);
    EXPECT_TRUE(o.bus.silent.contains(0x01));
    EXPECT_TRUE(o.bus.wrong_echo.contains(0x02));
    EXPECT_TRUE(o.bus.lower_echo.contains(0x03));
    EXPECT_TRUE(o.bus.garbage.contains(0x04));
    EXPECT_EQ(o.bus.answer_from, 3);
    EXPECT_EQ(o.bus.byte_delay, 20ms);
    EXPECT_TRUE(o.bus.module_silent);
    // The named and the hex escapes end up as the same bytes, with hex digits in either case, and
    // the doubled backslash leaves a single one.
    EXPECT_EQ(o.bus.module_reply, "O\r\nK\r\n\\");
    EXPECT_TRUE(o.quiet);
    EXPECT_FALSE(o.view);
}

TEST(CommandLine, ViewIsAFlag) {
    const auto result = parse_command_line({"--view", "--quiet"});
    ASSERT_EQ(result.action, CommandLine::Action::run) << result.error;
    EXPECT_TRUE(result.options.view);
    // A flag refuses any attached value, even one that reads like "on".
    EXPECT_EQ(parse_command_line({"--view=1"}).action, CommandLine::Action::usage_error);
}

struct LineOptionCase {
    const char* name;
    std::vector<std::string> args;
    // In bits per second; 0 is what results when --baud is not given.
    int baud;
    Millis turnaround_min;
    Millis turnaround_max;
    friend void PrintTo(const LineOptionCase& row, std::ostream* os) { *os << row.name; }
};

class LineOptions : public testing::TestWithParam<LineOptionCase> {};

TEST_P(LineOptions, Parse) {
    const auto& row = GetParam();
    const auto result = parse_command_line(row.args);
    ASSERT_EQ(result.action, CommandLine::Action::run) << result.error;
    EXPECT_EQ(result.options.baud, row.baud);
    EXPECT_EQ(result.options.bus.turnaround_min, row.turnaround_min);
    EXPECT_EQ(result.options.bus.turnaround_max, row.turnaround_max);
}

// A single turnaround number sets both ends, so 5 gives 5 ms to 5 ms, while 2-40 sets them apart.
// A range whose ends are equal is accepted and means the same as the single number. Rows at 50,
// 4000000 and 60000 pin the limits as inclusive; the rejected table further down has the values
// just beyond the upper ones.
INSTANTIATE_TEST_SUITE_P(
    , LineOptions,
    testing::Values(LineOptionCase{"instant_by_default", {}, 0, 0ms, 0ms},
                    LineOptionCase{"baud", {"--baud", "9600"}, 9600, 0ms, 0ms},
                    LineOptionCase{"lowest_baud", {"--baud=50"}, 50, 0ms, 0ms},
                    LineOptionCase{"highest_baud", {"--baud", "4000000"}, 4000000, 0ms, 0ms},
                    LineOptionCase{"fixed_turnaround", {"--turnaround", "5"}, 0, 5ms, 5ms},
                    LineOptionCase{"turnaround_range", {"--turnaround=2-40"}, 0, 2ms, 40ms},
                    LineOptionCase{"empty_range", {"--turnaround", "7-7"}, 0, 7ms, 7ms},
                    LineOptionCase{"widest_range", {"--turnaround", "0-60000"}, 0, 0ms, 60000ms},
                    LineOptionCase{
                        "both", {"--baud", "19200", "--turnaround", "3"}, 19200, 3ms, 3ms}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AdapterOptions, EchoAndUsbLatency) {
    const auto plain = parse_command_line({});
    EXPECT_FALSE(plain.options.echo);
    // Zero stands for "not given". It cannot be passed explicitly, as the smallest accepted value
    // is 1.
    EXPECT_EQ(plain.options.usb_latency_ms, 0);
    const auto both = parse_command_line({"--echo", "--usb-latency", "16", "--baud", "9600"});
    ASSERT_EQ(both.action, CommandLine::Action::run) << both.error;
    EXPECT_TRUE(both.options.echo);
    EXPECT_EQ(both.options.usb_latency_ms, 16);
    EXPECT_EQ(parse_command_line({"--usb-latency=1000"}).options.usb_latency_ms, 1000);
}

struct BadLineOptionCase {
    const char* name;
    std::vector<std::string> args;
    // The message names the option and what it expects.
    std::string message;
    friend void PrintTo(const BadLineOptionCase& row, std::ostream* os) { *os << row.name; }
};

class BadLineOptions : public testing::TestWithParam<BadLineOptionCase> {};

TEST_P(BadLineOptions, AreRejectedWithAClearMessage) {
    const auto result = parse_command_line(GetParam().args);
    // The action is checked first, and fatally, since the message has a meaning only for a
    // rejected command line.
    ASSERT_EQ(result.action, CommandLine::Action::usage_error);
    EXPECT_EQ(result.error, GetParam().message);
}

// The part shared by the turnaround messages; each row appends the rejected text in quotes. Rows
// wrap it in std::string because a pointer and a string literal cannot be joined with +. Being
// constexpr, it is ready before the tables are built during static initialization.
constexpr const char* kTurnaroundExpects = "--turnaround: expected milliseconds from 0 to 60000 or "
                                           "a range MIN-MAX with MIN <= MAX, got ";

// Messages are compared word for word, so rewording one in the parser means changing its row here.
// A missing value and an empty one differ: a bare --baud "needs a value", while "--turnaround="
// has one and is reported as ''. The argument after an option is taken as its value even if it
// begins with a dash, as with -5. Repeating an option is an error even when both values agree. A
// baud of 0 is refused although it is the default.
INSTANTIATE_TEST_SUITE_P(
    , BadLineOptions,
    testing::Values(
        BadLineOptionCase{"baud_zero",
                          {"--baud", "0"},
                          "--baud: expected bits per second from 50 to 4000000, got '0'"},
        BadLineOptionCase{"baud_too_high",
                          {"--baud", "4000001"},
                          "--baud: expected bits per second from 50 to 4000000, got '4000001'"},
        BadLineOptionCase{"baud_with_unit",
                          {"--baud=9600bps"},
                          "--baud: expected bits per second from 50 to 4000000, got '9600bps'"},
        BadLineOptionCase{"baud_negative",
                          {"--baud=-9600"},
                          "--baud: expected bits per second from 50 to 4000000, got '-9600'"},
        BadLineOptionCase{"baud_missing", {"--baud"}, "--baud needs a value"},
        BadLineOptionCase{
            "baud_twice", {"--baud", "9600", "--baud", "9600"}, "--baud given more than once"},
        BadLineOptionCase{"turnaround_reversed",
                          {"--turnaround", "40-2"},
                          std::string(kTurnaroundExpects) + "'40-2'"},
        BadLineOptionCase{"turnaround_open_range",
                          {"--turnaround", "5-"},
                          std::string(kTurnaroundExpects) + "'5-'"},
        BadLineOptionCase{"turnaround_negative",
                          {"--turnaround", "-5"},
                          std::string(kTurnaroundExpects) + "'-5'"},
        BadLineOptionCase{"turnaround_too_long",
                          {"--turnaround", "0-60001"},
                          std::string(kTurnaroundExpects) + "'0-60001'"},
        BadLineOptionCase{"turnaround_three_parts",
                          {"--turnaround", "1-2-3"},
                          std::string(kTurnaroundExpects) + "'1-2-3'"},
        BadLineOptionCase{
            "turnaround_empty", {"--turnaround="}, std::string(kTurnaroundExpects) + "''"},
        BadLineOptionCase{"usb_latency_zero",
                          {"--usb-latency", "0"},
                          "--usb-latency: expected milliseconds from 1 to 1000, got '0'"},
        BadLineOptionCase{"usb_latency_too_long",
                          {"--usb-latency=1001"},
                          "--usb-latency: expected milliseconds from 1 to 1000, got '1001'"},
        BadLineOptionCase{"usb_latency_missing", {"--usb-latency"}, "--usb-latency needs a value"},
        BadLineOptionCase{"echo_with_value", {"--echo=yes"}, "--echo takes no value"},
        BadLineOptionCase{"echo_twice", {"--echo", "--echo"}, "--echo given more than once"}),
    [](const auto& info) { return std::string(info.param.name); });

// For mistakes where only the rejection matters: the wording is left open, unlike in
// BadLineOptionCase.
struct BadUsageCase {
    const char* name;
    std::vector<std::string> args;
    // Test listings show the row name, not the struct's bytes.
    friend void PrintTo(const BadUsageCase& row, std::ostream* os) { *os << row.name; }
};

class BadUsage : public testing::TestWithParam<BadUsageCase> {};

TEST_P(BadUsage, IsRejectedWithAMessage) {
    const auto result = parse_command_line(GetParam().args);
    EXPECT_EQ(result.action, CommandLine::Action::usage_error);
    // Some message is required, so that the user is told why nothing ran.
    EXPECT_FALSE(result.error.empty());
}

// The last two rows are about escapes in the module reply: \q is not a known one, and \x0 ends
// after one hex digit where the accepted forms above have two. In "2x" the leading digit must not
// be accepted with the rest dropped.
INSTANTIATE_TEST_SUITE_P(
    , BadUsage,
    testing::Values(BadUsageCase{"unknown_option", {"--bogus"}},
                    BadUsageCase{"stray_argument", {"stray"}},
                    BadUsageCase{"missing_value", {"--silent"}},
                    BadUsageCase{"bad_id_list", {"--ids", "05-"}},
                    BadUsageCase{"answer_from_zero", {"--answer-from", "0"}},
                    BadUsageCase{"byte_delay_not_a_number", {"--byte-delay", "2x"}},
                    BadUsageCase{"flag_with_value", {"--quiet=1"}},
                    BadUsageCase{"option_twice", {"--ids", "05", "--ids", "06"}},
                    BadUsageCase{"unknown_escape", {"--module-reply", "OK\\q"}},
                    BadUsageCase{"cut_hex_escape", {"--module-reply", "OK\\x0"}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace boardsim
