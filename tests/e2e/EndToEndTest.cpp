// counterctl against boardsim over a real pseudo-terminal.
#include "Process.h"
#include "core/port/SerialDevicePosix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <pty.h>
#include <termios.h>

namespace cd::test {
namespace {

const std::string kCounterctl = COUNTERCTL_PATH;
const std::string kBoardsim = BOARDSIM_PATH;

// Puts the simulator's terminal in front as --port, so callers pass only further options and the
// command.
Finished Counterctl(const Simulator& sim, std::vector<std::string> args) {
    args.insert(args.begin(), {"--port", sim.tty()});
    return RunProgram(kCounterctl, args);
}

// rfind with position 0 can match only at the start of the line, so a prefix further along does
// not count.
bool AnyStartsWith(const std::vector<std::string>& lines, const std::string& prefix) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

std::size_t CountStartingWith(const std::vector<std::string>& lines, const std::string& prefix) {
    return static_cast<std::size_t>(std::count_if(
        lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

// Each command is a separate counterctl process, so the count lives in the simulated board: number
// sets it to 0042 and inc takes it to 0043. A plain command to a single board prints nothing on
// success.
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

// The id may be given in either case, 1a and 1A being one board. The number 123 is reported with
// two decimals, as 1.23.
TEST(EndToEnd, StatusReportShowsTheBoardsCount) {
    Simulator sim(kBoardsim);
    ASSERT_EQ(Counterctl(sim, {"number", "1a", "123"}).exitCode, 0);
    const auto r = Counterctl(sim, {"status", "1A"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "\n-- Sign ID: 1A --\n Curent Display Number:  1.23\n"
                     " Brightness:  100%\n\n--- End ---\n");
}

// The board leaves the first two frames unanswered and acknowledges the third, so success comes
// with exactly three frames in its log.
TEST(EndToEnd, AckOnTheThirdAttempt) {
    Simulator sim(kBoardsim, {"--answer-from", "3"});
    const auto r = Counterctl(sim, {"rf-frequency", "05", "915"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "Set Frequency OK\n");
    EXPECT_EQ(CountStartingWith(sim.drain(), "05 F"), 3u);
}

// Unlike rf-frequency above, rf-power is not repeated: one unanswered frame is enough for exit
// code 1, and the log must hold just that one.
TEST(EndToEnd, SilentBoardFailsTheSingleRfPowerAttempt) {
    Simulator sim(kBoardsim, {"--silent", "07"});
    const auto r = Counterctl(sim, {"rf-power", "07", "3"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "Fail to Set RF Power\n");
    EXPECT_EQ(CountStartingWith(sim.drain(), "07 P"), 1u);
}

// The frame goes to the radio module and not to a board, so the log line starts with MOD in place
// of an id. The 5 is sent as two digits, P05.
TEST(EndToEnd, ModuleCommand) {
    Simulator sim(kBoardsim);
    const auto r = Counterctl(sim, {"module-power", "5"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "Setting Power OK\n");
    EXPECT_TRUE(AnyStartsWith(sim.drain(), "MOD P05"));
}

// Exit code 1 stands for a port that cannot be opened, 2 for an argument refused. The simulator
// serves the last two cases, and its empty log at the end covers both.
TEST(EndToEnd, MissingDeviceBusyPortAndBadArgumentWriteNothing) {
    auto r = RunProgram(kCounterctl, {"--port", "/dev/cd-no-such-port", "inc", "05"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "Open Com Error: '/dev/cd-no-such-port': no such device\n");

    Simulator sim(kBoardsim);
    {
        // Holds the terminal open for this block only, so that the bad argument below is tested on
        // a port that is free again.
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

// With a list, unlike a single id, each board gets its own line and a summary follows. The first
// five characters of a log line are the id and the command, enough to compare the order.
TEST(EndToEnd, IdRangeReachesEveryBoardInOrder) {
    Simulator sim(kBoardsim);
    const auto r = Counterctl(sim, {"reset", "00-03,20"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "board 00: sent\nboard 01: sent\nboard 02: sent\nboard 03: sent\n"
                     "board 20: sent\nSent to 5 of 5 boards\n");
    EXPECT_EQ(r.err, "");
    std::vector<std::string> ids;
    for (const auto& line : sim.drain())
        ids.push_back(line.substr(0, 5));
    EXPECT_EQ(ids, (std::vector<std::string>{"00 RE", "01 RE", "02 RE", "03 RE", "20 RE"}));
}

// The adapter is pulled out (boardsim killed) while board 05 of set-clock 04-08 is waited for:
// 05 lost the port, 06 finds no port, 07-08 were never tried, and the summary counts all five.
TEST(EndToEnd, PulledAdapterDuringAListAccountsForEveryBoard) {
    // Silence from board 05 keeps counterctl waiting for its reply, which gives the test time to
    // kill the simulator at that point.
    Simulator sim(kBoardsim, {"--silent", "05"});
    ASSERT_FALSE(sim.tty().empty());
    // Started without waiting for its end, as the test has to act while it runs; Collect gathers
    // the output and exit code later.
    const Running run = StartProgram(
        kCounterctl, {"--port", sim.tty(), "set-clock", "04-08", "2026-01-15", "07:08:09"});
    ASSERT_GT(run.pid, 0);
    // Passes over board 04's log line and stops at 05's. An empty line ends the loop too, and the
    // check after it reports that as a failure.
    std::string line;
    do
        line = sim.nextLine(30'000);
    while (!line.empty() && line.rfind("05 SC", 0) != 0);
    EXPECT_FALSE(line.empty()) << "board 05's frame never came";
    sim.stop(SIGKILL);
    const Finished r = Collect(run);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "board 04: Set Date and Time OK (2026-01-15 07:08:09, attempt 1)\n");
    // The reason after the last colon is left out of the comparison, so the error text is matched
    // from its start, then from its end, and finally by its number of lines.
    const std::string gone =
        "board 05: port lost\nboard 06: not sent: Open Com Error: '" + sim.tty() + "': ";
    EXPECT_EQ(r.err.substr(0, gone.size()), gone) << r.err;
    const std::string rest = "board 07: not sent: port lost\n"
                             "board 08: not sent: port lost\n"
                             "Set the date and time on 1 of 5 boards; port lost: 05; not sent: "
                             "06-08\n";
    ASSERT_GE(r.err.size(), rest.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - rest.size()), rest) << r.err;
    // Four lines for boards 05 to 08 and one for the summary; board 04 succeeded and is reported
    // on stdout.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 5) << r.err;
}

// COUNTERCTL_PORT for the programs started while it lives.
class PortVariable {
public:
    // Changes the test's own environment, which programs started afterwards inherit. The
    // destructor removes the variable even when a failed ASSERT leaves the test early.
    explicit PortVariable(const std::string& value) {
        ::setenv("COUNTERCTL_PORT", value.c_str(), 1);
    }
    ~PortVariable() { ::unsetenv("COUNTERCTL_PORT"); }
};

TEST(EndToEnd, ComNameGoesWhereTheSettingsFileSaysAndTheVariableChoosesIt) {
    Simulator sim(kBoardsim);
    // Not const, because mkdtemp replaces the XXXXXX in place with the name it made.
    std::string folder = (std::filesystem::temp_directory_path() / "cd-e2e-XXXXXX").string();
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    const std::string ini = folder + "/counter-display.INI";
    // The temporary stream is destroyed at the end of this statement, which writes out and closes
    // the file before counterctl reads it. comport=1 has no entry under [Ports], so frames that
    // arrive show that COM3 was chosen over it.
    std::ofstream(ini) << "[Sign]\ncomport=1\n[Ports]\nCOM3=" << sim.tty() << "\n";

    auto r = RunProgram(kCounterctl, {"--ini", ini, "--port", "COM3", "inc", "05"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    {
        PortVariable variable("COM3");
        r = RunProgram(kCounterctl, {"--ini=" + ini, "inc", "06"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
    }
    {
        // Here the variable holds the device path itself, so no settings file is needed to
        // translate it.
        PortVariable variable(sim.tty());
        r = RunProgram(kCounterctl, {"inc", "07"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
    }
    std::vector<std::string> ids;
    for (const auto& line : sim.drain())
        ids.push_back(line.substr(0, 5));
    EXPECT_EQ(ids, (std::vector<std::string>{"05 IN", "06 IN", "07 IN"}));
    std::filesystem::remove_all(folder);
}

TEST(EndToEnd, StatusAsJson) {
    Simulator sim(kBoardsim);
    ASSERT_EQ(Counterctl(sim, {"number", "1a", "123"}).exitCode, 0);
    const auto r = Counterctl(sim, {"status", "1A", "--json"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The reply field carries the board's answer as it came, beside the values read from it: the
    // digits 123 in it give the count 1.23.
    EXPECT_EQ(
        r.out,
        "{\"id\":\"1A\",\"count\":\"1.23\",\"brightness\":\"100%\",\"reply\":\"STA123A,1A\"}\n");
    EXPECT_EQ(r.err, "");
}

// Runs `path` with stdin, stdout and stderr on a new terminal and gives all it wrote there.
Finished RunOnTerminal(const std::string& path, const std::vector<std::string>& args) {
    // The pointers refer to path and args, which outlive the call. The array is built before the
    // fork so that the child has only execv left to do, and execv needs the null entry at the end.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int master = -1;
    // The child gets the new terminal as its three standard streams, while the parent reads what
    // it writes from master. If execv fails, the child leaves with 127.
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        ::execv(path.c_str(), argv.data());
        ::_exit(127);
    }
    Finished f;
    if (pid < 0)
        return f;
    // Reads until the terminal closes before waiting for the child: a child with more output than
    // the terminal buffers would block in its write and not exit.
    for (;;) {
        pollfd pfd{master, POLLIN, 0};
        if (::poll(&pfd, 1, 60'000) <= 0)
            break;
        char buf[1024];
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // EIO once the program and its terminal are gone
        // Both output streams share the terminal, so stderr text lands in out as well and err
        // stays empty.
        f.out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(master);
    // Closing master first hangs up the terminal, which by default ends a child still running
    // after the poll timed out; otherwise waitpid could wait on it indefinitely.
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal has no exit code and gives -1.
    f.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return f;
}

// The board ignores the first request, so two attempts are shown. Each starts with a carriage
// return and ESC [K, which erases the line, and the same pair clears the last one before the
// report is printed.
TEST(EndToEnd, WaitingShowsOnATerminalOnlyAndIsClearedAfter) {
    {
        Simulator sim(kBoardsim, {"--answer-from", "2"});
        const auto r = RunOnTerminal(kCounterctl, {"--port", sim.tty(), "status", "05"});
        EXPECT_EQ(r.exitCode, 0) << r.out;
        // The terminal turns each newline into CR LF.
        EXPECT_EQ(r.out, "\r\x1b[Kboard 05: attempt 1 of 5...\r\x1b[Kboard 05: attempt 2 of 5..."
                         "\r\x1b[K\r\n-- Sign ID: 05 --\r\n Curent Display Number:  0.00\r\n"
                         " Brightness:  100%\r\n\r\n--- End ---\r\n");
    }
    Simulator sim(kBoardsim);
    const auto r = Counterctl(sim, {"status", "05"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "") << "stderr is a pipe here";
    // The 19 characters are the whole heading with both its newlines, so progress text ahead of
    // the report would break the match.
    EXPECT_EQ(r.out.substr(0, 19), "\n-- Sign ID: 05 --\n");
}

// A pty has no transmitter to switch, so its driver refuses RS-485 mode as such a USB adapter's
// would.
TEST(EndToEnd, Rs485OnADriverThatRefusesItSaysSoAndSendsNothing) {
    // The open itself fails, so the reset frame is not written and the board's log stays empty.
    // The text in brackets is the system's message for ENOTTY.
    Simulator sim(kBoardsim);
    const auto r = Counterctl(sim, {"--rs485", "reset", "05"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "Open Com Error: '" + sim.tty() +
                         "': RS-485 mode not supported by the driver (Inappropriate ioctl for "
                         "device)\n");
    EXPECT_EQ(sim.drain(), std::vector<std::string>{});
}

} // namespace
} // namespace cd::test
