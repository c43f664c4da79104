/*
 * Drives the radio module through its command mode: `+++`, a command, then a CR, each fed at a
 * stated time. The table checks the answer and the setting each command leaves, and the later
 * tests check the log, the return to normal traffic and the time limits. The module shares its
 * line with the boards, so a status query fed afterwards shows whether bytes reach the boards
 * again.
 */
#include "sim_helpers.hpp"

#include <gtest/gtest.h>

namespace boardsim::test {
namespace {

using namespace std::chrono_literals;

struct ModuleCase {
    const char* name;
    std::string command;
    std::string reply;
    // Empty means that no command has set a value, which is also what a rejected command must
    // leave behind.
    std::optional<int> frequency_mhz;
    std::optional<int> power;
    // Test listings show the row name, not the struct's bytes.
    friend void PrintTo(const ModuleCase& row, std::ostream* os) { *os << row.name; }
};

class ModuleCommands : public testing::TestWithParam<ModuleCase> {};

// Paced the way the tool does it: +++, 1050 ms, command, 1050 ms, CR.
TEST_P(ModuleCommands, AnswerAndSetting) {
    const auto& row = GetParam();
    Bus bus(BusConfig{});
    bus.feed("+++", 200ms);
    bus.feed(row.command, 1250ms);
    // Read one millisecond before the CR, to show that the command text alone triggers nothing.
    EXPECT_EQ(bus.take_output(2299ms), "") << "nothing before the CR";
    bus.feed("\r", 2300ms);
    EXPECT_EQ(bus.take_output(2300ms), row.reply);
    EXPECT_EQ(bus.module().frequency_mhz(), row.frequency_mhz);
    EXPECT_EQ(bus.module().power(), row.power);
}

// The frequency is 902 plus the two-digit number, so F11 gives 913 and F17 gives 919 MHz. Only odd
// numbers are accepted here: F12 is an error, not 914. This numbering differs from the boards' own
// one-digit F commands.
INSTANTIATE_TEST_SUITE_P(
    , ModuleCommands,
    testing::Values(ModuleCase{"f11_913", "F11", "OK\r\n", 913, std::nullopt},
                    ModuleCase{"f13_915", "F13", "OK\r\n", 915, std::nullopt},
                    ModuleCase{"f15_917", "F15", "OK\r\n", 917, std::nullopt},
                    ModuleCase{"f17_919", "F17", "OK\r\n", 919, std::nullopt},
                    ModuleCase{"p00", "P00", "OK\r\n", std::nullopt, 0},
                    ModuleCase{"p09", "P09", "OK\r\n", std::nullopt, 9},
                    ModuleCase{"even_channel", "F12", "ERROR\r\n", std::nullopt, std::nullopt},
                    ModuleCase{"power_too_high", "P10", "ERROR\r\n", std::nullopt, std::nullopt},
                    ModuleCase{"lower_case", "f13", "ERROR\r\n", std::nullopt, std::nullopt},
                    ModuleCase{"too_short", "F1", "ERROR\r\n", std::nullopt, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ModuleCommandMode, LogShowsCommandAndPauses) {
    Bus bus(BusConfig{});
    bus.feed("+++", 0ms);
    bus.feed("F13", 1050ms);
    bus.feed("\r", 2100ms);
    const auto lines = bus.take_log();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "MOD +++ command mode");
    // Each pause counts from the previous step: 1050 - 0 and 2100 - 1050. The log spells control
    // characters out, so the expected text holds backslashes and not a real CR and LF.
    EXPECT_EQ(lines[1], "MOD F13 rf 915 MHz (1050 ms after +++, CR 1050 ms later) -> OK\\r\\n");
}

TEST(ModuleCommandMode, LeftAfterOneCommand) {
    Bus bus(BusConfig{});
    bus.feed("+++", 0ms);
    bus.feed("F13\r", 1050ms);
    // The query follows without a new `+++` and reaches board 05, so one finished command ends the
    // mode. Both answers come out in one read, in the order they were caused.
    EXPECT_EQ(send(bus, "<ID05><QA>12<E>", 1100ms), "OK\r\nSTA000A,05");
}

TEST(ModuleCommandMode, NoAnswerAfterAStall) {
    Bus bus(BusConfig{});
    bus.feed("+++", 0ms);
    // tick moves time on without any bytes, which is how the limit can expire on a quiet line.
    bus.tick(5000ms);
    EXPECT_EQ(last_log_line(bus), "MOD +++ no command within 5 s after +++, command mode left");
    // The command now arrives as ordinary bytes, and the line carries frames again.
    EXPECT_EQ(send(bus, "F13\r<ID05><QA>12<E>", 5100ms), "STA000A,05");

    bus.feed("+++", 10000ms);
    bus.feed("F13", 11050ms);
    // The command came in time, 1050 ms after `+++`, but its CR follows 5000 ms later. That is too
    // late: there is no answer, and the frequency stays unset.
    EXPECT_EQ(send(bus, "\r", 16050ms), "");
    EXPECT_EQ(bus.module().frequency_mhz(), std::nullopt);
}

} // namespace
} // namespace boardsim::test
