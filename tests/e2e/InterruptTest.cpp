// counterctl stopped by the user or the system while it waits for a silent board: the port it
// held on the simulator's pty must be free for the next command at once.
#include "Process.h"

#include <gtest/gtest.h>

#include <cerrno>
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

    std::string path = kCounterctl;
    std::vector<char*> argv = {path.data(),
                               const_cast<char*>("--port"),
                               const_cast<char*>(sim.tty().c_str()),
                               const_cast<char*>("status"),
                               const_cast<char*>("05"),
                               nullptr};
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        ::execv(path.c_str(), argv.data());
        ::_exit(127);
    }
    ASSERT_GT(pid, 0);
    std::string shown;
    const std::string waiting =
        "\r\x1b[Kboard 05: attempt 1 of 5...\r\x1b[Kboard 05: attempt 2 of 5...";
    const bool reached = ReadUntil(master, shown, waiting);
    EXPECT_TRUE(reached) << shown;
    if (reached) {
        if (row.typed != nullptr)
            EXPECT_EQ(::write(master, row.typed, 1), 1);
        else
            ::kill(pid, row.signal);
    }
    std::string after;
    ReadUntil(master, after, "");
    ::close(master);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, row.exitCode);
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

} // namespace
} // namespace cd::test
