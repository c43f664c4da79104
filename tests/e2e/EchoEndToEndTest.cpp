// counterctl against boardsim on a line that hands every byte back (boardsim --echo), as a
// 2-wire adapter whose receiver stays on while it sends: every command works as on a plain
// line, each frame sent once.
#include "Process.h"
#include "tests/support/TextLines.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace cd::test {
namespace {

const std::string kCounterctl = COUNTERCTL_PATH;
const std::string kBoardsim = BOARDSIM_PATH;

Finished Counterctl(const Simulator& sim, std::vector<std::string> args) {
    args.insert(args.begin(), {"--port", sim.tty()});
    return RunProgram(kCounterctl, args);
}

// How many frames of each kind the boards received: "05 F", "MOD +++", "MOD P05", ...
std::map<std::string, int> Frames(const std::vector<std::string>& log) {
    std::map<std::string, int> frames;
    for (const std::string& line : log)
        ++frames[line.substr(0, line.find(' ', 4))];
    return frames;
}

struct CommandRow {
    const char* name;
    std::vector<std::string> args;
    const char* out;
    // The boards' log: which frames arrived, each how often.
    std::map<std::string, int> frames;
    friend void PrintTo(const CommandRow& row, std::ostream* os) { *os << row.name; }
};

struct EchoModeRow {
    const char* name;
    std::vector<std::string> option; // counterctl's --echo, none for the default
};

class ThroughAnEchoingLine : public ::testing::TestWithParam<std::tuple<EchoModeRow, CommandRow>> {
};

TEST_P(ThroughAnEchoingLine, WorksAsOnAPlainLine) {
    const auto& [mode, row] = GetParam();
    Simulator sim(kBoardsim, {"--echo", "--baud", "9600"});
    ASSERT_FALSE(sim.tty().empty());
    std::vector<std::string> args = mode.option;
    args.insert(args.end(), row.args.begin(), row.args.end());
    const auto r = Counterctl(sim, args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, row.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Frames(sim.drain()), row.frames);
}

INSTANTIATE_TEST_SUITE_P(
    , ThroughAnEchoingLine,
    ::testing::Combine(
        ::testing::Values(EchoModeRow{"Auto", {}}, EchoModeRow{"On", {"--echo", "on"}}),
        ::testing::Values(
            CommandRow{"Status",
                       {"status", "05"},
                       "\n-- Sign ID: 05 --\n Curent Display Number:  0.00\n"
                       " Brightness:  100%\n\n--- End ---\n",
                       {{"05 QA", 1}}},
            CommandRow{"SetClock",
                       {"set-clock", "05", "2026-01-15", "07:08:09"},
                       "Set Date and Time OK\n",
                       {{"05 SC", 1}}},
            CommandRow{"SetClockList",
                       {"set-clock", "04-06", "2026-01-15", "07:08:09"},
                       "board 04: Set Date and Time OK (2026-01-15 07:08:09, attempt 1)\n"
                       "board 05: Set Date and Time OK (2026-01-15 07:08:09, attempt 1)\n"
                       "board 06: Set Date and Time OK (2026-01-15 07:08:09, attempt 1)\n"
                       "Set the date and time on 3 of 3 boards\n",
                       {{"04 SC", 1}, {"05 SC", 1}, {"06 SC", 1}}},
            CommandRow{
                "RfFrequency", {"rf-frequency", "05", "915"}, "Set Frequency OK\n", {{"05 F", 1}}},
            CommandRow{"RfPower", {"rf-power", "05", "3"}, "Set RF Power OK\n", {{"05 P", 1}}},
            CommandRow{"ModulePower",
                       {"module-power", "5"},
                       "Setting Power OK\n",
                       {{"MOD +++", 1}, {"MOD P05", 1}}},
            CommandRow{"ModuleFrequency",
                       {"module-frequency", "917"},
                       "Setting OK\n",
                       {{"MOD +++", 1}, {"MOD F15", 1}}},
            CommandRow{"PlainList",
                       {"inc", "05-07"},
                       "board 05: sent\nboard 06: sent\nboard 07: sent\nSent to 3 of 3 boards\n",
                       {{"05 IN", 1}, {"06 IN", 1}, {"07 IN", 1}}})),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
    });

