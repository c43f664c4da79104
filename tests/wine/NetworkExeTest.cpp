// counterctl.exe under Wine on the network ports, against the simulator behind a real ser2net on
// loopback, raw and RFC 2217: the frames reach the line, and a server that refuses or never
// answers costs the same bounded time and gives the same words as on Linux.
#include "WineRun.h"
#include "core/port/NetworkSerialDevice.h"
#include "tests/support/Ser2net.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>

namespace cd::test {
namespace {

const std::string kBoardsim = BOARDSIM_PATH;

std::string WithoutCarriageReturns(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

class NetworkExe : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        if (Wine().empty() || Setting("CD_COUNTERCTL_EXE").empty())
            GTEST_FAIL() << "run through ctest of the windows preset (CD_WINE and "
                            "CD_COUNTERCTL_EXE name Wine and the program)";
        if (Ser2netPath().empty())
            GTEST_FAIL() << "ser2net is not installed (scripts/deps installs it)";
        sim.emplace(kBoardsim);
        ASSERT_FALSE(sim->tty().empty());
        server.emplace(sim->tty());
        ASSERT_TRUE(server->ready());
        port = server->name(GetParam());
    }
    // counterctl.exe with `args` on `on`; its output without the Windows line ends.
    static Finished Exe(const std::string& on, std::vector<std::string> args) {
        args.insert(args.begin(), {Setting("CD_COUNTERCTL_EXE"), "--port", on});
        Finished f = RunProgram(Wine(), args);
        f.out = WithoutCarriageReturns(f.out);
        f.err = WithoutCarriageReturns(f.err);
        return f;
    }

    std::optional<Simulator> sim;
    std::optional<Ser2net> server;
    std::string port;
};

TEST_P(NetworkExe, FramesAndAStatusReportReachTheLine) {
    auto r = Exe(port, {"number", "1A", "122"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    r = Exe(port, {"inc", "1A"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    r = Exe(port, {"status", "1A"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "\n-- Sign ID: 1A --\n Curent Display Number:  1.23\n"
                     " Brightness:  100%\n\n--- End ---\n");
    EXPECT_EQ(sim->drain(), (std::vector<std::string>{"1A DA  count 0122", "1A IN  count 0123",
                                                      "1A QA  status -> STA123A,1A"}));
}

// The server's refusal of a port another client holds is told as on Linux, and nothing is sent.
TEST_P(NetworkExe, PortInUseIsBusyAndNothingIsSent) {
    NetworkSerialDevice holder;
    std::string error;
    ASSERT_GE(holder.open(port, 9600, error), 0) << error;
    const auto r = Exe(port, {"inc", "05"});
    EXPECT_EQ(r.exitCode, 1);
    const std::string busy = "Open Com Error: '" + port +
                             "': busy, the server says the port is in use (Port already in use)\n";
    // The client's first Telnet requests may cross the server's refusal, and its words be lost
    // with the reset: the command fails all the same.
    if (GetParam() == "rfc2217" && r.err != busy)
        EXPECT_EQ(r.err, "Open Com Error: '" + port + "': the server closed the connection\n");
    else
        EXPECT_EQ(r.err, busy);
    holder.close();
    EXPECT_EQ(Exe(port, {"inc", "05"}).exitCode, 0);
    EXPECT_EQ(sim->drain(), (std::vector<std::string>{"05 IN  count 0001"}));
}

INSTANTIATE_TEST_SUITE_P(Modes, NetworkExe, ::testing::Values("tcp", "rfc2217"),
                         [](const auto& info) { return info.param; });

// A raw port asked for the line settings never answers them: the open gives up at its bound, not
// at the end of every read; nothing listening is refused at once.
TEST(NetworkExeOpen, SilentAndMissingServersAreBounded) {
    if (Wine().empty() || Setting("CD_COUNTERCTL_EXE").empty())
        GTEST_FAIL() << "run through ctest of the windows preset";
    if (Ser2netPath().empty())
        GTEST_FAIL() << "ser2net is not installed (scripts/deps installs it)";
    Simulator sim(kBoardsim);
    ASSERT_FALSE(sim.tty().empty());
    Ser2net server(sim.tty());
    ASSERT_TRUE(server.ready());
    const std::string raw = server.raw();
    const std::string asTelnet = "rfc2217://" + raw.substr(std::string("tcp://").size());
    const auto start = std::chrono::steady_clock::now();
    auto r = RunProgram(Wine(), {Setting("CD_COUNTERCTL_EXE"), "--port", asTelnet, "inc", "05"});
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(WithoutCarriageReturns(r.err),
              "Open Com Error: '" + asTelnet +
                  "': the server did not confirm the line settings (time-out after 2 s; for a "
                  "raw TCP port use tcp://)\n");
    // Wine's start-up comes on top of the 2 s; a wait per read would cost far more.
    EXPECT_GE(took, 2000);
    EXPECT_LT(took, 20000);

    const std::string nobody = "tcp://127.0.0.1:" + std::to_string(FreeLoopbackPort());
    r = RunProgram(Wine(), {Setting("CD_COUNTERCTL_EXE"), "--port", nobody, "inc", "05"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(WithoutCarriageReturns(r.err),
              "Open Com Error: '" + nobody +
                  "': connection refused (is the server running, and is this its port?)\n");
}

} // namespace
} // namespace cd::test
