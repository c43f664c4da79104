// counterctl stopped by the user or the system while it waits for a silent board: the port it
// held on the simulator's pty must be free for the next command at once.
#include "Process.h"
#include "core/port/SerialDevicePosix.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <pty.h>

namespace cd::test {
namespace {

const std::string kCounterctl = COUNTERCTL_PATH;
const std::string kBoardsim = BOARDSIM_PATH;

// Reads what the terminal shows until `text` is in it; false when the program ends first or
// nothing comes for a long while.
bool ReadUntil(int master, std::string& seen, const std::string& text) {
    while (text.empty() || seen.find(text) == std::string::npos) {
        pollfd pfd{master, POLLIN, 0};
        if (::poll(&pfd, 1, 30'000) <= 0)
            return false;
        char buf[512];
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false; // EIO once the program and its terminal are gone
        seen.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

// counterctl on a terminal of its own, as started from an interactive shell; with SIGHUP
// ignored from the start, as nohup starts it.
struct OnTerminal {
    pid_t pid = -1;
    int master = -1;
};

OnTerminal StartOnTerminal(std::vector<std::string> args, bool hangUpIgnored = false) {
    std::string path = kCounterctl;
    std::vector<char*> argv = {path.data()};
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    OnTerminal t;
    t.pid = ::forkpty(&t.master, nullptr, nullptr, nullptr);
    if (t.pid == 0) {
        if (hangUpIgnored)
            ::signal(SIGHUP, SIG_IGN);
        ::execv(path.c_str(), argv.data());
        ::_exit(127);
    }
    return t;
}

// Everything the terminal shows until the program ends; its exit status.
int Finish(const OnTerminal& t, std::string& shown) {
    ReadUntil(t.master, shown, "");
    ::close(t.master);
    int status = 0;
    ::waitpid(t.pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct InterruptRow {
    const char* name;
    // How the interrupt comes: typed on the terminal, or a signal from elsewhere.
    const char* typed;
    int signal;
    // What the terminal shows from the interrupt on.
    const char* shownAfter;
    int exitCode;
};

class Interrupt : public ::testing::TestWithParam<InterruptRow> {};

TEST_P(Interrupt, EndsTheCommandAndLeavesThePortFree) {
    const InterruptRow& row = GetParam();
    Simulator sim(kBoardsim, {"--silent", "05"});
    ASSERT_FALSE(sim.tty().empty());

    const OnTerminal run = StartOnTerminal({"--port", sim.tty(), "status", "05"});
    ASSERT_GT(run.pid, 0);
    std::string shown;
    const std::string waiting =
        "\r\x1b[Kboard 05: attempt 1 of 5...\r\x1b[Kboard 05: attempt 2 of 5...";
    const bool reached = ReadUntil(run.master, shown, waiting);
    EXPECT_TRUE(reached) << shown;
    if (reached) {
        if (row.typed != nullptr)
            EXPECT_EQ(::write(run.master, row.typed, 1), 1);
        else
            ::kill(run.pid, row.signal);
    }
    std::string after;
    EXPECT_EQ(Finish(run, after), row.exitCode);
    EXPECT_EQ(shown, waiting);
    EXPECT_EQ(after, row.shownAfter);

    // The next command opens the same port at once: the exclusive mode and the lock are gone.
    const Finished next = RunProgram(kCounterctl, {"--port", sim.tty(), "number", "06", "7"});
    EXPECT_EQ(next.exitCode, 0) << next.err;
    EXPECT_EQ(next.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Ways, Interrupt,
    ::testing::Values(
        // The terminal echoes Ctrl+C as "^C" before the program sees the signal.
        InterruptRow{"CtrlC", "\x03", 0,
                     "^C\r\x1b[Kcounterctl: interrupted; the port is closed\r\n", 130},
        InterruptRow{"Terminate", nullptr, SIGTERM,
                     "\r\x1b[Kcounterctl: interrupted; the port is closed\r\n", 143},
        InterruptRow{"HangUp", nullptr, SIGHUP,
                     "\r\x1b[Kcounterctl: interrupted; the port is closed\r\n", 129}),
    [](const auto& info) { return std::string(info.param.name); });

// Ctrl+C while board 05 of a list is waited for: the port is closed, and the terminal names the
// board cut short, every board never tried and the summary over the whole list.
TEST(Interrupt, CtrlCInAListNamesTheBoardsNotTried) {
    Simulator sim(kBoardsim, {"--silent", "05"});
    ASSERT_FALSE(sim.tty().empty());
    const OnTerminal run =
        StartOnTerminal({"--port", sim.tty(), "set-clock", "04-08", "2026-01-15", "07:08:09"});
    ASSERT_GT(run.pid, 0);
    std::string shown;
    const bool reached = ReadUntil(run.master, shown, "board 05: attempt 2 of 5...");
    EXPECT_TRUE(reached) << shown;
    if (reached) {
        EXPECT_EQ(::write(run.master, "\x03", 1), 1);
    }
    std::string after;
    EXPECT_EQ(Finish(run, after), 130);
    EXPECT_EQ(shown.rfind("\r\x1b[Kboard 04: attempt 1 of 5...\r\x1b[Kboard 04: Set Date and Time "
                          "OK (2026-01-15 07:08:09, attempt 1)\r\n",
                          0),
              0u)
        << shown;
    EXPECT_EQ(after, "^C\r\x1b[Kboard 05: interrupted\r\n"
                     "board 06: not sent: interrupted\r\n"
                     "board 07: not sent: interrupted\r\n"
                     "board 08: not sent: interrupted\r\n"
                     "Set the date and time on 1 of 5 boards; interrupted: 05; not sent: 06-08\r\n"
                     "counterctl: interrupted; the port is closed\r\n");
    const Finished next = RunProgram(kCounterctl, {"--port", sim.tty(), "number", "06", "7"});
    EXPECT_EQ(next.exitCode, 0) << next.err;
}

// nohup asked for the command to outlive the terminal: it runs to its own end.
TEST(Interrupt, AHangUpIgnoredFromTheStartStaysIgnored) {
    Simulator sim(kBoardsim, {"--silent", "07"});
    ASSERT_FALSE(sim.tty().empty());
    const OnTerminal run = StartOnTerminal({"--port", sim.tty(), "rf-power", "07", "3"}, true);
    ASSERT_GT(run.pid, 0);
    std::string shown;
    EXPECT_TRUE(ReadUntil(run.master, shown, "attempt 1 of 1...")) << shown;
    ::kill(run.pid, SIGHUP);
    EXPECT_EQ(Finish(run, shown), 1);
    EXPECT_EQ(shown, "\r\x1b[Kboard 07: attempt 1 of 1...\r\x1b[KFail to Set RF Power\r\n");
}

// --wait: a port another program holds is asked for again until it frees; the progress line
// says so on the terminal, and Ctrl+C ends the wait as it ends any other.
struct HeldPort {
    std::unique_ptr<PosixSerialDevice> holder = std::make_unique<PosixSerialDevice>();
    explicit HeldPort(const std::string& tty) {
        std::string error;
        EXPECT_GE(holder->open(tty, 9600, error), 0) << error;
    }
    void release() { holder.reset(); }
};

constexpr const char* kWaiting = " is busy: waiting, ";

TEST(WaitForPort, ACommandRunsOnceTheOtherProgramLetsThePortGo) {
    Simulator sim(kBoardsim);
    ASSERT_FALSE(sim.tty().empty());
    HeldPort held(sim.tty());
    const OnTerminal run =
        StartOnTerminal({"--port", sim.tty(), "--wait", "60", "number", "05", "42"});
    ASSERT_GT(run.pid, 0);
    std::string shown;
    EXPECT_TRUE(ReadUntil(run.master, shown, kWaiting)) << shown;
    EXPECT_EQ(shown.rfind("\r\x1b[Kport '" + sim.tty() + "' is busy: waiting, ", 0), 0u) << shown;
    EXPECT_EQ(sim.drain(), std::vector<std::string>{}); // nothing sent while the port is held
    held.release();
    std::string after;
    EXPECT_EQ(Finish(run, after), 0) << shown << after;
    // The progress line is cleared and nothing else shows: a plain command says nothing.
    EXPECT_EQ(after.find("Open Com Error"), std::string::npos) << after;
    EXPECT_EQ((shown + after).substr((shown + after).size() - 4), "\r\x1b[K");
    const auto lines = sim.drain();
    EXPECT_EQ(lines, std::vector<std::string>{"05 DA  count 0042"});
}

TEST(WaitForPort, CtrlCEndsTheWait) {
    Simulator sim(kBoardsim);
    ASSERT_FALSE(sim.tty().empty());
    HeldPort held(sim.tty());
    const OnTerminal run = StartOnTerminal({"--port", sim.tty(), "--wait", "60", "inc", "05"});
    ASSERT_GT(run.pid, 0);
    std::string shown;
    const bool reached = ReadUntil(run.master, shown, kWaiting);
    EXPECT_TRUE(reached) << shown;
    if (reached) {
        EXPECT_EQ(::write(run.master, "\x03", 1), 1);
    }
    std::string after;
    EXPECT_EQ(Finish(run, after), 130);
    EXPECT_NE(after.find("\r\x1b[Kcounterctl: interrupted; the port is closed\r\n"),
              std::string::npos)
        << after;
    EXPECT_EQ(sim.drain(), std::vector<std::string>{});
}

TEST(WaitForPort, APortThatStaysBusyFailsWhenTheTimeIsUp) {
    Simulator sim(kBoardsim);
    ASSERT_FALSE(sim.tty().empty());
    HeldPort held(sim.tty());
    // Not on a terminal: no progress line, only the outcome.
    const Finished r = RunProgram(kCounterctl, {"--port", sim.tty(), "--wait", "1", "inc", "05"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err,
              "Open Com Error: '" + sim.tty() + "': busy, another program is using the port\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(sim.drain(), std::vector<std::string>{});
}

} // namespace
} // namespace cd::test