// One command after another, each its own open, as a script runs them: what the line still
// carries of one (a plain frame's echo, which nothing waits for) never spoils the next.
TEST(EchoEndToEnd, CommandsBackToBackEachSucceedOnTheirFirstFrame) {
    Simulator sim(kBoardsim, {"--echo", "--baud", "9600"});
    ASSERT_FALSE(sim.tty().empty());
    const std::vector<std::vector<std::string>> commands = {
        {"number", "05", "42"}, {"rf-power", "05", "3"}, {"inc", "05"},
        {"module-power", "5"},  {"dec", "05"},           {"status", "05"}};
    for (const auto& args : commands) {
        const auto r = Counterctl(sim, args);
        EXPECT_EQ(r.exitCode, 0) << args[0] << ": " << r.err;
    }
    const auto frames = Frames(sim.drain());
    EXPECT_EQ(frames, (std::map<std::string, int>{{"05 DA", 1},
                                                  {"05 P", 1},
                                                  {"05 IN", 1},
                                                  {"MOD +++", 1},
                                                  {"MOD P05", 1},
                                                  {"05 DE", 1},
                                                  {"05 QA", 1}}));
}

// -v shows the echo as echo, apart from the board's reply.
TEST(EchoEndToEnd, VerboseShowsTheEchoAsEcho) {
    Simulator sim(kBoardsim, {"--echo", "--baud", "9600"});
    const auto r = Counterctl(sim, {"-v", "rf-power", "05", "3"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find(" ms  write \"<ID05><P3>61<E>\"\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" ms  echo  \"<ID05><P3>61<E>\"\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" ms  read  \"ACK05\"  (5 bytes)\n"), std::string::npos) << r.err;
}

// Told that the line echoes when it does not: the wiring is named, and the board's reply is
// never taken for the echo or the echo for the reply.
TEST(EchoEndToEnd, EchoOnWithoutAnEchoNamesTheWiring) {
    Simulator sim(kBoardsim, {"--baud", "9600"});
    auto r = Counterctl(sim, {"--echo", "on", "rf-power", "05", "3"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "Fail to Set RF Power\nline fault: the adapter did not echo what was sent\n");
    r = Counterctl(sim, {"--echo", "on", "inc", "05"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "line fault: the adapter did not echo what was sent\n");
    r = Counterctl(sim, {"--echo", "sometimes", "inc", "05"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, "counterctl: bad --echo 'sometimes': auto, on or off\n");
}

struct ScanLine {
    const char* name;
    std::vector<std::string> sim;
};

class ScanOn : public ::testing::TestWithParam<ScanLine> {};

// Every ID asked once and every board found: through the echo, and through a USB adapter's
// 16 ms latency timer with the scan's default window.
TEST_P(ScanOn, FindsEveryBoardAskingEachIdOnce) {
    std::vector<std::string> args = GetParam().sim;
    args.insert(args.end(), {"--baud", "9600", "--quiet"});
    Simulator sim(kBoardsim, args);
    ASSERT_FALSE(sim.tty().empty());
    const auto r = Counterctl(sim, {"scan", "00-FF", "--csv"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 257u) << r.err;
    for (std::size_t i = 1; i < lines.size(); ++i)
        EXPECT_TRUE(lines[i].ends_with(",1")) << "asked more than once: " << lines[i];
}

INSTANTIATE_TEST_SUITE_P(, ScanOn,
                         ::testing::Values(ScanLine{"Echo", {"--echo"}},
                                           ScanLine{"UsbLatency", {"--usb-latency", "16"}},
                                           ScanLine{"Both", {"--echo", "--usb-latency", "16"}}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace cd::test
