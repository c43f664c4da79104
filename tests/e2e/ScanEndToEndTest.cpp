// counterctl scan against boardsim on a line that takes its time (9600 baud), over a real
// pseudo-terminal.
#include "Process.h"
#include "tests/support/TextLines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace cd::test {
namespace {

const std::string kCounterctl = COUNTERCTL_PATH;
const std::string kBoardsim = BOARDSIM_PATH;

// Scan tests talk to the simulator's tty directly, with no server in between.
Finished Counterctl(const Simulator& sim, std::vector<std::string> args) {
    args.insert(args.begin(), {"--port", sim.tty()});
    return RunProgram(kCounterctl, args);
}

// The object is built in the caller's variable and not copied. That matters because a copy would
// refer to the same process and pipe, and its destructor would stop them.
Simulator SlowLine(std::vector<std::string> args) {
    args.insert(args.begin(), {"--baud", "9600"});
    return Simulator(kBoardsim, args);
}

// The queries each board heard, from the simulator's log.
std::map<std::string, int> QueriesPerId(const std::vector<std::string>& log) {
    std::map<std::string, int> queries;
    for (const auto& line : log)
        if (line.size() > 5 && line.compare(2, 4, " QA ") == 0)
            ++queries[line.substr(0, 2)];
    return queries;
}

TEST(ScanEndToEnd, ScatteredBoardsEachAskedOnce) {
    Simulator sim = SlowLine({"--ids", "03,1A,2F,3F", "--turnaround", "5"});
    ASSERT_FALSE(sim.tty().empty());
    for (const auto& [id, n] : {std::pair{"03", "3"}, {"1A", "26"}, {"2F", "47"}, {"3F", "63"}})
        ASSERT_EQ(Counterctl(sim, {"number", id, n}).exitCode, 0);
    sim.drain();
    const auto r = Counterctl(sim, {"scan", "00-3F", "--expect", "1A,3F"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 5u) << r.out;
    const char* expected[] = {
        "03  count 0.03  brightness 100%  reply ", "1A  count 0.26  brightness 100%  reply ",
        "2F  count 0.47  brightness 100%  reply ", "3F  count 0.63  brightness 100%  reply "};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(lines[static_cast<std::size_t>(i)].rfind(expected[i], 0), 0u) << lines[i];
    EXPECT_EQ(lines[4].rfind("4 boards answered of 64 IDs in ", 0), 0u) << lines[4];
    const auto queries = QueriesPerId(sim.drain());
    EXPECT_EQ(queries.size(), 64u);
    for (const auto& [id, n] : queries)
        EXPECT_EQ(n, 1) << id;
}

// Replies that come after the window are found by the ID they echo, never given to the ID
// asked while they arrive.
TEST(ScanEndToEnd, LateBoardsAreFoundUnderTheirOwnIds) {
    Simulator sim = SlowLine({"--ids", "10,11,14", "--turnaround", "45"});
    for (const auto& [id, n] : {std::pair{"10", "100"}, {"11", "111"}, {"14", "144"}})
        ASSERT_EQ(Counterctl(sim, {"number", id, n}).exitCode, 0);
    const auto r = Counterctl(sim, {"scan", "0E-16", "--window", "30", "--csv"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 4u) << r.out;
    EXPECT_EQ(lines[1].rfind("10,1.00,100%,", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2].rfind("11,1.11,100%,", 0), 0u) << lines[2];
    EXPECT_EQ(lines[3].rfind("14,1.44,100%,", 0), 0u) << lines[3];
}

TEST(ScanEndToEnd, GarbledAndLowerCaseEchoesGetTheFullExchange) {
    // Board 2B sends garbage and 2C echoes its ID in lower case. 29 and 2E have no board, so the
    // scan meets a silent ID on either side.
    Simulator sim = SlowLine({"--ids", "2A-2D", "--garbage", "2B", "--lower-echo", "2C"});
    const auto r = Counterctl(sim, {"scan", "29-2E"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const auto lines = Lines(r.out);
    // The two boards without a usable reply are left out of the listing and the total; stderr
    // names them instead.
    ASSERT_EQ(lines.size(), 3u) << r.out;
    EXPECT_EQ(lines[0].rfind("2A  count 0", 0), 0u);
    EXPECT_EQ(lines[1].rfind("2D  count 0", 0), 0u);
    EXPECT_EQ(lines[2].rfind("2 boards answered of 6 IDs in ", 0), 0u);
    EXPECT_EQ(r.err, "board 2B: answered, but no reply passed the status check\n"
                     "board 2C: answered, but no reply passed the status check\n");
    const auto queries = QueriesPerId(sim.drain());
    // One query from the scan and five from the full exchange make 6. Board 2A passed at the first
    // query and is not asked again.
    EXPECT_EQ(queries.at("2B"), 6);
    EXPECT_EQ(queries.at("2C"), 6);
    EXPECT_EQ(queries.at("2A"), 1);
}

// A scan asks a silent ID once: a board that answers only its third query shows on the third
// scan, and is never given a reply it did not send.
TEST(ScanEndToEnd, BoardAnsweringOnlyTheThirdQuery) {
    Simulator sim = SlowLine({"--ids", "05", "--answer-from", "3"});
    for (int scan = 1; scan <= 3; ++scan) {
        const auto r = Counterctl(sim, {"scan", "04-06", "--expect", "05"});
        if (scan < 3) {
            EXPECT_EQ(r.exitCode, 1) << scan;
            EXPECT_EQ(r.err, "board 05: expected, did not answer\n");
            EXPECT_EQ(r.out.rfind("0 boards answered of 3 IDs in ", 0), 0u) << r.out;
        } else {
            EXPECT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(r.out.rfind("05  count 0.00  brightness 100%  reply ", 0), 0u) << r.out;
        }
    }
    EXPECT_EQ(QueriesPerId(sim.drain()).at("05"), 3);
}

// The RFC 2217 server of the Python serial library in front of the simulator's line; a pty has
// no modem lines, so the script's port answers fixed values for them.
struct LateServer {
    const char* name;
    std::vector<std::string> options;
};

// A server that passes the replies on late, in pieces or whole: the first late reply widens the
// window and the scan says so; the boards after it answer in their own windows, each asked once.
TEST(ScanEndToEnd, LateNetworkServerWidensTheWindow) {
    const std::string python = "/usr/bin/python3";
    if (::access(python.c_str(), X_OK) != 0 ||
        RunProgram(python, {"-c", "import serial.rfc2217"}).exitCode != 0)
        GTEST_SKIP() << "python3-serial is not installed (scripts/deps installs it)";
    // The rest of each reply held back until its first byte is acknowledged (the server's
    // default), and whole replies 40 ms late.
    for (const LateServer& c :
         {LateServer{"InPieces", {}}, LateServer{"Late40ms", {"--nodelay", "--late-ms", "40"}}}) {
        SCOPED_TRACE(c.name);
        Simulator sim = SlowLine({"--ids", "00-3F"});
        ASSERT_FALSE(sim.tty().empty());
        std::vector<std::string> args = {RFC2217_SERVER_PATH, sim.tty(), "--seconds", "120"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        Simulator server(python, args);
        ASSERT_FALSE(server.tty().empty()) << "the server did not say its port";
        const auto r = RunProgram(kCounterctl, {"--port", "rfc2217://127.0.0.1:" + server.tty(),
                                                "scan", "00-3F", "--csv"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(Lines(r.out).size(), 1u + 64u) << r.out;
        EXPECT_EQ(r.err.rfind("replies come late (board ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(" ms for the rest of the scan\n"), std::string::npos) << r.err;
        const auto queries = QueriesPerId(sim.drain());
        EXPECT_EQ(queries.size(), 64u);
        int askedAgain = 0;
        for (const auto& [id, n] : queries)
            askedAgain += n - 1;
        EXPECT_LE(askedAgain, 2) << ::testing::PrintToString(queries);
    }
}

TEST(ScanEndToEnd, EmptyBus) {
    Simulator sim = SlowLine({"--silent", "all"});
    const auto r = Counterctl(sim, {"scan", "00-1F", "--json"});
    // Finding nothing is not a failure as long as no board was expected.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.rfind("{\"ids\":32,\"done\":32,\"answered\":0,\"elapsed_ms\":", 0), 0u)
        << r.out;
    EXPECT_NE(r.out.find("\"boards\":[],\"garbled\":[]}"), std::string::npos) << r.out;
    // The board's log confirms the "done" figure: 32 different IDs were heard on the line.
    EXPECT_EQ(QueriesPerId(sim.drain()).size(), 32u);
}

TEST(ScanEndToEnd, AdapterPulledOutMidScanIsAClearFailure) {
    Simulator sim = SlowLine({"--silent", "all"});
    // Written by the scan thread, so it may be read only after the join.
    Finished r;
    std::thread scan([&] { r = Counterctl(sim, {"scan"}); });
    // Pulled out once the scan is under way: the board log shows the queries arriving.
    for (int seen = 0; seen < 8; ++seen)
        if (sim.nextLine(20'000).empty())
            break;
    // Ending the simulator takes away the other side of the pseudo-terminal, which the scan sees
    // as a removed adapter. This is also reached if too few queries arrive, so that the join does
    // not wait for the whole scan.
    sim.stop();
    scan.join();
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("the port stopped answering (adapter removed or line hung up); the "
                         "scan stopped"),
              std::string::npos)
        << r.err;
    // The range defaults to all 256 IDs. The summary is printed although the scan stopped early.
    EXPECT_EQ(r.out.rfind("0 boards answered of 256 IDs in ", 0), 0u) << r.out;
}

} // namespace
} // namespace cd::test
