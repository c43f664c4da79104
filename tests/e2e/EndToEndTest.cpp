// counterctl against boardsim over a real pseudo-terminal.
#include "Process.h"
#include "serial/PosixSerialDevice.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace cd::test {
namespace {

const std::string kCounterctl = COUNTERCTL_PATH;
const std::string kBoardsim = BOARDSIM_PATH;

Finished Counterctl(const Simulator& sim, std::vector<std::string> args) {
    args.insert(args.begin(), {"--port", sim.tty()});
    return RunProgram(kCounterctl, args);
}

bool AnyStartsWith(const std::vector<std::string>& lines, const std::string& prefix) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

std::size_t CountStartingWith(const std::vector<std::string>& lines, const std::string& prefix) {
    return static_cast<std::size_t>(std::count_if(
        lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

TEST(EndToEnd, PlainFramesReachTheBoard) {
    Simulator sim(kBoardsim);
    ASSERT_FALSE(sim.tty().empty());
    auto r = Counterctl(sim, {"number", "05", "42"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    r = Counterctl(sim, {"inc", "05"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const auto log = sim.drain();
    EXPECT_TRUE(AnyStartsWith(log, "05 DA  count 0042")) << ::testing::PrintToString(log);
    EXPECT_TRUE(AnyStartsWith(log, "05 IN  count 0043")) << ::testing::PrintToString(log);
}

TEST(EndToEnd, StatusReportShowsTheBoardsCount) {
    Simulator sim(kBoardsim);
    ASSERT_EQ(Counterctl(sim, {"number", "1a", "123"}).exitCode, 0);
    const auto r = Counterctl(sim, {"status", "1A"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "\n-- Sign ID: 1A --\n Curent Display Number:  1.23\n"
                     " Brightness:  100%\n\n--- End ---\n");
}

TEST(EndToEnd, AckOnTheThirdAttempt) {
    Simulator sim(kBoardsim, {"--answer-from", "3"});
    const auto r = Counterctl(sim, {"rf-frequency", "05", "915"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "Set Frequency OK\n");
    EXPECT_EQ(CountStartingWith(sim.drain(), "05 F"), 3u);
}

TEST(EndToEnd, SilentBoardFailsTheSingleRfPowerAttempt) {
    Simulator sim(kBoardsim, {"--silent", "07"});
    const auto r = Counterctl(sim, {"rf-power", "07", "3"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "Fail to Set RF Power\n");
    EXPECT_EQ(CountStartingWith(sim.drain(), "07 P"), 1u);
}

TEST(EndToEnd, ModuleCommand) {
    Simulator sim(kBoardsim);
    const auto r = Counterctl(sim, {"module-power", "5"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "Setting Power OK\n");
    EXPECT_TRUE(AnyStartsWith(sim.drain(), "MOD P05"));
}

TEST(EndToEnd, MissingDeviceBusyPortAndBadArgumentWriteNothing) {
    auto r = RunProgram(kCounterctl, {"--port", "/dev/cd-no-such-port", "inc", "05"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "Open Com Error: '/dev/cd-no-such-port': no such device\n");

    Simulator sim(kBoardsim);
    {
        PosixSerialDevice holder;
        std::string error;
        ASSERT_GE(holder.open(sim.tty(), 9600, error), 0) << error;
        r = Counterctl(sim, {"inc", "05"});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find("Open Com Error: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("busy"), std::string::npos) << r.err;
    }
    r = Counterctl(sim, {"number", "05", "12345"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("bad number '12345'"), std::string::npos) << r.err;
    EXPECT_EQ(sim.drain(), std::vector<std::string>{});
}

} // namespace
} // namespace cd::test
