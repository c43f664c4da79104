// counterctl.exe, cross-built and run under Wine on COM1, against the simulator on a pty: every
// run is made by the Linux counterctl too, on the same kind of fresh simulator, and both must
// give the same output, the same exit status and the same frames on the line.
#include "WineRun.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace cd::test {
namespace {

const std::string kCounterctl = COUNTERCTL_PATH;
const std::string kBoardsim = BOARDSIM_PATH;

struct Outcome {
    int exitCode;
    std::string out;
    std::string err;
    bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& o, std::ostream* os) {
    *os << "exit " << o.exitCode << ", out " << ::testing::PrintToString(o.out) << ", err "
        << ::testing::PrintToString(o.err);
}

// A Windows program writes its lines with CR LF.
std::string WithoutCarriageReturns(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

struct Case {
    const char* name;
    std::vector<std::string> simulatorOptions;
    std::vector<std::vector<std::string>> commands;
    Outcome last;        // what the last command gives, on both
    const char* logLine; // a line the simulator logs for the frames, on both
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

struct Side {
    std::vector<Outcome> outcomes;
    std::vector<std::string> log;
};

class CounterctlExe : public ::testing::TestWithParam<Case> {
protected:
    static std::string Link() { return Setting("CD_WINE_PORTS") + "/counterctl-com1"; }

    // The commands of the case against a fresh simulator; `windows` runs counterctl.exe on COM1.
    static Side Run(const Case& c, bool windows) {
        std::vector<std::string> options = {"--link", Link()};
        options.insert(options.end(), c.simulatorOptions.begin(), c.simulatorOptions.end());
        Simulator sim(kBoardsim, options);
        Side side;
        for (const auto& command : c.commands) {
            std::vector<std::string> args;
            if (windows)
                args = {Setting("CD_COUNTERCTL_EXE"), "--port", "COM1"};
            else
                args = {"--port", Link()};
            args.insert(args.end(), command.begin(), command.end());
            const Finished f = RunProgram(windows ? Wine() : kCounterctl, args);
            side.outcomes.push_back(
                {f.exitCode, WithoutCarriageReturns(f.out), WithoutCarriageReturns(f.err)});
        }
        side.log = sim.drain();
        return side;
    }
};

TEST_P(CounterctlExe, GivesWhatTheLinuxBuildGives) {
    if (Wine().empty() || Setting("CD_COUNTERCTL_EXE").empty())
        GTEST_FAIL() << "run through ctest of the windows preset (CD_WINE and CD_COUNTERCTL_EXE "
                        "name Wine and the program)";
    ASSERT_TRUE(ComPortMappedTo(1, Link()));
    const Case& c = GetParam();
    const Side linux = Run(c, false);
    const Side windows = Run(c, true);
    EXPECT_EQ(windows.outcomes, linux.outcomes);
    EXPECT_EQ(windows.log, linux.log);
    ASSERT_FALSE(windows.outcomes.empty());
    EXPECT_EQ(windows.outcomes.back(), c.last);
    EXPECT_NE(std::find_if(windows.log.begin(), windows.log.end(),
                           [&](const std::string& l) { return l.rfind(c.logLine, 0) == 0; }),
              windows.log.end())
        << ::testing::PrintToString(windows.log);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, CounterctlExe,
    ::testing::Values(
        Case{"PlainFrame", {}, {{"number", "05", "42"}}, {0, "", ""}, "05 DA  count 0042"},
        Case{"StatusReport",
             {},
             {{"number", "1a", "123"}, {"status", "1A"}},
             {0,
              "\n-- Sign ID: 1A --\n Curent Display Number:  1.23\n Brightness:  100%\n\n--- End "
              "---\n",
              ""},
             "1A QA  status"},
        Case{"AckOnTheThirdAttempt",
             {"--answer-from", "3"},
             {{"rf-frequency", "05", "915"}},
             {0, "Set Frequency OK\n", ""},
             "05 F"},
        Case{"SilentBoard",
             {"--silent", "07"},
             {{"rf-power", "07", "3"}},
             {1, "", "Fail to Set RF Power\n"},
             "07 P"},
        // An adapter that hands back every byte: each command as on a plain line, frame for
        // frame, one after another as a script sends them.
        Case{"EchoingAdapter",
             {"--echo", "--baud", "9600"},
             {{"number", "1a", "123"},
              {"status", "1A"},
              {"set-clock", "04-05", "2026-01-15", "07:08:09"},
              {"module-power", "5"},
              {"rf-power", "05", "3"}},
             {0, "Set RF Power OK\n", ""},
             "05 P"}),
    [](const auto& info) { return std::string(info.param.name); });

// A COM port Windows does not have is named as the user gave it, not in its device form.
TEST(CounterctlExeOpen, PortThatIsNotThereIsNamedAsGiven) {
    if (Wine().empty() || Setting("CD_COUNTERCTL_EXE").empty())
        GTEST_FAIL() << "run through ctest of the windows preset";
    const Finished f =
        RunProgram(Wine(), {Setting("CD_COUNTERCTL_EXE"), "--port", "COM7", "inc", "05"});
    EXPECT_EQ((Outcome{f.exitCode, WithoutCarriageReturns(f.out), WithoutCarriageReturns(f.err)}),
              (Outcome{1, "", "Open Com Error: 'COM7': no such device\n"}));
}

// The password commands read their entries from a pipe as on Linux (a Windows line end is no part
// of the password), against a store of the test's own under HKEY_CURRENT_USER.
TEST(CounterctlExePassword, SetCheckAndRefuseOnAPipe) {
    if (Wine().empty() || Setting("CD_COUNTERCTL_EXE").empty())
        GTEST_FAIL() << "run through ctest of the windows preset";
    const std::string root =
        "HKEY_CURRENT_USER\\Software\\CounterctlExeTest" + std::to_string(::getpid());
    const auto password = [&](const std::string& action, const std::string& input) {
        const Finished f = RunWithInput(
            Wine(), {Setting("CD_COUNTERCTL_EXE"), "--store-root", root, "password", action},
            input);
        return Outcome{f.exitCode, WithoutCarriageReturns(f.out), WithoutCarriageReturns(f.err)};
    };
    EXPECT_EQ(password("set", "abc12\r\nabc12\r\n"), (Outcome{0, "Password Set OK\n", ""}));
    EXPECT_EQ(password("check", "abc12\n"), (Outcome{0, "Password OK\n", ""}));
    EXPECT_EQ(password("check", "abc13\n"), (Outcome{1, "", "counterctl: Password Error\n"}));
    EXPECT_EQ(password("check", ""),
              (Outcome{1, "", "counterctl: no password given (end of input)\n"}));
    EXPECT_EQ(password("clear", "").exitCode, 0);
    RunProgram(Wine(), {"reg", "delete",
                        "HKCU\\" + root.substr(std::string("HKEY_CURRENT_USER\\").size()), "/f"});
}

} // namespace
} // namespace cd::test
