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
             "07 P"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace cd::test
