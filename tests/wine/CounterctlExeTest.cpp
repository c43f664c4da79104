// counterctl.exe, cross-built and run under Wine on COM1, against the simulator on a pty: every
// run is made by the Linux counterctl too, on the same kind of fresh simulator, and both must
// give the same output, the same exit status and the same frames on the line.
#include "WineRun.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <poll.h>
#include <pty.h>
#include <regex>
#include <sys/wait.h>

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
        // frame, one after another as a script sends them. (The module's log line carries its
        // guard times, which differ by a millisecond from run to run: it is tested on Linux.)
        Case{"EchoingAdapter",
             {"--echo", "--baud", "9600"},
             {{"number", "1a", "123"},
              {"status", "1A"},
              {"set-clock", "04-05", "2026-01-15", "07:08:09"},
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

// The Windows form of a path of this machine, as Wine shows it: Z: is the root.
std::string OnDriveZ(const std::string& path) {
    std::string windows = "Z:" + path;
    std::replace(windows.begin(), windows.end(), '/', '\\');
    return windows;
}

// USB adapters land above COM8: the port by its name, in its device form, and through a
// mapping of the settings file.
TEST(CounterctlExeOpen, PortAboveComEightByNameDeviceFormAndMapping) {
    if (Wine().empty() || Setting("CD_COUNTERCTL_EXE").empty())
        GTEST_FAIL() << "run through ctest of the windows preset";
    const std::string link = Setting("CD_WINE_PORTS") + "/counterctl-com12";
    ASSERT_TRUE(ComPortMappedTo(12, link));
    Simulator sim(kBoardsim, {"--link", link});
    PortableTempFolder folder("counterctl-com12");
    WriteText(folder.file("ports.INI"), "[Ports]\r\nCOM2=COM12\r\n");
    const std::vector<std::vector<std::string>> runs = {
        {"--port", "COM12", "inc", "05"},
        {"--port", "\\\\.\\COM12", "inc", "05"},
        {"--port", "com12", "inc", "05"},
        {"--ini", OnDriveZ(folder.file("ports.INI")), "--port", "COM2", "inc", "05"}};
    for (std::vector<std::string> args : runs) {
        args.insert(args.begin(), Setting("CD_COUNTERCTL_EXE"));
        const Finished f = RunProgram(Wine(), args);
        EXPECT_EQ(
            (Outcome{f.exitCode, WithoutCarriageReturns(f.out), WithoutCarriageReturns(f.err)}),
            (Outcome{0, "", ""}))
            << ::testing::PrintToString(args);
    }
    EXPECT_EQ(sim.drain(), (std::vector<std::string>{"05 IN  count 0001", "05 IN  count 0002",
                                                     "05 IN  count 0003", "05 IN  count 0004"}));
}

// What a terminal shows of `raw`: its control sequences (ESC [ ... letter) taken out, and the
// carriage returns. A control byte the console printed as a character stays.
std::string Visible(const std::string& raw) {
    const std::string text = std::regex_replace(raw, std::regex("\x1b\\[[0-9;?]*[A-Za-z]"), "");
    return WithoutCarriageReturns(text);
}

// counterctl.exe in a Windows console (cmd on a terminal, as Wine makes one of it): the scan's
// progress line drives the console rather than printing "[K", a board's name shows as written,
// and a site path with a non-ASCII letter opens.
TEST(CounterctlExeConsole, ScanInCmdShowsNamesRightAndNoStrayEscapes) {
    if (Wine().empty() || Setting("CD_COUNTERCTL_EXE").empty())
        GTEST_FAIL() << "run through ctest of the windows preset";
    const std::string link = Setting("CD_WINE_PORTS") + "/counterctl-com12";
    ASSERT_TRUE(ComPortMappedTo(12, link));
    Simulator sim(kBoardsim, {"--link", link, "--ids", "05,06"});
    // Under C: of the session, where a Windows user keeps files.
    const std::string name = "counterctl-console-" + std::to_string(::getpid());
    const std::filesystem::path drive = std::filesystem::path(Setting("WINEPREFIX")) / "drive_c";
    std::filesystem::create_directories(drive / name / "B\u00fcro");
    WriteText((drive / name / "B\u00fcro" / "site.csv").string(),
              "bus,port,id,name,kind,place,group\r\n"
              "bus1,COM12,05,Caf\u00e9,counter,,\r\n"
              "bus1,,06,Stra\u00dfe 2,counter,,\r\n");
    std::vector<std::string> args = {"/usr/bin/env", "LC_ALL=C.UTF-8",
                                     Wine(),         "cmd",
                                     "/c",           OnDriveZ(Setting("CD_COUNTERCTL_EXE")),
                                     "--site",       "C:\\" + name + "\\B\u00fcro\\site.csv",
                                     "scan",         "04-06"};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    std::string raw;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd pfd{master, POLLIN, 0};
        if (::poll(&pfd, 1, 1000) < 0)
            break;
        if ((pfd.revents & (POLLIN | POLLHUP)) == 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0)
            break; // EIO once cmd and its terminal are gone
        raw.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(master);
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::filesystem::remove_all(drive / name);
    const std::string shown = Visible(raw);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown;
    EXPECT_EQ(shown.find('\x1b'), std::string::npos) << ::testing::PrintToString(raw);
    EXPECT_EQ(shown.find("[K"), std::string::npos) << shown;
    EXPECT_NE(shown.find("05  Caf\u00e9  count 0.00"), std::string::npos) << shown;
    EXPECT_NE(shown.find("06  Stra\u00dfe 2  count 0.00"), std::string::npos) << shown;
    EXPECT_NE(shown.find("scanning: "), std::string::npos) << shown;
    EXPECT_NE(shown.find("2 boards answered of 3 IDs"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("no site file"), std::string::npos) << shown;
}

// A scan saved as the user's own site (%APPDATA%\counter-display\site.csv) makes that folder at
// the first save, as the settings folder is made; a folder elsewhere must be there already.
TEST(CounterctlExeSite, SaveSiteMakesTheUsersOwnFolderOnly) {
    if (Wine().empty() || Setting("CD_COUNTERCTL_EXE").empty())
        GTEST_FAIL() << "run through ctest of the windows preset";
    const std::string link = Setting("CD_WINE_PORTS") + "/counterctl-com12";
    ASSERT_TRUE(ComPortMappedTo(12, link));
    Simulator sim(kBoardsim, {"--link", link, "--ids", "05"});
    // A profile of the test's own: Wine gives every program its own %APPDATA% unless a Windows
    // program hands on another.
    const std::string name = "counterctl-appdata-" + std::to_string(::getpid());
    const std::filesystem::path drive = std::filesystem::path(Setting("WINEPREFIX")) / "drive_c";
    std::filesystem::create_directories(drive / name / "Roaming");
    const auto scan = [&](const std::string& saveTo) {
        return RunProgram(Wine(), {"cmd", "/v:on", "/c",
                                   "set APPDATA=C:\\" + name + "\\Roaming&& " +
                                       OnDriveZ(Setting("CD_COUNTERCTL_EXE")) +
                                       " --port COM12 scan 04-05 --save-site " + saveTo});
    };
    Finished f = scan("!APPDATA!\\counter-display\\site.csv");
    EXPECT_EQ(f.exitCode, 0) << f.err;
    EXPECT_NE(WithoutCarriageReturns(f.err).find("site saved to 'C:\\" + name +
                                                 "\\Roaming\\counter-display\\site.csv' (1 boards"),
              std::string::npos)
        << f.err;
    const std::string saved =
        ReadText((drive / name / "Roaming" / "counter-display" / "site.csv").string());
    EXPECT_NE(saved.find("bus1,COM12,05,"), std::string::npos) << saved;

    f = scan("C:\\" + name + "\\Elsewhere\\site.csv");
    EXPECT_EQ(f.exitCode, 1);
    EXPECT_NE(f.err.find("cannot write the site file"), std::string::npos) << f.err;
    EXPECT_FALSE(std::filesystem::exists(drive / name / "Elsewhere"));
    std::filesystem::remove_all(drive / name);
}

// The help of the Windows build speaks of Windows: its ports, its variables, its rights and its
// console; the paths in effect are shown as Windows writes them, whole.
TEST(CounterctlExeHelp, NamesWindowsThingsOnly) {
    if (Wine().empty() || Setting("CD_COUNTERCTL_EXE").empty())
        GTEST_FAIL() << "run through ctest of the windows preset";
    const Finished f = RunProgram(Wine(), {Setting("CD_COUNTERCTL_EXE"), "--help"});
    ASSERT_EQ(f.exitCode, 0) << f.err;
    const std::string help = WithoutCarriageReturns(f.out);
    for (const char* linux : {"/dev/", "$COUNTERCTL_PORT", "kernel", "needs root", "SIGTERM",
                              "SIGHUP", "sudo", "/etc/"})
        EXPECT_EQ(help.find(linux), std::string::npos) << linux << " in:\n" << help;
    for (const char* windows : {"\\\\.\\COM12", "%COUNTERCTL_PORT%", "Run as administrator",
                                "Ctrl+Break", "HKEY_LOCAL_MACHINE"})
        EXPECT_NE(help.find(windows), std::string::npos) << windows << " in:\n" << help;
    const auto at = help.find("  settings file  '");
    ASSERT_NE(at, std::string::npos) << help;
    const std::string line = help.substr(at, help.find('\n', at) - at);
    EXPECT_EQ(line.find('/'), std::string::npos) << line;
    EXPECT_EQ(line.find("\\\\"), std::string::npos) << line;
    EXPECT_EQ(line.find("..."), std::string::npos) << line;
    EXPECT_EQ(line.substr(line.size() - 21), "\\counter-display.INI'") << line;
}

} // namespace
} // namespace cd::test
